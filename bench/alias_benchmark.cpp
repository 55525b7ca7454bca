// alias_benchmark: times the tool, as built, on the stand-in platform in a
// private sandbox, over registries of growing size, against baselines that do
// the same job with awk, in memory and on a disk, and checks the targets of a
// run's cost.  bench/README.md gives the method, the targets and the figures.
//
//   alias_benchmark BUILD_DIR CSV_FILE [FOLDERS...]
//
// BUILD_DIR holds bin/update_share_folder_alias and lib/ (a build tree);
// FOLDERS are the registry sizes (by default 1000 10000 100000 1000000).
// Exit status: 0 when every target holds, 1 when one is missed, 2 when a run
// fails or its output is wrong.
//
// Each storage is measured in a sandbox of its own (MeasureIn): "tmpfs" with
// every file in memory, "disk" with the sandbox's writable layers, and the
// alias directory, on the disk that holds BUILD_DIR.  The registry in /etc
// and the package tree in /var are overlays whose changes go to those layers;
// the expected files stay in /run/sandbox, in memory, and are only read.  A
// round (Measure) runs, for each size, the tool over an empty registry (a
// run's fixed cost), then the tool and the baselines.

#include <fcntl.h>
#include <ftw.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

#include "figures.h"
#include "folder_counts.h"
#include "sandbox.h"
#include "tool_paths.h"

namespace {

using bench::Median;
using bench::Now;
using bench::YesNo;

using tool_test::kAliasDir;
using tool_test::kAliasFile;
using tool_test::kControlScript;
using tool_test::kPackageRoot;
using tool_test::kRegistry;

constexpr const char kExpected[] = "/run/sandbox/expected-alias";
// The baselines' live files, beside the tool's, on the same file system.
const std::string kBaselineFile = std::string(kAliasDir) + "/baseline-alias";
const std::string kDurableFile = std::string(kAliasDir) + "/durable-alias";

// The baselines' awk program: the same alias file from the same registry of
// unique names, in the fastest faithful form found (the platform looks a
// folder up by its name, so for a later folder of a name already listed the
// tool writes the first one's path, which this program does not).  A folder
// gets its line when the whole line has no quote, backslash or CR (a line
// feed cannot occur inside it), no "/." that starts a "." or ".." segment
// (every "/" of a kept line is in the path) and no "${" (the TAB after the
// name keeps one from spanning name and path), its first TAB is not its first
// byte (a name), its first "/" comes right after that TAB (no "/" in the
// name, an absolute path), the name is neither "." nor ".." and has at most
// 255 bytes, and the path has at most 3808.  No field is split: the name and
// the path are cut at the TAB.
constexpr const char kBaselineAwk[] =
    R"(awk '$0 !~ /["\\\r]|\/\.\.?(\/|$)/ && !index($0, "${") && )"
    R"((n = index($0, "\t")) > 1 && index($0, "/") == n + 1 && (n > 3 || !/^\.\.?\t/) && )"
    R"(n <= 256 && )"
    R"(length($0) - n <= 3808 )"
    R"({ print "Alias \"/" substr($0, 1, n - 1) "\" \"" substr($0, n + 1) "\"" } )"
    R"(END { print "" }' /etc/kolv/shares)";

// The shell command of a baseline whose live file is `live`: awk writes a
// temporary file, which the durable baseline makes durable as the tool does
// (coreutils' `sync FILE` fsyncs that file), and which is renamed into place.
std::vector<std::string> BaselineArgv(const std::string &live, bool durable)
{
    const std::string temporary = live + ".tmp";
    return {"/bin/sh", "-c",
            std::string(kBaselineAwk) + " > " + temporary + " && " +
                (durable ? "sync " + temporary + " && " : "") + "mv " + temporary + " " + live};
}

const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};

constexpr long kDefaultSizes[] = {1000, 10000, 100000, 1000000};
constexpr int kRounds = 21;
constexpr double kMiB = 1024.0 * 1024.0;
// The most of the baseline's time the tool may take at 100,000 folders.
constexpr double kRatioTarget = 0.75;

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "alias_benchmark: FAILED: %s\n", what.c_str());
    std::exit(2);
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
// baselines wrote from it, so that each run replaces a file of its own size,
// as on an appliance.  Each stands in at the fixed path while its size runs.
struct SizeFiles {
    long folders;
    std::string registry;  // for kRegistry
    std::string expected;
    std::string live;      // for kAliasFile
    std::string baseline;  // for kBaselineFile
    std::string durable;   // for kDurableFile
};

SizeFiles FilesOf(long folders)
{
    const std::string size = std::to_string(folders);
    return SizeFiles{folders,
                     std::string(kRegistry) + "-" + size,
                     std::string(kExpected) + "-" + size,
                     std::string(kAliasDir) + "/live-" + size,
                     kBaselineFile + "-" + size,
                     kDurableFile + "-" + size};
}

// Writes the registry of `folders` folders, with names and paths of the
// length an appliance gives them, and the alias file expected from it, both
// streamed, so that the driver stays small: its resident set at the fork
// counts in the tool's peak.
void WriteRegistry(const SizeFiles &files)
{
    FILE *registry = OpenForWriting(files.registry.c_str());
    FILE *expected = OpenForWriting(files.expected.c_str());
    for (long i = 0; i < files.folders; ++i) {
        std::fprintf(registry, "share-%07ld\t/volume1/share-%07ld/data\n", i, i);
        std::fprintf(expected, "Alias \"/share-%07ld\" \"/volume1/share-%07ld/data\"\n", i, i);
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
    Move(files.durable, kDurableFile, false);
}

void PutAside(const SizeFiles &files)
{
    Move(kRegistry, files.registry, true);
    Move(kAliasFile, files.live, false);
    Move(kBaselineFile, files.baseline, false);
    Move(kDurableFile, files.durable, false);
}

long FileSize(const std::string &path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0) {
        Fail("stat " + path + ": " + std::strerror(errno));
    }
    return static_cast<long>(st.st_size);
}

// Fails the benchmark unless the two files hold the same bytes.
void ExpectSameFile(const std::string &path, const std::string &expected_path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    FILE *expected = std::fopen(expected_path.c_str(), "rb");
    if (file == nullptr || expected == nullptr) {
        Fail("open " + path + " or " + expected_path);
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
            Fail(path + " differs from " + expected_path + " at byte " +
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

// The tool and both baselines pass over the same folders: a registry that has
// each kind of folder the tool passes over, and some it keeps (a "$" that
// starts no variable, a TAB in the path, a name of dots that is neither "."
// nor "..", path segments of dots that are neither, "//" and a "/" at the
// end of a path, spaces, "%", "#", "?" and UTF-8).
void CheckPassedOver(sandbox::Sandbox &box, const std::string &tool)
{
    // The longest name and path (less its "/") that are served.
    const std::string kLongestName(255, 'n');
    const std::string kLongestPath(3807, 'p');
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
                  "\t/empty-name\n"
                  "a/b\t/slash-in-name\n"
                  "/lead\t/slash-first\n"
                  "trail/\t/slash-last\n"
                  ".\t/dot\n"
                  "..\t/dot-dot\n"
                  "rel\tvolume1/rel\n"
                  "pd1\t/.\n"
                  "pd2\t/..\n"
                  "pd3\t/x/./y\n"
                  "pd4\t/link/../y\n"
                  "pd5\t/x/.\n"
                  "pd6\t/x/..\n"
                  "pd7\t/x//../y/\n"
                  "empty\t\n"
                  "tab-first\t\t/x\n"
                  "brace$\t{brace}\n"
                  "tab\t/path\twith tab\n"
                  "dollar$\t/{brace}\n"
                  "$x\t/$x{\n"
                  "...\t/dot-dot-dot\n"
                  ".a\t/dot-a\n"
                  "a.\t/a-dot\n"
                  "dots\t/.../.x/x./..x/x..\n"
                  "slashes\t//x//y/\n"
                  "Family Photos %#?\t/volume1/Family Photos\n"
                  "caf\xC3\xA9\t/volume1/caf\xC3\xA9\n" +
                      kLongestName + "\t/" + kLongestPath + "\n" +
                      kLongestName + "n\t/too-long-name\n"
                      "too-long-path\t/" + kLongestPath + "p\n");
    box.WriteFile(kExpected,
                  "Alias \"/kept\" \"/volume1/kept\"\n"
                  "Alias \"/tab\" \"/path\twith tab\"\n"
                  "Alias \"/dollar$\" \"/{brace}\"\n"
                  "Alias \"/$x\" \"/$x{\"\n"
                  "Alias \"/...\" \"/dot-dot-dot\"\n"
                  "Alias \"/.a\" \"/dot-a\"\n"
                  "Alias \"/a.\" \"/a-dot\"\n"
                  "Alias \"/dots\" \"/.../.x/x./..x/x..\"\n"
                  "Alias \"/slashes\" \"//x//y/\"\n"
                  "Alias \"/Family Photos %#?\" \"/volume1/Family Photos\"\n"
                  "Alias \"/caf\xC3\xA9\" \"/volume1/caf\xC3\xA9\"\n"
                  "Alias \"/" + kLongestName + "\" \"/" + kLongestPath + "\"\n"
                  "\n");
    RunTimed(box, {tool}, "the tool");
    ExpectSameFile(kAliasFile, kExpected);
    RunTimed(box, BaselineArgv(kBaselineFile, false), "the baseline");
    ExpectSameFile(kBaselineFile, kExpected);
    RunTimed(box, BaselineArgv(kDurableFile, true), "the durable baseline");
    ExpectSameFile(kDurableFile, kExpected);
    for (const std::string &path : {std::string(kRegistry), std::string(kAliasFile),
                                    kBaselineFile, kDurableFile}) {
        unlink(path.c_str());
    }
}

// Where the sandbox's writable layers lie.
enum class Storage { kTmpfs, kDisk };

const char *StorageName(Storage storage)
{
    return storage == Storage::kTmpfs ? "tmpfs" : "disk";
}

struct Result {
    Storage storage;
    long folders;
    size_t runs;              // of the tool, as of the empty run and the baselines
    double tool_seconds;      // medians
    double fixed_seconds;     // the run over an empty registry
    double net_seconds;       // the tool's run less the empty one before it
    double baseline_seconds;
    double ratio;             // of the tool's run to the baseline's in the same round
    double durable_seconds;   // NaN where the durable baseline did not run
    double durable_ratio;
    long peak_rss_bytes;
    long alias_bytes;
    long limit_bytes;
};

// One run of the tool or a baseline over the registry of one size, whose
// alias file, at `output`, is checked.  When `disk` is a descriptor of the
// disk's file system, whatever is waiting there to be written goes to the
// disk first, so that a run's fsync does not wait for what an earlier run
// left unwritten.
Timed RunSize(sandbox::Sandbox &box, const std::vector<std::string> &argv, const char *what,
              const std::string &output, const SizeFiles &files, int disk)
{
    PutInPlace(files);
    if (disk >= 0 && syncfs(disk) != 0) {
        Fail(std::string("syncfs: ") + std::strerror(errno));
    }
    const Timed run = RunTimed(box, argv, what);
    ExpectSameFile(output, files.expected);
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
    std::vector<double> ratio;
    std::vector<double> durable;
    std::vector<double> durable_ratio;
    long peak_kib = 0;
};

// The rounds of one storage.  The durable baseline runs on the disk only: in
// memory its sync costs next to nothing.
std::vector<Result> Measure(sandbox::Sandbox &box, const std::string &tool,
                            const std::vector<long> &sizes, Storage storage)
{
    const SizeFiles empty = FilesOf(0);
    WriteRegistry(empty);
    std::vector<SizeFiles> files;
    for (const long folders : sizes) {
        std::fprintf(stderr, "alias_benchmark: writing a registry of %ld folders...\n", folders);
        files.push_back(FilesOf(folders));
        WriteRegistry(files.back());
    }
    const bool durable = storage == Storage::kDisk;
    const int disk = durable ? open(kAliasDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (durable && disk < 0) {
        Fail(std::string("open ") + kAliasDir + ": " + std::strerror(errno));
    }
    const std::vector<std::string> tool_argv = {tool};
    const std::vector<std::string> baseline_argv = BaselineArgv(kBaselineFile, false);
    const std::vector<std::string> durable_argv = BaselineArgv(kDurableFile, true);

    // In memory every size runs in every round.  On the disk each size has
    // rounds of its own: what the disk does after the runs of one size (some
    // 160 MB a round at 1,000,000 folders) slows the runs of the next, the
    // tool's more than the baselines', as no single run on an appliance is
    // slowed; a ratio is taken within a round, so the drift weighs on it
    // little either way.  A first round, not timed, lays out the live files
    // and warms the caches.
    std::vector<std::vector<size_t>> passes;  // the sizes of each pass, by index
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (durable) {
            passes.push_back({i});
        } else if (passes.empty()) {
            passes.push_back({i});
        } else {
            passes.back().push_back(i);
        }
    }
    std::vector<Samples> samples(sizes.size());
    for (const std::vector<size_t> &pass : passes) {
        for (int round = -1; round < kRounds; ++round) {
            std::fprintf(stderr, "\ralias_benchmark: %s, round %d of %d", StorageName(storage),
                         round + 1, kRounds);
            for (const size_t i : pass) {
                for (int run = 0; run < RunsPerRound(sizes[i]); ++run) {
                    const Timed fixed =
                        RunSize(box, tool_argv, "the tool", kAliasFile, empty, disk);
                    const Timed tool_run =
                        RunSize(box, tool_argv, "the tool", kAliasFile, files[i], disk);
                    const Timed baseline = RunSize(box, baseline_argv, "the baseline",
                                                   kBaselineFile, files[i], disk);
                    Timed durable_run = {NAN, 0};
                    if (durable) {
                        durable_run = RunSize(box, durable_argv, "the durable baseline",
                                              kDurableFile, files[i], disk);
                    }
                    if (round >= 0) {
                        Samples &s = samples[i];
                        s.fixed.push_back(fixed.seconds);
                        s.tool.push_back(tool_run.seconds);
                        s.net.push_back(tool_run.seconds - fixed.seconds);
                        s.baseline.push_back(baseline.seconds);
                        s.ratio.push_back(tool_run.seconds / baseline.seconds);
                        s.durable.push_back(durable_run.seconds);
                        s.durable_ratio.push_back(tool_run.seconds / durable_run.seconds);
                        s.peak_kib = std::max(s.peak_kib, tool_run.max_rss_kib);
                    }
                }
            }
        }
    }
    std::fprintf(stderr, "\n");
    if (disk >= 0) {
        close(disk);
    }

    std::vector<Result> results;
    for (size_t i = 0; i < files.size(); ++i) {
        const Samples &s = samples[i];
        PrintTimes(sizes[i], "empty", s.fixed);
        PrintTimes(sizes[i], "tool", s.tool);
        PrintTimes(sizes[i], "baseline", s.baseline);
        if (durable) {
            PrintTimes(sizes[i], "durable", s.durable);
        }
        const long alias_bytes = FileSize(files[i].live);
        results.push_back(Result{storage, sizes[i], s.tool.size(), Median(s.tool),
                                 Median(s.fixed), Median(s.net), Median(s.baseline),
                                 Median(s.ratio), durable ? Median(s.durable) : NAN,
                                 durable ? Median(s.durable_ratio) : NAN, s.peak_kib * 1024,
                                 alias_bytes, 3 * alias_bytes + 16L * 1024 * 1024});
    }
    return results;
}

// A fresh directory beside the build for the disk's round, which must not be
// in memory.  Prints which file system holds it.
std::string DiskDirectory(const std::string &build)
{
    char *real = realpath(build.c_str(), nullptr);
    if (real == nullptr) {
        Fail("realpath " + build + ": " + std::strerror(errno));
    }
    std::string pattern = std::string(real) + "/bench/disk-XXXXXX";
    std::free(real);
    if (mkdtemp(&pattern[0]) == nullptr) {
        Fail("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    struct statfs fs = {};
    if (statfs(pattern.c_str(), &fs) != 0) {
        Fail("statfs " + pattern + ": " + std::strerror(errno));
    }
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
        Fail(pattern + " is in memory, not on a disk");
    }
    const char *type = fs.f_type == EXT4_SUPER_MAGIC ? "ext2/ext3/ext4"
                       : fs.f_type == XFS_SUPER_MAGIC ? "xfs"
                       : fs.f_type == BTRFS_SUPER_MAGIC ? "btrfs"
                                                        : "another";
    std::fprintf(stderr, "alias_benchmark: the disk's round in %s, on %s file system (0x%lx)\n",
                 pattern.c_str(), type, static_cast<unsigned long>(fs.f_type));
    return pattern;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path) == 0 ? 0 : -1;
}

// Removes the disk's directory once its sandbox is gone.
void RemoveTree(const std::string &dir)
{
    if (nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0) {
        Fail("remove " + dir + ": " + std::strerror(errno));
    }
}

// Measures one storage in a sandbox of its own: the tool installed with a
// control script that only exits 0.  On the disk, the sandbox's writable
// layers lie in a directory of the disk, and the alias directory, where the
// tool and the baselines write, is another one bound in place: so the files
// lie on the disk's own file system, as on an appliance, with no overlay
// between (through one, sync_file_range(2) reaches no file system).
std::vector<Result> MeasureIn(Storage storage, const std::string &build,
                              const std::vector<long> &sizes)
{
    const std::string disk = storage == Storage::kDisk ? DiskDirectory(build) : "";
    std::vector<Result> results;
    {
        sandbox::Sandbox box(disk.empty() ? "" : disk + "/layers");
        if (!disk.empty()) {
            if (mkdir((disk + "/alias").c_str(), 0755) != 0) {
                Fail("mkdir " + disk + "/alias: " + std::strerror(errno));
            }
            box.BindHostDirectory(disk + "/alias", kAliasDir);
        }
        const std::string tool = box.InstallProgram(
            kPackageRoot, build + "/bin/update_share_folder_alias", build + "/lib");
        box.WriteFile(kControlScript, "#!/bin/sh\nexit 0\n", 0755);
        box.MakeDirs(kAliasDir);
        box.MakeDirs("/etc/kolv");
        std::fprintf(stderr, "alias_benchmark: %s, folders passed over...\n",
                     StorageName(storage));
        CheckPassedOver(box, tool);
        results = Measure(box, tool, sizes, storage);
    }
    if (!disk.empty()) {
        RemoveTree(disk);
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

// The next smaller size measured than `r`'s on the same storage, or null for
// the smallest.
const Result *NextSmaller(const std::vector<Result> &results, const Result &r)
{
    const Result *smaller = nullptr;
    for (const Result &other : results) {
        if (other.storage == r.storage && other.folders < r.folders &&
            (smaller == nullptr || other.folders > smaller->folders)) {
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

// How far the time per folder in memory varies from 10,000 folders up: the
// largest over the smallest; 0 when there are not two such figures, infinity
// when one is not above zero (the noise then swamps what it measures, which
// is a miss).
double Spread(const std::vector<Result> &results, PerFolder kind)
{
    std::vector<double> figures;
    for (const Result &r : results) {
        if (r.storage != Storage::kTmpfs) {
            continue;
        }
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

// The figure, or "-" where it was not measured.
std::string Figure(const char *format, double value)
{
    if (std::isnan(value)) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The table of one storage's results; false when a target there is missed.
bool PrintTable(const std::vector<Result> &results, Storage storage)
{
    bool all_hold = true;
    std::printf("\n%s:\n", storage == Storage::kTmpfs
                               ? "in memory (tmpfs): ratio to the plain baseline"
                               : "on the disk: ratio to the durable baseline judged");
    std::printf("%9s %9s %9s %9s %9s %9s %9s %9s %7s %9s %7s %9s %9s %9s  %-6s %-4s\n", "",
                "tool", "tool", "tool net", "marginal", "empty", "baseline", "baseline", "",
                "durable", "durable", "peak", "alias", "limit", "", "");
    std::printf("%9s %9s %9s %9s %9s %9s %9s %9s %7s %9s %7s %9s %9s %9s  %-6s %-4s\n",
                "folders", "ms", "ns/folder", "ns/folder", "ns/folder", "ms", "ms", "ns/folder",
                "ratio", "ms", "ratio", "MiB", "MiB", "MiB", "memory", "0.75");
    for (const Result &r : results) {
        if (r.storage != storage) {
            continue;
        }
        const bool memory_ok = r.peak_rss_bytes < r.limit_bytes;
        all_hold = all_hold && memory_ok;
        const double judged = storage == Storage::kTmpfs ? r.ratio : r.durable_ratio;
        std::string ratio_ok = "-";
        if (r.folders == 100000) {
            ratio_ok = YesNo(judged <= kRatioTarget);
            all_hold = all_hold && judged <= kRatioTarget;
        }
        // Below 10,000 folders what is left of a run beyond its fixed cost
        // drowns in the noise of the two.
        const double net = r.folders >= 10000 ? NsPerFolder(r.net_seconds, r.folders) : NAN;
        const double marginal = MarginalNs(results, r) != 0 ? MarginalNs(results, r) : NAN;
        std::printf(
            "%9ld %9.2f %9.1f %9s %9s %9.2f %9.2f %9.1f %7.3f %9s %7s %9.1f %9.1f %9.1f  %-6s "
            "%-4s\n",
            r.folders, r.tool_seconds * 1e3, NsPerFolder(r.tool_seconds, r.folders),
            Figure("%.1f", net).c_str(), Figure("%.1f", marginal).c_str(),
            r.fixed_seconds * 1e3, r.baseline_seconds * 1e3,
            NsPerFolder(r.baseline_seconds, r.folders), r.ratio,
            Figure("%.2f", r.durable_seconds * 1e3).c_str(),
            Figure("%.3f", r.durable_ratio).c_str(), r.peak_rss_bytes / kMiB,
            r.alias_bytes / kMiB, r.limit_bytes / kMiB, YesNo(memory_ok), ratio_ok.c_str());
    }
    return all_hold;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<long> sizes =
        bench::FolderCounts(argc, argv, "alias_benchmark", 1000000, kDefaultSizes);
    const std::string build = argv[1];
    const std::string csv_path = argv[2];

    std::vector<Result> results = MeasureIn(Storage::kTmpfs, build, sizes);
    const std::vector<Result> on_disk = MeasureIn(Storage::kDisk, build, sizes);
    results.insert(results.end(), on_disk.begin(), on_disk.end());

    bool all_hold = PrintTable(results, Storage::kTmpfs);
    all_hold = PrintTable(results, Storage::kDisk) && all_hold;
    std::printf("\nmemory: the tool's peak resident set (ru_maxrss) under 3 x alias file + 16 MiB\n");
    std::printf("0.75:   at 100,000 folders the tool takes at most 0.75 of the baseline's time:\n"
                "        the plain one's in memory, the durable one's on the disk\n");
    const double whole = Spread(results, PerFolder::kWhole);
    const double net = Spread(results, PerFolder::kBeyondFixedCost);
    const double margin = Spread(results, PerFolder::kMarginal);
    // Reported, not judged: with no memory tricks the time per folder grows
    // once the registry's index leaves the caches (see bench/README.md).
    if (net > 0) {
        char at_margin[32] = "-";
        if (margin > 0) {
            std::snprintf(at_margin, sizeof at_margin, "%.2fx", margin);
        }
        std::printf("spread: in memory, the tool's time per folder from 10,000 folders up varies\n"
                    "        %.2fx beyond the fixed cost of a run, %s at the margin; %.2fx whole\n",
                    net, at_margin, whole);
    }
    std::printf("times:  medians of %d rounds, each with, for every size, an empty run of the\n"
                "        tool (empty), a run of the tool and one of each baseline (up to 10\n"
                "        of each below 100,000 folders); ratios are medians of the ratios of\n"
                "        runs of the same round; the baselines being\n"
                "        /bin/sh -c \"awk '...' /etc/kolv/shares > tmp && mv tmp live\"\n"
                "        /bin/sh -c \"awk '...' /etc/kolv/shares > tmp && sync tmp && mv tmp live\"\n",
                kRounds);
    std::printf("memory touched the first time costs %.2f us per 4 KiB page on this machine\n",
                FreshPageMicroseconds());

    FILE *csv = OpenForWriting(csv_path.c_str());
    std::fprintf(csv,
                 "storage,folders,runs,tool_seconds,tool_ns_per_folder,tool_net_ns_per_folder,"
                 "baseline_seconds,baseline_ns_per_folder,ratio,peak_rss_bytes,"
                 "alias_file_bytes,memory_limit_bytes,empty_run_seconds,"
                 "tool_marginal_ns_per_folder,durable_seconds,durable_ns_per_folder,"
                 "durable_ratio\n");
    for (const Result &r : results) {
        std::fprintf(csv,
                     "%s,%ld,%zu,%.6f,%.1f,%.1f,%.6f,%.1f,%.4f,%ld,%ld,%ld,%.6f,%.1f,%s,%s,%s\n",
                     StorageName(r.storage), r.folders, r.runs, r.tool_seconds,
                     NsPerFolder(r.tool_seconds, r.folders),
                     NsPerFolder(r.net_seconds, r.folders), r.baseline_seconds,
                     NsPerFolder(r.baseline_seconds, r.folders), r.ratio, r.peak_rss_bytes,
                     r.alias_bytes, r.limit_bytes, r.fixed_seconds, MarginalNs(results, r),
                     Figure("%.6f", r.durable_seconds).c_str(),
                     Figure("%.1f", NsPerFolder(r.durable_seconds, r.folders)).c_str(),
                     Figure("%.4f", r.durable_ratio).c_str());
    }
    Close(csv, csv_path.c_str());
    // A run of chosen sizes may leave targets unjudged: say which.
    std::string unjudged;
    if (std::find(sizes.begin(), sizes.end(), 100000) == sizes.end()) {
        unjudged += " 0.75";
    }
    std::printf("targets: %s%s%s\n",
                !all_hold ? "MISSED" : unjudged.empty() ? "all hold" : "all judged hold",
                unjudged.empty() ? "" : "; not judged:", unjudged.c_str());
    return all_hold ? 0 : 1;
}
