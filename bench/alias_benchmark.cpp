// alias_benchmark: times the tool, as built, on the stand-in platform in a
// private sandbox, over registries of growing size, against a baseline that
// does the same job with awk, and checks the targets of a run's cost.
//
//   alias_benchmark BUILD_DIR CSV_FILE [FOLDERS...]
//
// BUILD_DIR holds bin/update_share_folder_alias and lib/ (a build tree);
// FOLDERS are the registry sizes (by default 1000 10000 100000 1000000).
// First it checks that the tool and the baseline pass over the same folders.
// Then it writes, for each size, a registry of folders "share-000123" at
// "/volume1/share-000123" and the alias file expected from it, and runs
// rounds: in each, for each size in turn, the tool over an empty registry, the
// tool and the baseline (up to ten times over below 100,000 folders),
// checking after each run that its alias file is byte for byte the expected
// one.  Every size runs in every round, so that the machine's speed, which
// drifts, weighs on all sizes alike.  It prints a table, writes the figures
// to CSV_FILE and exits 0 when every target holds, 1 when one is missed, 2
// when a run fails or its output is wrong.
//
// Targets: at 100,000 folders the tool takes at most half the baseline's
// time; its time per folder varies by at most 1.5 times from 10,000 to
// 1,000,000 folders; its peak resident set stays under three times the alias
// file's size plus 16 MiB.
//
// A run has a fixed cost besides its folders: starting the tool and the
// control script, the lock, the rename.  It is measured as a run over an
// empty registry, just before each run of the tool, and the time per folder
// is given whole (the run's time over its folders), beyond that fixed cost
// (the median of the differences of the pairs, over the folders) and at the
// margin (the difference of the medians of one size and the next smaller,
// over the difference of their folders, which leaves out any fixed cost, also
// the part that an empty run does not show).  How flat the cost per folder
// is, is judged on the latter two: the fixed cost alone makes the whole
// figure fall as folders grow.
//
// Every file lives in the sandbox's memory: the registry in /etc and the
// package tree in /var, both overlays whose changes go to the tmpfs at /run,
// and the expected and the baseline's files in /run/sandbox; so the tool's
// fsync costs next to nothing and no disk is timed.

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "tool_paths.h"

namespace {

using tool_test::kAliasDir;
using tool_test::kAliasFile;
using tool_test::kControlScript;
using tool_test::kPackageRoot;
using tool_test::kRegistry;

constexpr const char kExpected[] = "/run/sandbox/expected-alias";
constexpr const char kBaselineFile[] = "/run/sandbox/baseline-alias";

// The baseline: the same alias file from the same registry, written to a
// temporary file and renamed into place.  It passes over the same folders as
// the tool (a quote, a backslash or a CR in the name or the path, or "${"; a
// line feed cannot occur inside a line).
constexpr const char kBaselineCommand[] =
    R"(awk -F'\t' '{ path = substr($0, length($1) + 2); )"
    R"(if ($1 !~ /["\\\r]|[$][{]/ && path !~ /["\\\r]|[$][{]/) )"
    R"(printf "Alias \"/%s\" \"%s\"\n", $1, path } END { print "" }' )"
    R"(/etc/kolv/shares > /run/sandbox/baseline-alias.tmp && )"
    R"(mv /run/sandbox/baseline-alias.tmp /run/sandbox/baseline-alias)";

const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};

constexpr long kDefaultSizes[] = {1000, 10000, 100000, 1000000};
constexpr int kRounds = 21;
constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "alias_benchmark: FAILED: %s\n", what.c_str());
    std::exit(2);
}

double Now()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

FILE *OpenForWriting(const char *path)
{
    FILE *file = std::fopen(path, "w");
    if (file == nullptr) {
        Fail(std::string("open ") + path + ": " + std::strerror(errno));
    }
    return file;
}

void Close(FILE *file, const char *path)
{
    if (std::ferror(file) != 0 || std::fclose(file) != 0) {
        Fail(std::string("write ") + path);
    }
}

// The files of one registry size: its registry and the alias file expected
// from it, and, between runs, the live alias files that the tool and the
// baseline wrote from it, so that each run replaces a file of its own size,
// as on an appliance.  Each stands in at the fixed path while its size runs.
struct SizeFiles {
    long folders;
    std::string registry;  // for kRegistry
    std::string expected;
    std::string live;      // for kAliasFile
    std::string baseline;  // for kBaselineFile
};

SizeFiles FilesOf(long folders)
{
    const std::string size = std::to_string(folders);
    return SizeFiles{folders, std::string(kRegistry) + "-" + size,
                     std::string(kExpected) + "-" + size,
                     std::string(kAliasDir) + "/live-" + size,
                     std::string(kBaselineFile) + "-" + size};
}

// Writes the registry of `folders` folders and the alias file expected from
// it, both streamed, so that the driver stays small: its resident set at the
// fork counts in the tool's peak.
void WriteRegistry(const SizeFiles &files)
{
    FILE *registry = OpenForWriting(files.registry.c_str());
    FILE *expected = OpenForWriting(files.expected.c_str());
    for (long i = 0; i < files.folders; ++i) {
        std::fprintf(registry, "share-%06ld\t/volume1/share-%06ld\n", i, i);
        std::fprintf(expected, "Alias \"/share-%06ld\" \"/volume1/share-%06ld\"\n", i, i);
    }
    std::fputc('\n', expected);
    Close(registry, files.registry.c_str());
    Close(expected, files.expected.c_str());
}

// Renames `from` to `to`; when `from` is missing, only if it must be there.
void Move(const std::string &from, const std::string &to, bool must_be_there)
{
    if (rename(from.c_str(), to.c_str()) != 0 && (must_be_there || errno != ENOENT)) {
        Fail("rename " + from + " to " + to + ": " + std::strerror(errno));
    }
}

// Puts the files of a size in place; the live files are missing before its
// first run.
void PutInPlace(const SizeFiles &files)
{
    Move(files.registry, kRegistry, true);
    Move(files.live, kAliasFile, false);
    Move(files.baseline, kBaselineFile, false);
}

void PutAside(const SizeFiles &files)
{
    Move(kRegistry, files.registry, true);
    Move(kAliasFile, files.live, false);
    Move(kBaselineFile, files.baseline, false);
}

long FileSize(const char *path)
{
    struct stat st = {};
    if (stat(path, &st) != 0) {
        Fail(std::string("stat ") + path + ": " + std::strerror(errno));
    }
    return static_cast<long>(st.st_size);
}

// Fails the benchmark unless the two files hold the same bytes.
void ExpectSameFile(const char *path, const char *expected_path)
{
    FILE *file = std::fopen(path, "rb");
    FILE *expected = std::fopen(expected_path, "rb");
    if (file == nullptr || expected == nullptr) {
        Fail(std::string("open ") + path + " or " + expected_path);
    }
    static char a[1 << 16];
    static char b[1 << 16];
    long offset = 0;
    for (;;) {
        const size_t got = std::fread(a, 1, sizeof a, file);
        const size_t want = std::fread(b, 1, sizeof b, expected);
        const size_t same = std::min(got, want);
        const size_t differ = static_cast<size_t>(std::mismatch(a, a + same, b).first - a);
        if (differ < same || got != want) {
            Fail(std::string(path) + " differs from " + expected_path + " at byte " +
                 std::to_string(offset + static_cast<long>(differ)));
        }
        if (got == 0) {
            break;
        }
        offset += static_cast<long>(got);
    }
    std::fclose(file);
    std::fclose(expected);
}

struct Timed {
    double seconds;
    long max_rss_kib;
};

Timed RunTimed(sandbox::Sandbox &box, const std::vector<std::string> &argv, const char *what)
{
    sandbox::RunOptions options;
    options.env = kEnvironment;
    struct rusage usage = {};
    options.usage = &usage;
    const double start = Now();
    const int status = box.Run(argv, options);
    const double seconds = Now() - start;
    if (status != 0) {
        Fail(std::string(what) + " exited with status " + std::to_string(status));
    }
    for (const sandbox::LogLine &line : box.TakeLog()) {
        Fail(std::string(what) + " logged: " + line.message);
    }
    return Timed{seconds, usage.ru_maxrss};
}

// Both the tool and the baseline pass over the same folders: a registry that
// has each kind of folder the tool passes over, and some it keeps.
void CheckPassedOver(sandbox::Sandbox &box, const std::string &tool)
{
    box.WriteFile(kRegistry,
                  "kept\t/volume1/kept\n"
                  "quote\"d\t/a\n"
                  "back\\slash\t/b\n"
                  "cr\r\t/c\n"
                  "var${x}\t/d\n"
                  "p1\t/e\"f\n"
                  "p2\t/e\\f\n"
                  "p3\t/e\rf\n"
                  "p4\t/e${f}\n"
                  "tab\t/path\twith tab\n"
                  "dollar$\t{brace}\n"
                  "$x\t/$x{\n");
    box.WriteFile(kExpected,
                  "Alias \"/kept\" \"/volume1/kept\"\n"
                  "Alias \"/tab\" \"/path\twith tab\"\n"
                  "Alias \"/dollar$\" \"{brace}\"\n"
                  "Alias \"/$x\" \"/$x{\"\n"
                  "\n");
    RunTimed(box, {tool}, "the tool");
    ExpectSameFile(kAliasFile, kExpected);
    RunTimed(box, {"/bin/sh", "-c", kBaselineCommand}, "the baseline");
    ExpectSameFile(kBaselineFile, kExpected);
    for (const char *path : {kRegistry, kAliasFile, kBaselineFile}) {
        unlink(path);
    }
}

struct Result {
    long folders;
    size_t runs;              // of the tool, as of the empty run and the baseline
    double tool_seconds;      // medians
    double fixed_seconds;     // the run over an empty registry
    double net_seconds;       // the tool's run less the empty one before it
    double baseline_seconds;
    long peak_rss_bytes;
    long alias_bytes;
    long limit_bytes;
};

// One run of the tool or the baseline over the registry of one size, whose
// alias file, at `output`, is checked.
Timed RunSize(sandbox::Sandbox &box, const std::vector<std::string> &argv, const char *what,
              const char *output, const SizeFiles &files)
{
    PutInPlace(files);
    const Timed run = RunTimed(box, argv, what);
    ExpectSameFile(output, files.expected.c_str());
    PutAside(files);
    return run;
}

// Runs of a size in each round: a size of few folders runs several times, so
// that what its folders cost stands out of the noise of its runs.
int RunsPerRound(long folders)
{
    return static_cast<int>(std::clamp(100000 / std::max(folders, 1L), 1L, 10L));
}

void PrintTimes(long folders, const char *what, const std::vector<double> &times)
{
    const auto [least, most] = std::minmax_element(times.begin(), times.end());
    std::fprintf(stderr, "  %7ld %-9s %4zu runs, median %8.2f ms, from %8.2f to %8.2f\n", folders,
                 what, times.size(), Median(times) * 1e3, *least * 1e3, *most * 1e3);
}

// The samples of one size.
struct Samples {
    std::vector<double> fixed;
    std::vector<double> tool;
    std::vector<double> net;
    std::vector<double> baseline;
    long peak_kib = 0;
};

std::vector<Result> Measure(sandbox::Sandbox &box, const std::string &tool,
                            const std::vector<long> &sizes)
{
    const SizeFiles empty = FilesOf(0);
    WriteRegistry(empty);
    std::vector<SizeFiles> files;
    for (const long folders : sizes) {
        std::fprintf(stderr, "alias_benchmark: writing a registry of %ld folders...\n", folders);
        files.push_back(FilesOf(folders));
        WriteRegistry(files.back());
    }
    const std::vector<std::string> tool_argv = {tool};
    const std::vector<std::string> baseline_argv = {"/bin/sh", "-c", kBaselineCommand};

    // A first round, not timed, lays out the live files and warms the caches.
    std::vector<Samples> samples(sizes.size());
    for (int round = -1; round < kRounds; ++round) {
        std::fprintf(stderr, "\ralias_benchmark: round %d of %d", round + 1, kRounds);
        for (size_t i = 0; i < files.size(); ++i) {
            for (int run = 0; run < RunsPerRound(sizes[i]); ++run) {
                const Timed fixed = RunSize(box, tool_argv, "the tool", kAliasFile, empty);
                const Timed tool_run = RunSize(box, tool_argv, "the tool", kAliasFile, files[i]);
                const Timed baseline =
                    RunSize(box, baseline_argv, "the baseline", kBaselineFile, files[i]);
                if (round >= 0) {
                    Samples &s = samples[i];
                    s.fixed.push_back(fixed.seconds);
                    s.tool.push_back(tool_run.seconds);
                    s.net.push_back(tool_run.seconds - fixed.seconds);
                    s.baseline.push_back(baseline.seconds);
                    s.peak_kib = std::max(s.peak_kib, tool_run.max_rss_kib);
                }
            }
        }
    }
    std::fprintf(stderr, "\n");

    std::vector<Result> results;
    for (size_t i = 0; i < files.size(); ++i) {
        const Samples &s = samples[i];
        PrintTimes(sizes[i], "empty", s.fixed);
        PrintTimes(sizes[i], "tool", s.tool);
        PrintTimes(sizes[i], "baseline", s.baseline);
        const long alias_bytes = FileSize(files[i].live.c_str());
        results.push_back(Result{sizes[i], s.tool.size(), Median(s.tool), Median(s.fixed),
                                 Median(s.net), Median(s.baseline), s.peak_kib * 1024,
                                 alias_bytes, 3 * alias_bytes + 16L * 1024 * 1024});
    }
    return results;
}

// What it costs on this machine to touch fresh memory the first time, in
// microseconds per 4 KiB page: the tool pays it for every byte it holds (the
// registry, the list, the index, the alias text), the streaming baseline
// hardly at all.  Measured after the runs, so that the driver is small while
// it forks them.
double FreshPageMicroseconds()
{
    constexpr size_t kBytes = 64u << 20;
    void *memory = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (memory == MAP_FAILED) {
        return 0;
    }
    const double start = Now();
    std::memset(memory, 1, kBytes);
    const double seconds = Now() - start;
    munmap(memory, kBytes);
    return seconds * 1e6 / (kBytes / 4096);
}

double NsPerFolder(double seconds, long folders)
{
    return seconds * 1e9 / static_cast<double>(folders);
}

const char *YesNo(bool ok)
{
    return ok ? "yes" : "NO";
}

// The next smaller size measured than `r`'s, or null for the smallest.
const Result *NextSmaller(const std::vector<Result> &results, const Result &r)
{
    const Result *smaller = nullptr;
    for (const Result &other : results) {
        if (other.folders < r.folders && (smaller == nullptr || other.folders > smaller->folders)) {
            smaller = &other;
        }
    }
    return smaller;
}

// The time that each folder adds to a run of the tool between the next
// smaller size measured and `r`'s, in nanoseconds; 0 for the smallest size.
double MarginalNs(const std::vector<Result> &results, const Result &r)
{
    const Result *smaller = NextSmaller(results, r);
    return smaller == nullptr ? 0
                              : NsPerFolder(r.tool_seconds - smaller->tool_seconds,
                                            r.folders - smaller->folders);
}

enum class PerFolder { kWhole, kBeyondFixedCost, kMarginal };

// How far the time per folder varies from 10,000 folders up: the largest over
// the smallest; 0 when there are not two such figures, infinity when one is
// not above zero (the noise then swamps what it measures, which is a miss).
double Spread(const std::vector<Result> &results, PerFolder kind)
{
    std::vector<double> figures;
    for (const Result &r : results) {
        if (kind == PerFolder::kMarginal) {
            const Result *smaller = NextSmaller(results, r);
            if (smaller != nullptr && smaller->folders >= 10000) {
                figures.push_back(MarginalNs(results, r));
            }
        } else if (r.folders >= 10000) {
            const double seconds = kind == PerFolder::kWhole ? r.tool_seconds : r.net_seconds;
            figures.push_back(NsPerFolder(seconds, r.folders));
        }
    }
    if (figures.size() < 2) {
        return 0;
    }
    const auto [least, most] = std::minmax_element(figures.begin(), figures.end());
    return *least > 0 ? *most / *least : HUGE_VAL;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BUILD_DIR CSV_FILE [FOLDERS...]\n", argv[0]);
        return 2;
    }
    const std::string build = argv[1];
    const std::string csv_path = argv[2];
    std::vector<long> sizes;
    for (int i = 3; i < argc; ++i) {
        const long folders = std::strtol(argv[i], nullptr, 10);
        if (folders <= 0 || folders > 1000000) {
            std::fprintf(stderr, "alias_benchmark: folders from 1 to 1000000, not %s\n", argv[i]);
            return 2;
        }
        sizes.push_back(folders);
    }
    if (sizes.empty()) {
        sizes.assign(std::begin(kDefaultSizes), std::end(kDefaultSizes));
    }

    sandbox::Sandbox box;
    const std::string tool =
        box.InstallProgram(kPackageRoot, build + "/bin/update_share_folder_alias", build + "/lib");
    box.WriteFile(kControlScript, "#!/bin/sh\nexit 0\n", 0755);
    box.MakeDirs(kAliasDir);
    box.MakeDirs("/etc/kolv");

    std::fprintf(stderr, "alias_benchmark: folders passed over...\n");
    CheckPassedOver(box, tool);
    const std::vector<Result> results = Measure(box, tool, sizes);

    bool all_hold = true;
    std::printf("%9s %9s %9s %9s %9s %9s %9s %9s %7s %9s %9s %9s  %-6s %-4s\n", "", "tool",
                "tool", "tool net", "marginal", "empty", "baseline", "baseline", "", "peak",
                "alias", "limit", "", "");
    std::printf("%9s %9s %9s %9s %9s %9s %9s %9s %7s %9s %9s %9s  %-6s %-4s\n", "folders", "ms",
                "ns/folder", "ns/folder", "ns/folder", "ms", "ms", "ns/folder", "ratio", "MiB",
                "MiB", "MiB", "memory", "half");
    for (const Result &r : results) {
        const double ratio = r.tool_seconds / r.baseline_seconds;
        const bool memory_ok = r.peak_rss_bytes < r.limit_bytes;
        all_hold = all_hold && memory_ok;
        std::string half = "-";
        if (r.folders == 100000) {
            half = YesNo(ratio <= 0.5);
            all_hold = all_hold && ratio <= 0.5;
        }
        // Below 10,000 folders what is left of a run beyond its fixed cost
        // drowns in the noise of the two.
        char net[32] = "-";
        if (r.folders >= 10000) {
            std::snprintf(net, sizeof net, "%.1f", NsPerFolder(r.net_seconds, r.folders));
        }
        char marginal[32] = "-";
        if (MarginalNs(results, r) != 0) {
            std::snprintf(marginal, sizeof marginal, "%.1f", MarginalNs(results, r));
        }
        std::printf(
            "%9ld %9.2f %9.1f %9s %9s %9.2f %9.2f %9.1f %7.3f %9.1f %9.1f %9.1f  %-6s %-4s\n",
            r.folders, r.tool_seconds * 1e3, NsPerFolder(r.tool_seconds, r.folders), net,
            marginal, r.fixed_seconds * 1e3, r.baseline_seconds * 1e3,
            NsPerFolder(r.baseline_seconds, r.folders), ratio, r.peak_rss_bytes / kMiB,
            r.alias_bytes / kMiB, r.limit_bytes / kMiB, YesNo(memory_ok), half.c_str());
    }
    std::printf("\nmemory: the tool's peak resident set (ru_maxrss) under 3 x alias file + 16 MiB\n");
    std::printf("half:   at 100,000 folders the tool takes at most half the baseline's time\n");
    const double whole = Spread(results, PerFolder::kWhole);
    const double net = Spread(results, PerFolder::kBeyondFixedCost);
    const double margin = Spread(results, PerFolder::kMarginal);
    if (net > 0) {
        const bool flat = net <= 1.5 && margin <= 1.5;
        all_hold = all_hold && flat;
        char at_margin[32] = "-";
        if (margin > 0) {
            std::snprintf(at_margin, sizeof at_margin, "%.2fx", margin);
        }
        std::printf("flat:   the tool's time per folder from 10,000 folders up varies %.2fx beyond\n"
                    "        the fixed cost of a run, %s at the margin (each at most 1.5x): %s;\n"
                    "        %.2fx whole\n",
                    net, at_margin, YesNo(flat), whole);
    }
    std::printf("times:  medians of %d rounds, each with, for every size, an empty run of the\n"
                "        tool (empty), a run of the tool and one of the baseline (up to 10\n"
                "        of each below 100,000 folders), the baseline being\n"
                "        /bin/sh -c \"awk -F'\\t' '{...}' /etc/kolv/shares > tmp && mv tmp live\"\n",
                kRounds);
    std::printf("memory touched the first time costs %.2f us per 4 KiB page on this machine\n",
                FreshPageMicroseconds());

    FILE *csv = OpenForWriting(csv_path.c_str());
    std::fprintf(csv,
                 "folders,runs,tool_seconds,tool_ns_per_folder,tool_net_ns_per_folder,"
                 "baseline_seconds,baseline_ns_per_folder,ratio,peak_rss_bytes,"
                 "alias_file_bytes,memory_limit_bytes,empty_run_seconds,"
                 "tool_marginal_ns_per_folder\n");
    for (const Result &r : results) {
        std::fprintf(csv, "%ld,%zu,%.6f,%.1f,%.1f,%.6f,%.1f,%.4f,%ld,%ld,%ld,%.6f,%.1f\n", r.folders,
                     r.runs, r.tool_seconds, NsPerFolder(r.tool_seconds, r.folders),
                     NsPerFolder(r.net_seconds, r.folders), r.baseline_seconds,
                     NsPerFolder(r.baseline_seconds, r.folders),
                     r.tool_seconds / r.baseline_seconds, r.peak_rss_bytes, r.alias_bytes,
                     r.limit_bytes, r.fixed_seconds, MarginalNs(results, r));
    }
    Close(csv, csv_path.c_str());
    std::printf("targets: %s\n", all_hold ? "all hold" : "MISSED");
    return all_hold ? 0 : 1;
}
