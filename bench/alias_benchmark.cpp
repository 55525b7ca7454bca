// alias_benchmark: times the tool, as built, on the stand-in platform in a
// private sandbox, over registries of growing size, against a baseline that
// does the same job with awk, and checks the targets of a run's cost.
//
//   alias_benchmark BUILD_DIR CSV_FILE [FOLDERS...]
//
// BUILD_DIR holds bin/update_share_folder_alias and lib/ (a build tree);
// FOLDERS are the registry sizes (by default 1000 10000 100000 1000000).
// First it checks that the tool and the baseline pass over the same folders.
// Then, for each size, it writes a registry of folders "share-000123" at
// "/volume1/share-000123" and runs rounds of the tool over an empty registry,
// the tool and the baseline, checking after each run that its alias file is
// byte for byte the expected one.  It prints a table, writes the figures to
// CSV_FILE and exits 0 when every target holds, 1 when one is missed, 2 when
// a run fails or its output is wrong.
//
// Targets: at 100,000 folders the tool takes at most half the baseline's
// time; its time per folder varies by at most 1.5 times from 10,000 to
// 1,000,000 folders; its peak resident set stays under three times the alias
// file's size plus 16 MiB.
//
// A run has a fixed cost besides its folders: starting the tool and the
// control script, the lock, the rename.  It is measured as a run over an
// empty registry, just before each run of the tool (the machine's speed
// drifts), and the time per folder is given both whole (the run's time over
// its folders) and beyond that fixed cost (the median of the differences of
// the pairs, over the folders).  How flat the cost per folder is, is judged on
// the latter: the fixed cost alone makes the whole figure fall as folders
// grow.
//
// Every file lives in the sandbox's memory: the registry in /etc and the
// package tree in /var, both overlays whose changes go to the tmpfs at /run,
// and the expected and the baseline's files in /run/sandbox; so the tool's
// fsync costs next to nothing and no disk is timed.

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

constexpr const char kTarget[] = "/var/packages/Lintavo/target";
constexpr const char kControlScript[] =
    "/var/packages/Lintavo/target/scripts/kolvlintavo_httpd_control.sh";
constexpr const char kExtraDir[] = "/var/packages/Lintavo/target/etc/httpd/conf/extra";
constexpr const char kAliasFile[] =
    "/var/packages/Lintavo/target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav";
// The live alias file of the sized runs, kept aside while an empty run writes
// its own, so that each sized run replaces one of its size as on an appliance.
constexpr const char kAliasAside[] = "/var/packages/Lintavo/target/etc/httpd/conf/extra/aside";
constexpr const char kRegistry[] = "/etc/kolv/shares";
constexpr const char kFullRegistry[] = "/etc/kolv/shares-full";   // while the empty one stands in
constexpr const char kEmptyRegistry[] = "/etc/kolv/shares-empty";
constexpr const char kExpected[] = "/run/sandbox/expected-alias";
constexpr const char kExpectedEmpty[] = "/run/sandbox/expected-empty-alias";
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
constexpr int kRepetitions = 15;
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

// Writes the registry of `folders` folders and the alias file expected from
// it, both streamed, so that the driver stays small: its resident set at the
// fork counts in the tool's peak.
void WriteRegistry(long folders)
{
    FILE *registry = OpenForWriting(kRegistry);
    FILE *expected = OpenForWriting(kExpected);
    for (long i = 0; i < folders; ++i) {
        std::fprintf(registry, "share-%06ld\t/volume1/share-%06ld\n", i, i);
        std::fprintf(expected, "Alias \"/share-%06ld\" \"/volume1/share-%06ld\"\n", i, i);
    }
    std::fputc('\n', expected);
    Close(registry, kRegistry);
    Close(expected, kExpected);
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
}

struct Result {
    long folders;
    int repetitions;
    double tool_seconds;      // medians
    double fixed_seconds;     // the run over an empty registry
    double net_seconds;       // the tool's run less the empty one before it
    double baseline_seconds;
    long peak_rss_bytes;
    long alias_bytes;
    long limit_bytes;
};

// Runs the tool over an empty registry, which stands in for the full one the
// while, and checks what it wrote; the live alias file from before is put back.
Timed RunEmpty(sandbox::Sandbox &box, const std::vector<std::string> &tool_argv)
{
    if (rename(kRegistry, kFullRegistry) != 0 || rename(kEmptyRegistry, kRegistry) != 0 ||
        rename(kAliasFile, kAliasAside) != 0) {
        Fail(std::string("put the empty registry in place: ") + std::strerror(errno));
    }
    const Timed run = RunTimed(box, tool_argv, "the tool");
    ExpectSameFile(kAliasFile, kExpectedEmpty);
    if (rename(kRegistry, kEmptyRegistry) != 0 || rename(kFullRegistry, kRegistry) != 0 ||
        rename(kAliasAside, kAliasFile) != 0) {
        Fail(std::string("put the full registry back: ") + std::strerror(errno));
    }
    return run;
}

void PrintTimes(const char *what, const std::vector<double> &times)
{
    std::fprintf(stderr, "  %-14s", what);
    for (const double t : times) {
        std::fprintf(stderr, " %.2f", t * 1e3);
    }
    std::fprintf(stderr, "\n");
}

Result Measure(sandbox::Sandbox &box, const std::string &tool, long folders)
{
    WriteRegistry(folders);
    box.WriteFile(kEmptyRegistry, "");
    box.WriteFile(kExpectedEmpty, "\n");
    const std::vector<std::string> tool_argv = {tool};
    const std::vector<std::string> baseline_argv = {"/bin/sh", "-c", kBaselineCommand};

    // One run of each first, to check it and to warm the caches.
    RunTimed(box, tool_argv, "the tool");
    ExpectSameFile(kAliasFile, kExpected);
    RunEmpty(box, tool_argv);
    RunTimed(box, baseline_argv, "the baseline");
    ExpectSameFile(kBaselineFile, kExpected);

    std::vector<double> fixed_times;
    std::vector<double> tool_times;
    std::vector<double> net_times;
    std::vector<double> baseline_times;
    long peak_kib = 0;
    for (int i = 0; i < kRepetitions; ++i) {
        fixed_times.push_back(RunEmpty(box, tool_argv).seconds);
        const Timed run = RunTimed(box, tool_argv, "the tool");
        ExpectSameFile(kAliasFile, kExpected);
        tool_times.push_back(run.seconds);
        net_times.push_back(run.seconds - fixed_times.back());
        peak_kib = std::max(peak_kib, run.max_rss_kib);
        baseline_times.push_back(RunTimed(box, baseline_argv, "the baseline").seconds);
        ExpectSameFile(kBaselineFile, kExpected);
    }
    PrintTimes("empty (ms):", fixed_times);
    PrintTimes("tool (ms):", tool_times);
    PrintTimes("baseline (ms):", baseline_times);
    const long alias_bytes = FileSize(kAliasFile);
    return Result{folders,
                  kRepetitions,
                  Median(tool_times),
                  Median(fixed_times),
                  Median(net_times),
                  Median(baseline_times),
                  peak_kib * 1024,
                  alias_bytes,
                  3 * alias_bytes + 16L * 1024 * 1024};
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

// How far the time per folder varies over the sizes from 10,000 up, whole or
// beyond the fixed cost: the largest over the smallest, or 0 when fewer than
// two such sizes ran.
double Spread(const std::vector<Result> &results, bool beyond_fixed_cost)
{
    double least = 0;
    double most = 0;
    int sizes = 0;
    for (const Result &r : results) {
        if (r.folders >= 10000) {
            const double ns =
                NsPerFolder(beyond_fixed_cost ? r.net_seconds : r.tool_seconds, r.folders);
            least = sizes == 0 ? ns : std::min(least, ns);
            most = sizes == 0 ? ns : std::max(most, ns);
            ++sizes;
        }
    }
    return sizes >= 2 && least > 0 ? most / least : 0;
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
        box.InstallProgram(kTarget, build + "/bin/update_share_folder_alias", build + "/lib");
    box.WriteFile(kControlScript, "#!/bin/sh\nexit 0\n", 0755);
    box.MakeDirs(kExtraDir);
    box.MakeDirs("/etc/kolv");

    std::fprintf(stderr, "alias_benchmark: folders passed over...\n");
    CheckPassedOver(box, tool);
    std::vector<Result> results;
    for (const long folders : sizes) {
        std::fprintf(stderr, "alias_benchmark: %ld folders...\n", folders);
        results.push_back(Measure(box, tool, folders));
    }

    bool all_hold = true;
    std::printf("%9s %9s %9s %9s %9s %9s %9s %7s %9s %9s %9s  %-6s %-4s\n", "", "tool", "tool",
                "tool net", "empty", "baseline", "baseline", "", "peak", "alias", "limit", "", "");
    std::printf("%9s %9s %9s %9s %9s %9s %9s %7s %9s %9s %9s  %-6s %-4s\n", "folders", "ms",
                "ns/folder", "ns/folder", "ms", "ms", "ns/folder", "ratio", "MiB", "MiB", "MiB",
                "memory", "half");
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
        std::printf("%9ld %9.2f %9.1f %9s %9.2f %9.2f %9.1f %7.3f %9.1f %9.1f %9.1f  %-6s %-4s\n",
                    r.folders, r.tool_seconds * 1e3, NsPerFolder(r.tool_seconds, r.folders), net,
                    r.fixed_seconds * 1e3, r.baseline_seconds * 1e3,
                    NsPerFolder(r.baseline_seconds, r.folders), ratio, r.peak_rss_bytes / kMiB,
                    r.alias_bytes / kMiB, r.limit_bytes / kMiB, YesNo(memory_ok), half.c_str());
    }
    std::printf("\nmemory: the tool's peak resident set (ru_maxrss) under 3 x alias file + 16 MiB\n");
    std::printf("half:   at 100,000 folders the tool takes at most half the baseline's time\n");
    const double whole = Spread(results, false);
    const double net = Spread(results, true);
    if (net > 0) {
        const bool flat = net <= 1.5;
        all_hold = all_hold && flat;
        std::printf("flat:   the tool's time per folder from 10,000 folders up varies %.2fx beyond\n"
                    "        the fixed cost of a run (at most 1.5x): %s; %.2fx whole\n",
                    net, YesNo(flat), whole);
    }
    std::printf("times:  medians of %d rounds, each an empty run of the tool (empty), a run of\n"
                "        the tool and one of the baseline, which is\n"
                "        /bin/sh -c \"awk -F'\\t' '{...}' /etc/kolv/shares > tmp && mv tmp live\"\n",
                kRepetitions);
    std::printf("memory touched the first time costs %.2f us per 4 KiB page on this machine\n",
                FreshPageMicroseconds());

    FILE *csv = OpenForWriting(csv_path.c_str());
    std::fprintf(csv,
                 "folders,repetitions,tool_seconds,tool_ns_per_folder,tool_net_ns_per_folder,"
                 "baseline_seconds,baseline_ns_per_folder,ratio,peak_rss_bytes,"
                 "alias_file_bytes,memory_limit_bytes,empty_run_seconds\n");
    for (const Result &r : results) {
        std::fprintf(csv, "%ld,%d,%.6f,%.1f,%.1f,%.6f,%.1f,%.4f,%ld,%ld,%ld,%.6f\n", r.folders,
                     r.repetitions, r.tool_seconds, NsPerFolder(r.tool_seconds, r.folders),
                     NsPerFolder(r.net_seconds, r.folders), r.baseline_seconds,
                     NsPerFolder(r.baseline_seconds, r.folders),
                     r.tool_seconds / r.baseline_seconds, r.peak_rss_bytes, r.alias_bytes,
                     r.limit_bytes, r.fixed_seconds);
    }
    Close(csv, csv_path.c_str());
    std::printf("targets: %s\n", all_hold ? "all hold" : "MISSED");
    return all_hold ? 0 : 1;
}
