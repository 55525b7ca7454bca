// served_benchmark: what a person waits for, from a run's start until a new
// folder answers over WebDAV, with the installed package and its real web
// server in a private sandbox, against the web server's own work for the same
// change.
//
//   served_benchmark BUILD_DIR CSV_FILE [FOLDERS...]
//
// Needs root: the web server hands its workers to www-data.  BUILD_DIR is a
// build tree, installed into the sandbox as the package tree (cmake --install
// BUILD_DIR --prefix /var/packages/Lintavo/target); FOLDERS are the registry
// sizes (by default 10 100 1000 10000 40000).  The control script starts the
// server; then, in rounds that take every size in turn, each size's folders
// are served (its alias file in place, the server restarted gracefully) and
// one folder is added, twice, in an order that alternates from round to
// round:
//   - tool: the registry gets the new folder and the tool runs (rebuilding
//     the alias file and reloading through the control script); measured are
//     its whole run and the first GET of the new folder's file that succeeds,
//     both from the run's start;
//   - server: the alias file gets the new line from the driver beforehand,
//     and the web server's own work is measured: its configuration test
//     (apache2 -f CONF -t) and a graceful restart (SIGUSR1 to its main
//     process), until the new folder's file answers.
// The new folder is asked for every millisecond or so from the start of
// each change.  Meanwhile two clients keep fetching a file of another
// folder, one request a millisecond after the last answer: one with a new
// connection each request, one over kept connections (which a graceful
// restart closes when idle; such a request is tried again, as a client
// does); the longest wait of each and the requests that failed are
// reported.  Every load is bounded in count and time, and on the loopback
// of the sandbox only.
//
// Then the configuration test alone is timed at more sizes, and the test's
// time is fitted as a + b N + c N^2 in the folders N, the new folder's
// serving time as d + e times the test's time, which gives the largest
// registry for which a new folder serves within 2 s and within 10 s.
//
// Targets: at every size up to 10,000 folders the tool's run takes at most
// 1.25 times the server's own work (median of the ratios of a round's pair);
// no request without keep-alive fails; every run of the tool succeeds (one
// whose control script gives up waiting for the reload is counted, and the
// benchmark goes on).  Exit status: 0 when they hold, 1 when one is missed,
// 2 when anything else failed.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "background_client.h"
#include "http_client.h"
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

constexpr const char kTool[] = "/var/packages/Lintavo/target/bin/update_share_folder_alias";
constexpr const char kConf[] = "/var/packages/Lintavo/target/etc/httpd/conf/httpd.conf";
constexpr const char kPidFile[] = "/var/packages/Lintavo/target/var/run/httpd.pid";
constexpr const char kErrorLog[] = "/var/packages/Lintavo/target/var/log/httpd-error.log";
constexpr const char kHttpd[] = "/usr/sbin/apache2";
constexpr const char kOutput[] = "/run/sandbox/command.out";
constexpr const char kShares[] = "/run/sandbox/shares";
// The other folder, which the clients fetch, is the registry's first.
constexpr const char kOtherName[] = "share-0000000";
constexpr const char kOtherFile[] = "/share-0000000/file.txt";
constexpr const char kNewName[] = "new-folder";
constexpr const char kNewFile[] = "/new-folder/hello.txt";

const std::vector<std::string> kEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};

constexpr long kDefaultSizes[] = {10, 100, 1000, 10000, 40000};
constexpr long kTestOnlySizes[] = {20000, 30000};
constexpr int kTestRepeats = 3;
constexpr double kRatioLimit = 1.25;
constexpr long kRatioUpTo = 10000;
// Bounds of every wait and every load.
constexpr double kChangeSeconds = 120;
constexpr long kMaxRequests = 200000;
constexpr int kRequestTimeoutSeconds = 60;

sandbox::Sandbox *g_box = nullptr;
bool g_server_started = false;

sandbox::RunOptions Options()
{
    sandbox::RunOptions options;
    options.env = kEnvironment;
    options.output_file = kOutput;
    return options;
}

// Stops the web server, if this run started it.
void StopServer()
{
    if (g_server_started && g_box != nullptr) {
        g_server_started = false;
        if (g_box->Run({kControlScript, "stop"}, Options()) != 0) {
            std::fprintf(stderr, "served_benchmark: the server did not stop\n");
        }
    }
}

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "served_benchmark: FAILED: %s\n", what.c_str());
    StopServer();
    std::exit(2);
}

// Runs a command in the sandbox, which must succeed; its seconds.
double RunChecked(const std::vector<std::string> &argv, const char *what)
{
    g_box->WriteFile(kOutput, "");
    const double start = Now();
    const int status = g_box->Run(argv, Options());
    const double seconds = Now() - start;
    if (status != 0) {
        Fail(std::string(what) + " exited with status " + std::to_string(status) + ": " +
             g_box->ReadFile(kOutput));
    }
    return seconds;
}

// Puts `text` in place of `path` by one rename.
void Replace(const std::string &path, const std::string &text)
{
    const std::string temporary = path + ".bench";
    g_box->WriteFile(temporary, text);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        Fail("rename " + temporary + ": " + std::strerror(errno));
    }
}

pid_t ServerPid()
{
    const long pid = std::strtol(g_box->ReadFile(kPidFile).c_str(), nullptr, 10);
    if (pid <= 1) {
        Fail("no pid in " + std::string(kPidFile));
    }
    return static_cast<pid_t>(pid);
}

long FileSize(const char *path)
{
    struct stat st = {};
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Restarts the server gracefully and waits until its error log, past what it
// held before, says that it runs its new configuration.
void RestartAndWait()
{
    const long offset = FileSize(kErrorLog);
    if (kill(ServerPid(), SIGUSR1) != 0) {
        Fail(std::string("signal the server: ") + std::strerror(errno));
    }
    const double deadline = Now() + kChangeSeconds;
    while (g_box->ReadFile(kErrorLog).find("resuming normal operations",
                                           static_cast<size_t>(offset)) == std::string::npos) {
        if (Now() > deadline) {
            Fail("the server did not come back from a graceful restart");
        }
        usleep(2000);
    }
}

int StatusOf(const std::string &path)
{
    const int fd = bench::ConnectToServer(kRequestTimeoutSeconds);
    if (fd < 0) {
        return 0;
    }
    const int status = bench::Get(fd, path, false).status;
    close(fd);
    return status;
}

// Asks for the new folder's file from `start` on, every millisecond or so,
// each time on a new connection, until it answers; the time it first did.
class NewFolderPoll {
public:
    explicit NewFolderPoll(double start) : thread_(&NewFolderPoll::Loop, this, start) {}
    // The moment of the first 200; NAN when none came within the bounds.
    double Wait()
    {
        thread_.join();
        return served_;
    }

private:
    void Loop(double start)
    {
        for (long tries = 0; tries < kMaxRequests && Now() < start + kChangeSeconds; ++tries) {
            if (StatusOf(kNewFile) == 200) {
                served_ = Now();
                return;
            }
            usleep(1000);
        }
    }

    double served_ = NAN;
    std::thread thread_;
};

// The files of one registry size, held in memory.
struct Size {
    long folders;
    std::string registry;  // the folders and, last, the new one
    std::string before;    // the alias file without the new folder
    std::string after;     // and with it
};

std::string AliasLine(const std::string &name, const std::string &path)
{
    return "Alias \"/" + name + "\" \"" + path + "\"\n";
}

// A registry of `folders` folders (the first one, which the clients fetch,
// has a directory; the others have paths of the length an appliance gives
// them), and the new folder after them.
Size MakeSize(long folders)
{
    Size size{folders, "", "", ""};
    for (long i = 0; i < folders; ++i) {
        char name[32];
        char path[64];
        std::snprintf(name, sizeof name, "share-%07ld", i);
        if (i == 0) {
            std::snprintf(path, sizeof path, "%s/%s", kShares, kOtherName);
        } else {
            std::snprintf(path, sizeof path, "/volume1/share-%07ld/data", i);
        }
        size.registry += std::string(name) + "\t" + path + "\n";
        size.before += AliasLine(name, path);
    }
    const std::string new_path = std::string(kShares) + "/" + kNewName;
    size.registry += std::string(kNewName) + "\t" + new_path + "\n";
    size.after = size.before + AliasLine(kNewName, new_path) + "\n";
    size.before += "\n";
    return size;
}

// Serves `size`'s folders without the new one.  Workers of the old
// configuration may still answer for a moment after the server says it runs
// the new one.
void ServeBefore(const Size &size)
{
    Replace(kAliasFile, size.before);
    RestartAndWait();
    const double deadline = Now() + kChangeSeconds;
    int status = 0;
    while ((status = StatusOf(kNewFile)) != 404) {
        if (Now() > deadline) {
            Fail("the new folder is still served (" + std::to_string(status) + ")");
        }
        usleep(1000);
    }
}

// What one change gave.
struct Change {
    double run = NAN;     // the tool's run, or the server's work until served
    double served = NAN;  // from the start until the new folder answered
    double test = NAN;    // the server's configuration test (its own work only)
    bool tool_failed = false;  // the tool's run failed
    bench::ClientFigures plain;
    bench::ClientFigures kept;
};

// Adds the new folder to `size`'s, by the tool or by the server's own work.
Change AddFolder(const Size &size, bool by_tool)
{
    ServeBefore(size);
    if (by_tool) {
        Replace(kRegistry, size.registry);
    } else {
        Replace(kAliasFile, size.after);
    }
    Change change;
    bench::BackgroundClient plain(kOtherFile, false, kMaxRequests, kChangeSeconds);
    bench::BackgroundClient kept(kOtherFile, true, kMaxRequests, kChangeSeconds);
    usleep(20000);  // both clients under way
    const double start = Now();
    NewFolderPoll poll(start);
    if (by_tool) {
        g_box->WriteFile(kOutput, "");
        const int status = g_box->Run({kTool}, Options());
        change.run = Now() - start;
        // The one failure taken here: the control script gave up waiting for
        // the reload, which at tens of thousands of folders can outlast its
        // wait on a busy machine; the server still takes the change up.
        for (const sandbox::LogLine &line : g_box->TakeLog()) {
            if (status == 0 || line.message.find("Fail to reload WebDAV") == std::string::npos) {
                Fail("the tool logged: " + line.message);
            }
        }
        change.tool_failed = status != 0;
    } else {
        change.test = RunChecked({kHttpd, "-f", kConf, "-t"}, "the configuration test");
        if (kill(ServerPid(), SIGUSR1) != 0) {
            Fail(std::string("signal the server: ") + std::strerror(errno));
        }
    }
    const double served = poll.Wait();
    change.plain = plain.Stop();
    change.kept = kept.Stop();
    if (std::isnan(served)) {
        Fail("the new folder was not served within " + std::to_string(kChangeSeconds) + " s");
    }
    change.served = served - start;
    if (!by_tool) {
        change.run = change.served;
    }
    if (by_tool && g_box->ReadFile(kAliasFile) != size.after) {
        Fail("the tool's alias file is not the expected one");
    }
    return change;
}

int RoundsOf(long folders)
{
    return folders >= 40000 ? 3 : folders >= 10000 ? 5 : 9;
}

struct Figures {
    long folders = 0;
    std::vector<double> tool_run, tool_served, own_test, own_served, ratio, served_ratio, tests;
    long tool_failures = 0;  // runs of the tool that failed
    bench::ClientFigures tool_plain, tool_kept, own_plain, own_kept;  // summed; longest of all
};

void Add(bench::ClientFigures &sum, const bench::ClientFigures &one)
{
    sum.requests += one.requests;
    sum.failed += one.failed;
    sum.unanswered += one.unanswered;
    sum.longest = std::max(sum.longest, one.longest);
}

// Least squares of y on the columns of x (rows of equal length), by the
// normal equations; enough for three well-scaled unknowns.
std::vector<double> LeastSquares(const std::vector<std::vector<double>> &x,
                                 const std::vector<double> &y)
{
    const size_t n = x[0].size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0));
    for (size_t row = 0; row < x.size(); ++row) {
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                a[i][j] += x[row][i] * x[row][j];
            }
            a[i][n] += x[row][i] * y[row];
        }
    }
    for (size_t i = 0; i < n; ++i) {
        size_t pivot = i;
        for (size_t k = i + 1; k < n; ++k) {
            if (std::fabs(a[k][i]) > std::fabs(a[pivot][i])) {
                pivot = k;
            }
        }
        std::swap(a[i], a[pivot]);
        for (size_t k = 0; k < n; ++k) {
            if (k != i && a[i][i] != 0) {
                const double factor = a[k][i] / a[i][i];
                for (size_t j = i; j <= n; ++j) {
                    a[k][j] -= factor * a[i][j];
                }
            }
        }
    }
    std::vector<double> solution(n);
    for (size_t i = 0; i < n; ++i) {
        solution[i] = a[i][i] != 0 ? a[i][n] / a[i][i] : 0;
    }
    return solution;
}

// The largest number of folders whose fitted serving time is at most
// `seconds`, by bisection (the fit grows with the folders).
long LargestWithin(double seconds, const std::vector<double> &test_fit,
                   const std::vector<double> &served_fit)
{
    const auto served = [&](double n) {
        const double test = test_fit[0] + test_fit[1] * n + test_fit[2] * n * n;
        return served_fit[0] + served_fit[1] * test;
    };
    long low = 0;
    long high = 1000000;
    if (served(static_cast<double>(high)) <= seconds) {
        return high;
    }
    while (high - low > 1) {
        const long middle = (low + high) / 2;
        (served(static_cast<double>(middle)) <= seconds ? low : high) = middle;
    }
    return low;
}

// The counter `name` of the TcpExt line of /proc/net/netstat, for the
// sandbox's own network: connection requests that a full listen queue
// dropped, which the client sends again after a second.  -1 when not found.
long TcpExtCounter(const std::string &name)
{
    const std::string text = g_box->ReadFile("/proc/net/netstat");
    const size_t names = text.find("TcpExt: ");
    const size_t values = names == std::string::npos ? names : text.find("TcpExt: ", names + 1);
    if (values == std::string::npos) {
        return -1;
    }
    const std::string name_line = text.substr(names, text.find('\n', names) - names);
    const std::string value_line = text.substr(values, text.find('\n', values) - values);
    size_t name_at = 0;
    size_t value_at = 0;
    for (;;) {
        const size_t name_end = name_line.find(' ', name_at);
        const size_t value_end = value_line.find(' ', value_at);
        if (name_line.compare(name_at, name_end - name_at, name) == 0) {
            return std::strtol(value_line.c_str() + value_at, nullptr, 10);
        }
        if (name_end == std::string::npos || value_end == std::string::npos) {
            return -1;
        }
        name_at = name_end + 1;
        value_at = value_end + 1;
    }
}

}  // namespace

// Everything measured, in the sandbox `g_box`, and the figures written;
// returns the exit status: 0 when every target holds, 1 when one is missed.
int Measure(const std::string &build, const std::string &csv_path, std::vector<long> sizes)
{
    sandbox::Sandbox &box = *g_box;
    RunChecked({CMAKE_COMMAND, "--install", build, "--prefix", kPackageRoot}, "cmake --install");
    box.WriteFile(std::string(kShares) + "/" + kOtherName + "/file.txt", std::string(4096, 'x'));
    box.WriteFile(std::string(kShares) + "/" + kNewName + "/hello.txt", "Hello\n");
    box.MakeDirs("/etc/kolv");
    box.WriteFile(kRegistry, "");
    g_server_started = true;  // from here on, stopped on every way out
    RunChecked({kControlScript, "start"}, "the control script's start");

    std::vector<Size> files;
    std::vector<Figures> figures(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        files.push_back(MakeSize(sizes[i]));
        figures[i].folders = sizes[i];
    }
    const int rounds = RoundsOf(sizes.front());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (round >= RoundsOf(sizes[i])) {
                continue;
            }
            std::fprintf(stderr, "\rserved_benchmark: round %d of %d, %ld folders      ",
                         round + 1, rounds, sizes[i]);
            // The order of the pair alternates, so that neither always goes first.
            const bool tool_first = round % 2 == 0;
            const Change first = AddFolder(files[i], tool_first);
            const Change second = AddFolder(files[i], !tool_first);
            const Change &tool = tool_first ? first : second;
            const Change &own = tool_first ? second : first;
            Figures &f = figures[i];
            f.tool_run.push_back(tool.run);
            f.tool_served.push_back(tool.served);
            f.own_test.push_back(own.test);
            f.tests.push_back(own.test);
            f.own_served.push_back(own.served);
            f.ratio.push_back(tool.run / own.served);
            f.served_ratio.push_back(tool.served / own.served);
            f.tool_failures += tool.tool_failed ? 1 : 0;
            Add(f.tool_plain, tool.plain);
            Add(f.tool_kept, tool.kept);
            Add(f.own_plain, own.plain);
            Add(f.own_kept, own.kept);
        }
    }
    std::fprintf(stderr, "\n");

    // The configuration test alone at more sizes, for the fit.
    std::vector<Figures> test_only;
    for (const long folders : kTestOnlySizes) {
        if (folders > sizes.front() && folders < sizes.back()) {
            test_only.push_back(Figures());
            test_only.back().folders = folders;
        }
    }
    for (int repeat = 0; repeat < kTestRepeats; ++repeat) {
        for (Figures &f : test_only) {
            std::fprintf(stderr, "\rserved_benchmark: configuration test, %ld folders, %d of %d",
                         f.folders, repeat + 1, kTestRepeats);
            Replace(kAliasFile, MakeSize(f.folders).after);
            f.tests.push_back(RunChecked({kHttpd, "-f", kConf, "-t"}, "the configuration test"));
        }
    }
    std::fprintf(stderr, "\n");
    StopServer();

    // The fits: the test's time over the folders, the serving time over the
    // test's time, both through the tool and by the server's own work.
    std::vector<std::vector<double>> by_folders;
    std::vector<double> test_times;
    for (const std::vector<Figures> *group : {&figures, &test_only}) {
        for (const Figures &f : *group) {
            const double n = static_cast<double>(f.folders);
            by_folders.push_back({1, n, n * n});
            test_times.push_back(Median(f.tests));
        }
    }
    const std::vector<double> test_fit = LeastSquares(by_folders, test_times);
    std::vector<std::vector<double>> by_test;
    std::vector<double> tool_served;
    std::vector<double> own_served;
    for (const Figures &f : figures) {
        by_test.push_back({1, Median(f.tests)});
        tool_served.push_back(Median(f.tool_served));
        own_served.push_back(Median(f.own_served));
    }
    const std::vector<double> tool_fit = LeastSquares(by_test, tool_served);
    const std::vector<double> own_fit = LeastSquares(by_test, own_served);

    bool all_hold = true;
    std::printf("%8s %6s %9s %9s %9s %9s %7s %6s  %-27s %-27s\n", "", "", "tool", "tool",
                "server", "server", "", "", "tool: other folder's GETs", "server: other folder's GETs");
    std::printf("%8s %6s %9s %9s %9s %9s %7s %6s  %-27s %-27s\n", "folders", "rounds", "run ms",
                "served ms", "test ms", "served ms", "ratio", "ratio", "new conn.   keep-alive", "new conn.   keep-alive");
    std::printf("%8s %6s %9s %9s %9s %9s %7s %6s  %-27s %-27s\n", "", "", "", "", "", "", "",
                "held", "max ms fail max ms fail", "max ms fail max ms fail");
    for (const Figures &f : figures) {
        const double ratio = Median(f.ratio);
        std::string held = "-";
        if (f.folders <= kRatioUpTo) {
            held = YesNo(ratio <= kRatioLimit);
            all_hold = all_hold && ratio <= kRatioLimit;
        }
        all_hold = all_hold && f.tool_plain.failed == 0 && f.own_plain.failed == 0 &&
                   f.tool_failures == 0;
        std::printf("%8ld %6zu %9.1f %9.1f %9.1f %9.1f %7.2f %6s  %6.0f %4ld %6.0f %4ld   %6.0f "
                    "%4ld %6.0f %4ld\n",
                    f.folders, f.ratio.size(), Median(f.tool_run) * 1e3,
                    Median(f.tool_served) * 1e3, Median(f.own_test) * 1e3,
                    Median(f.own_served) * 1e3, ratio, held.c_str(), f.tool_plain.longest * 1e3,
                    f.tool_plain.failed, f.tool_kept.longest * 1e3, f.tool_kept.failed,
                    f.own_plain.longest * 1e3, f.own_plain.failed, f.own_kept.longest * 1e3,
                    f.own_kept.failed);
    }
    for (const Figures &f : test_only) {
        std::printf("%8ld %6zu %9s %9s %9.1f   (the configuration test alone)\n", f.folders,
                    f.tests.size(), "-", "-", Median(f.tests) * 1e3);
    }
    for (const Figures &f : figures) {
        if (f.tool_failures > 0) {
            std::printf("%8ld folders: %ld of %zu runs of the tool FAILED: the control script gave up\n"
                        "         waiting for the reload; the new folder was served all the same\n",
                        f.folders, f.tool_failures, f.ratio.size());
        }
    }
    long plain_requests = 0;
    long kept_requests = 0;
    long kept_failed = 0;
    long kept_unanswered = 0;
    for (const Figures &f : figures) {
        plain_requests += f.tool_plain.requests + f.own_plain.requests;
        kept_requests += f.tool_kept.requests + f.own_kept.requests;
        kept_failed += f.tool_kept.failed + f.own_kept.failed;
        kept_unanswered += f.tool_kept.unanswered + f.own_kept.unanswered;
    }
    std::printf(
        "\ntool:    the tool's whole run (run) and the first 200 of the new folder's file from\n"
        "         the run's start (served), the new folder asked for every ~1 ms\n"
        "server:  the server's own work for the same change: its configuration test (test)\n"
        "         and a graceful restart (SIGUSR1), until the new folder answers (served)\n"
        "ratio:   the tool's run over the server's own work, median of each round's pair;\n"
        "         target: at most %.2f up to %ld folders\n"
        "GETs:    a file of another folder fetched all along, one request a millisecond after\n"
        "         the last answer: the longest wait and the tries that got no 200, summed over\n"
        "         the rounds (%ld requests on new connections, %ld over kept ones);\n"
        "         target: none fails on a new connection\n"
        "         over kept connections %ld tries failed (a graceful restart closes idle kept\n"
        "         connections); each was tried again on a new connection, and %ld request%s\n"
        "         got no 200 at all\n",
        kRatioLimit, kRatioUpTo, plain_requests, kept_requests, kept_failed, kept_unanswered,
        kept_unanswered == 1 ? "" : "s");
    std::printf("served:  the new folder's first answer through the tool over the server's own\n"
                "         work, median of each round's pair (not judged):");
    for (const Figures &f : figures) {
        std::printf(" %ld: %.2f", f.folders, Median(f.served_ratio));
    }
    std::printf("\n");
    std::printf("listen:  %ld connection requests dropped by a full listen queue (ListenDrops),\n"
                "         %ld overflows (ListenOverflows); a dropped one is sent again after 1 s\n",
                TcpExtCounter("ListenDrops"), TcpExtCounter("ListenOverflows"));
    // The fits need three sizes at least, and a test that grows.
    if (by_folders.size() < 3 || !(test_fit[2] > 0)) {
        std::printf("fit:     - (too few sizes for a fit)\n");
    } else {
        std::printf("fit:     configuration test %.3g + %.3g N + %.3g N^2 s (N folders);\n"
                    "         new folder served through the tool %.3g + %.3g x test s, by the\n"
                    "         server's own work %.3g + %.3g x test s\n",
                    test_fit[0], test_fit[1], test_fit[2], tool_fit[0], tool_fit[1], own_fit[0],
                    own_fit[1]);
        std::printf("ceiling: a new folder serves through the tool within 2 s up to about %ld\n"
                    "         folders, within 10 s up to about %ld (by the server's own work: %ld\n"
                    "         and %ld)\n",
                    LargestWithin(2, test_fit, tool_fit), LargestWithin(10, test_fit, tool_fit),
                    LargestWithin(2, test_fit, own_fit), LargestWithin(10, test_fit, own_fit));
    }

    FILE *csv = std::fopen(csv_path.c_str(), "w");
    if (csv == nullptr) {
        Fail("open " + csv_path + ": " + std::strerror(errno));
    }
    std::fprintf(csv,
                 "folders,rounds,tool_run_seconds,tool_served_seconds,server_test_seconds,"
                 "server_served_seconds,ratio,config_test_seconds,fitted_tool_served_seconds,"
                 "tool_plain_longest_seconds,tool_plain_failed,tool_kept_longest_seconds,"
                 "tool_kept_failed,server_plain_longest_seconds,server_plain_failed,"
                 "server_kept_longest_seconds,server_kept_failed,served_ratio\n");
    const auto fitted = [&](long folders) {
        const double n = static_cast<double>(folders);
        return tool_fit[0] + tool_fit[1] * (test_fit[0] + test_fit[1] * n + test_fit[2] * n * n);
    };
    // One row a size, in order of size; the sizes of the test alone have no
    // figures but the test's.
    std::vector<const Figures *> rows;
    for (const std::vector<Figures> *group : {&figures, &test_only}) {
        for (const Figures &f : *group) {
            rows.push_back(&f);
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const Figures *a, const Figures *b) { return a->folders < b->folders; });
    for (const Figures *f : rows) {
        if (f->ratio.empty()) {
            std::fprintf(csv, "%ld,0,-,-,-,-,-,%.6f,%.6f,-,-,-,-,-,-,-,-,-\n", f->folders,
                         Median(f->tests), fitted(f->folders));
            continue;
        }
        std::fprintf(csv,
                     "%ld,%zu,%.6f,%.6f,%.6f,%.6f,%.4f,%.6f,%.6f,%.6f,%ld,%.6f,%ld,%.6f,%ld,%.6f,"
                     "%ld,%.4f\n",
                     f->folders, f->ratio.size(), Median(f->tool_run), Median(f->tool_served),
                     Median(f->own_test), Median(f->own_served), Median(f->ratio),
                     Median(f->tests), fitted(f->folders), f->tool_plain.longest,
                     f->tool_plain.failed, f->tool_kept.longest, f->tool_kept.failed,
                     f->own_plain.longest, f->own_plain.failed, f->own_kept.longest,
                     f->own_kept.failed, Median(f->served_ratio));
    }
    std::fclose(csv);
    std::printf("targets: %s\n", all_hold ? "all hold" : "MISSED");
    return all_hold ? 0 : 1;
}

int main(int argc, char **argv)
{
    std::vector<long> sizes =
        bench::FolderCounts(argc, argv, "served_benchmark", 100000, kDefaultSizes);
    if (geteuid() != 0) {
        std::fprintf(stderr, "served_benchmark: needs root (the web server drops to www-data)\n");
        return 2;
    }
    const std::string build = argv[1];
    const std::string csv_path = argv[2];
    std::sort(sizes.begin(), sizes.end());

    sandbox::Sandbox box;
    g_box = &box;
    // The measurements run in a child among the sandbox's processes: it may
    // start the clients' threads (a process whose new children go into another
    // pid namespace may not) and sees the server's pid as the pid file gives
    // it.  Whatever becomes of the child, nothing it started outlives the
    // sandbox.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        Fail(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        std::exit(Measure(build, csv_path, sizes));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            Fail(std::string("wait: ") + std::strerror(errno));
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
