// folder_counts.h - the registry sizes a benchmark runs, as its command line
// gives them:  PROGRAM BUILD_DIR CSV_FILE [FOLDERS...]
#ifndef BENCH_FOLDER_COUNTS_H
#define BENCH_FOLDER_COUNTS_H

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// The folder counts from argv[3] on, each from 1 to `most`, in the order
// given, or `defaults` when none is.  On a count out of range (or too few
// arguments) it prints why, naming `program`, and exits with status 2.
template <size_t N>
std::vector<long> FolderCounts(int argc, char **argv, const char *program, long most,
                               const long (&defaults)[N])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BUILD_DIR CSV_FILE [FOLDERS...]\n", argv[0]);
        std::exit(2);
    }
    std::vector<long> counts;
    for (int i = 3; i < argc; ++i) {
        char *end = nullptr;
        const long folders = std::strtol(argv[i], &end, 10);
        if (*end != '\0' || folders <= 0 || folders > most) {
            std::fprintf(stderr, "%s: folders from 1 to %ld, not %s\n", program, most, argv[i]);
            std::exit(2);
        }
        counts.push_back(folders);
    }
    if (counts.empty()) {
        counts.assign(std::begin(defaults), std::end(defaults));
    }
    return counts;
}

}  // namespace bench

#endif  // BENCH_FOLDER_COUNTS_H
