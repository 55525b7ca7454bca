// figures.h - what the benchmark drivers share to take and judge their
// figures: a clock, medians and the word for a target.
#ifndef BENCH_FIGURES_H
#define BENCH_FIGURES_H

#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

// Seconds on a clock that never goes back.
inline double Now()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The median of `values`; NAN when there are none.
inline double Median(std::vector<double> values)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Whether a target holds, as the tables say it.
inline const char *YesNo(bool holds)
{
    return holds ? "yes" : "NO";
}

}  // namespace bench

#endif  // BENCH_FIGURES_H
