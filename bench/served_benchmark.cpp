// served_benchmark: what a person waits for, from a run's start until a new
// folder answers over WebDAV, with the installed package and its real web
// server in a private sandbox, against the web server's own work for the same
// change (its configuration test and a graceful restart), which no tool can
// avoid, so that the ratio of the two shows what the tool and its reload cost
// beyond it.
//
//   served_benchmark BUILD_DIR CSV_FILE [FOLDERS...]
//
// Needs root: the web server hands its workers to www-data.  BUILD_DIR is a
// build tree, installed into the sandbox as the package tree; FOLDERS are the
// registry sizes (by default 10 100 1000 10000 40000).  Every load is bounded
// in count and time, and on the loopback of the sandbox only.
//
// First it measures what logins cost: the server on its shipped
// configuration against a baseline, the same configuration without logins
// (login_cost.h), side by side, its figures also written to
// NAME_logins.csv beside CSV_FILE (NAME.csv).
//
// Targets: at every size up to 10,000 folders the tool's run takes at most
// 1.25 times the server's own work up to the same event, the new
// configuration answering a request without credentials (median of the
// ratios of a round's pair); no request without keep-alive fails; every run
// of the tool succeeds (one whose control script gives up waiting for the
// reload is counted, and the benchmark goes on); a logged-in GET on a kept
// connection takes at most 1.5 times the baseline's plus one check of cached
// credentials, timed in the same run (credential_check.h), and a large GET
// or PUT keeps 0.8 of its rate.  Exit status: 0 when they hold, 1 when one
// is missed, 2 when anything else failed.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "background_client.h"
#include "credential_check.h"
#include "http_client.h"
#include "figures.h"
#include "folder_counts.h"
#include "login_cost.h"
#include "peer_servers.h"
#include "sandbox.h"
#include "tls_client.h"
#include "tool_paths.h"

namespace {

using bench::Median;
using bench::Now;
using bench::YesNo;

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
// The files of the logins' cost, in the other folder.
constexpr const char kLargeFile[] = "/share-0000000/large.bin";
constexpr const char kUploadFile[] = "/share-0000000/upload.bin";
constexpr const char kListedFolder[] = "/share-0000000/many/";
constexpr int kListedFiles = 1000;
constexpr size_t kLargeBytes = 100000000;
constexpr const char kAccount[] = "bench";
constexpr const char kPassword[] = "bench-secret";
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
// Rounds of the logins' cost, each configuration once a round, and what
// each measures.
constexpr int kLoginRounds = 3;
constexpr int kLoginGets = 2000;
constexpr int kLoginTransfers = 3;
constexpr int kLoginListings = 20;
constexpr int kLoginPlainConnections = 300;
constexpr int kLoginTlsConnections = 100;
constexpr int kLoginCachedChecks = 300;
constexpr int kLoginSmallPuts = 1000;
constexpr size_t kSmallBytes = 4096;
constexpr const char kSmallPutDir[] = "/share-0000000/puts/";
constexpr int kLoginClients = 16;
constexpr double kLoginClientSeconds = 3;
constexpr int kLoginTlsClientGets = 500;
constexpr const char kScratch[] = "/run/sandbox";
constexpr const char kSmallBody[] = "/run/sandbox/small.bin";
constexpr const char kUploadBody[] = "/run/sandbox/upload.bin";
constexpr const char kPeerDir[] = "/run/sandbox/peers";
constexpr const char kCertificate[] = "/var/packages/Lintavo/target/etc/tls/server.crt";
constexpr const char kKey[] = "/var/packages/Lintavo/target/etc/tls/server.key";

// The sandbox the measurements run in, and whether they started its web
// server, which every way out of them stops.
struct Rig {
    sandbox::Sandbox &box;
    bool server_started = false;
};

sandbox::RunOptions Options()
{
    sandbox::RunOptions options;
    options.env = kEnvironment;
    options.output_file = kOutput;
    return options;
}

// Stops the web server, if the measurements started it.
void StopServer(Rig &rig)
{
    if (rig.server_started) {
        rig.server_started = false;
        if (rig.box.Run({kControlScript, "stop"}, Options()) != 0) {
            std::fprintf(stderr, "served_benchmark: the server did not stop\n");
        }
    }
}

[[noreturn]] void Fail(Rig &rig, const std::string &what)
{
    std::fprintf(stderr, "served_benchmark: FAILED: %s\n", what.c_str());
    StopServer(rig);
    std::exit(2);
}

// Runs a command in the sandbox, which must succeed; its seconds.
double RunChecked(Rig &rig, const std::vector<std::string> &argv, const char *what)
{
    rig.box.WriteFile(kOutput, "");
    const double start = Now();
    const int status = rig.box.Run(argv, Options());
    const double seconds = Now() - start;
    if (status != 0) {
        Fail(rig, std::string(what) + " exited with status " + std::to_string(status) + ": " +
                      rig.box.ReadFile(kOutput));
    }
    return seconds;
}

// Puts `text` in place of `path` by one rename.
void Replace(Rig &rig, const std::string &path, const std::string &text)
{
    const std::string temporary = path + ".bench";
    rig.box.WriteFile(temporary, text);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        Fail(rig, "rename " + temporary + ": " + std::strerror(errno));
    }
}

// Sends the server's main process SIGUSR1: a graceful restart.
void SignalRestart(Rig &rig)
{
    const long pid = std::strtol(rig.box.ReadFile(kPidFile).c_str(), nullptr, 10);
    if (pid <= 1) {
        Fail(rig, "no pid in " + std::string(kPidFile));
    }
    if (kill(static_cast<pid_t>(pid), SIGUSR1) != 0) {
        Fail(rig, std::string("signal the server: ") + std::strerror(errno));
    }
}

long FileSize(const char *path)
{
    struct stat st = {};
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Whether the error log holds `text` past its first `offset` bytes.
bool LoggedSince(long offset, const char *text)
{
    FILE *log = std::fopen(kErrorLog, "r");
    if (log == nullptr) {
        return false;
    }
    std::string tail;
    char chunk[4096];
    size_t n = 0;
    if (std::fseek(log, offset, SEEK_SET) == 0) {
        while ((n = std::fread(chunk, 1, sizeof chunk, log)) > 0) {
            tail.append(chunk, n);
        }
    }
    std::fclose(log);
    return tail.find(text) != std::string::npos;
}

// Restarts the server gracefully and waits until its error log, past what it
// held before, says that it runs its new configuration.
void RestartAndWait(Rig &rig)
{
    const long offset = FileSize(kErrorLog);
    SignalRestart(rig);
    const double deadline = Now() + kChangeSeconds;
    while (!LoggedSince(offset, "resuming normal operations")) {
        if (Now() > deadline) {
            Fail(rig, "the server did not come back from a graceful restart");
        }
        usleep(2000);
    }
}

// The status of a GET of `path` without credentials on a new connection, as
// the control script's probe asks; 0 when none came.
int StatusWithoutCredentials(const std::string &path)
{
    const int fd = bench::ConnectToServer(kRequestTimeoutSeconds);
    if (fd < 0) {
        return 0;
    }
    const int status = bench::GetWithoutCredentials(fd, path).status;
    close(fd);
    return status;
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
    Size size;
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
void ServeBefore(Rig &rig, const Size &size)
{
    Replace(rig, kAliasFile, size.before);
    RestartAndWait(rig);
    const double deadline = Now() + kChangeSeconds;
    int status = 0;
    while ((status = StatusOf(kNewFile)) != 404) {
        if (Now() > deadline) {
            Fail(rig, "the new folder is still served (" + std::to_string(status) + ")");
        }
        usleep(1000);
    }
}

// What one change gave.
struct Change {
    // The tool's run, or the server's work until its new configuration
    // answered a request without credentials (what the tool's run ends on).
    double run = NAN;
    double served = NAN;  // from the start until the new folder answered
    double test = NAN;    // the server's configuration test (its own work only)
    bool tool_failed = false;  // the tool's run failed
    bench::ClientFigures plain;
    bench::ClientFigures kept;
};

// Times one change: `work(start, change)` makes it from `start` and records
// what it measures.  Meanwhile two clients keep fetching the other folder's
// file, one with a new connection each request, one over kept connections
// (which a graceful restart closes when idle), and the new folder is asked
// for every millisecond or so; fails when it does not answer.
template <typename Work>
Change TimeChange(Rig &rig, Work work)
{
    Change change;
    bench::BackgroundClient plain(kOtherFile, false, kMaxRequests, kChangeSeconds);
    bench::BackgroundClient kept(kOtherFile, true, kMaxRequests, kChangeSeconds);
    usleep(20000);  // both clients under way
    const double start = Now();
    NewFolderPoll poll(start);
    work(start, change);
    const double served = poll.Wait();
    change.plain = plain.Stop();
    change.kept = kept.Stop();
    if (std::isnan(served)) {
        Fail(rig, "the new folder was not served within " + std::to_string(kChangeSeconds) + " s");
    }
    change.served = served - start;
    return change;
}

// The new folder added to `size`'s by the tool: the registry gets it and the
// tool runs (rebuilding the alias file and reloading through the control
// script); its whole run and the new folder's first answer, from its start.
Change ToolChange(Rig &rig, const Size &size)
{
    ServeBefore(rig, size);
    Replace(rig, kRegistry, size.registry);
    Change change = TimeChange(rig, [&rig](double start, Change &c) {
        rig.box.WriteFile(kOutput, "");
        const int status = rig.box.Run({kTool}, Options());
        c.run = Now() - start;
        // The one failure taken here: the control script gave up waiting for
        // the reload, which at tens of thousands of folders can outlast its
        // wait on a busy machine; the server still takes the change up.
        for (const sandbox::LogLine &line : rig.box.TakeLog()) {
            if (status == 0 || line.message.find("Fail to reload WebDAV") == std::string::npos) {
                Fail(rig, "the tool logged: " + line.message);
            }
        }
        c.tool_failed = status != 0;
    });
    if (rig.box.ReadFile(kAliasFile) != size.after) {
        Fail(rig, "the tool's alias file is not the expected one");
    }
    return change;
}

// The new folder added to `size`'s by the server's own work: the alias file
// gets the new line beforehand, and the server's configuration test and a
// graceful restart are timed until the server's error log says that it runs
// the new configuration and then a request without credentials is answered
// (run: the event the tool's run ends on, its reload's probe answered by the
// new configuration), and until the new folder answers (served).
Change OwnChange(Rig &rig, const Size &size)
{
    ServeBefore(rig, size);
    Replace(rig, kAliasFile, size.after);
    Change change = TimeChange(rig, [&rig](double start, Change &c) {
        c.test = RunChecked(rig, {kHttpd, "-f", kConf, "-t"}, "the configuration test");
        const long offset = FileSize(kErrorLog);
        SignalRestart(rig);
        while (!LoggedSince(offset, "resuming normal operations")) {
            if (Now() > start + kChangeSeconds) {
                Fail(rig, "the server did not come back from a graceful restart");
            }
            usleep(1000);
        }
        while (StatusWithoutCredentials("/") == 0) {
            if (Now() > start + kChangeSeconds) {
                Fail(rig, "the server's new configuration did not answer");
            }
            usleep(1000);
        }
        c.run = Now() - start;
    });
    return change;
}

int RoundsOf(long folders)
{
    return folders >= 40000 ? 3 : folders >= 10000 ? 5 : 9;
}

struct Figures {
    long folders = 0;
    std::vector<double> tool_run, tool_served, own_test, own_run, own_served, ratio, served_ratio,
        tests;
    long tool_failures = 0;  // runs of the tool that failed
    bench::ClientFigures tool_plain, tool_kept, own_plain, own_kept;  // summed; longest of all
};

void Add(bench::ClientFigures &sum, const bench::ClientFigures &one)
{
    sum.requests += one.requests;
    sum.failed += one.failed;
    sum.failed_status += one.failed_status;
    sum.failed_401 += one.failed_401;
    sum.failed_connection += one.failed_connection;
    sum.retried += one.retried;
    sum.longest = std::max(sum.longest, one.longest);
}

// Adds one round's pair of changes to `f`.
void Record(Figures &f, const Change &tool, const Change &own)
{
    f.tool_run.push_back(tool.run);
    f.tool_served.push_back(tool.served);
    f.own_test.push_back(own.test);
    f.tests.push_back(own.test);
    f.own_run.push_back(own.run);
    f.own_served.push_back(own.served);
    f.ratio.push_back(tool.run / own.run);
    f.served_ratio.push_back(tool.served / own.served);
    f.tool_failures += tool.tool_failed ? 1 : 0;
    Add(f.tool_plain, tool.plain);
    Add(f.tool_kept, tool.kept);
    Add(f.own_plain, own.plain);
    Add(f.own_kept, own.kept);
}

// Installs the build tree `build` as the package, lays out the folders' files
// and an empty registry, and starts the server through the control script.
void SetUp(Rig &rig, const std::string &build)
{
    RunChecked(rig, {CMAKE_COMMAND, "--install", build, "--prefix", kPackageRoot},
               "cmake --install");
    rig.box.WriteFile(std::string(kShares) + "/" + kOtherName + "/file.txt",
                      std::string(4096, 'x'));
    rig.box.WriteFile(std::string(kShares) + kLargeFile, std::string(kLargeBytes, 'x'));
    for (int i = 0; i < kListedFiles; ++i) {
        rig.box.WriteFile(std::string(kShares) + kListedFolder + "file-" + std::to_string(i), "");
    }
    rig.box.WriteFile(std::string(kShares) + "/" + kNewName + "/hello.txt", "Hello\n");
    rig.box.MakeDirs(std::string(kShares) + kSmallPutDir);
    rig.box.MakeDirs("/etc/kolv");
    rig.box.WriteFile(kRegistry, "");
    // Every request logs in, as the account that owns the folders.
    RunChecked(rig, {"/bin/sh", "-c",
                     "groupadd -g 2000 bench && useradd -M -d /nonexistent -u 2000 -g 2000 bench"
                     " && echo bench:" + std::string(kPassword) + " | chpasswd && chown -R bench:bench " +
                         std::string(kShares) + " && ln -sf " + kPackageRoot +
                         "/etc/pam.d/lintavo-webdav /etc/pam.d/lintavo-webdav"},
               "the benchmark's account");
    rig.box.TakeLog();  // what the account's tools logged is none of the tool's
    bench::SetCredentials(std::string(kAccount) + ":" + kPassword);
    rig.server_started = true;  // from here on, stopped on every way out
    RunChecked(rig, {kControlScript, "start"}, "the control script's start");
    rig.box.TakeLog();  // the first start makes the package's account, which useradd logs
}

// Starts `peer` in the sandbox and waits until it answers a logged-in GET
// over plain HTTP and TLS.
void StartPeer(Rig &rig, const bench::Peer &peer)
{
    RunChecked(rig, {"/bin/sh", "-c", peer.start}, peer.name.c_str());
    const double end = Now() + 30;
    while (true) {
        const int fd = bench::ConnectToServer(2);
        const bool plain = fd >= 0 && bench::Get(fd, kOtherFile, false).status == 200;
        if (fd >= 0) {
            close(fd);
        }
        if (plain && bench::TlsGet(kOtherFile, 2) == 200) {
            return;
        }
        if (Now() > end) {
            Fail(rig, peer.name + " did not answer within 30 s");
        }
        usleep(50000);
    }
}

// What logins cost: the server measured in rounds on the shipped
// configuration, on the baseline derived from it (login_cost.h) and as each
// peer server that this machine has (peer_servers.h), in an order that turns
// from round to round, the package's server started and stopped by the
// control script, serving a few folders; then the server runs the shipped
// configuration again.  Prints them and writes them to `csv_path` and
// `peers_csv_path`; whether the targets hold.
bool MeasureLogins(Rig &rig, const std::string &csv_path, const std::string &peers_csv_path)
{
    const std::string shipped = rig.box.ReadFile(kConf);
    std::string error;
    const std::string baseline = bench::WithoutLogins(shipped, kAccount, kAccount, &error);
    if (baseline.empty()) {
        Fail(rig, "the baseline's configuration: " + error);
    }
    const std::string upload(kLargeBytes, 'y');
    bench::LoginPlan plan;
    plan.small_path = kOtherFile;
    plan.large_path = kLargeFile;
    plan.upload_path = kUploadFile;
    plan.upload = &upload;
    plan.gets = kLoginGets;
    plan.transfers = kLoginTransfers;
    plan.listing_path = kListedFolder;
    plan.listings = kLoginListings;
    plan.plain_connections = kLoginPlainConnections;
    plan.tls_connections = kLoginTlsConnections;
    plan.password = kPassword;
    plan.cached_hash = bench::CachedHash(kPassword);
    plan.cached_checks = kLoginCachedChecks;
    plan.small_put_dir = kSmallPutDir;
    plan.small_puts = kLoginSmallPuts;
    plan.small_bytes = kSmallBytes;
    plan.clients = kLoginClients;
    plan.client_seconds = kLoginClientSeconds;
    plan.small_file = kSmallBody;
    plan.upload_file = kUploadBody;
    plan.scratch = kScratch;
    plan.tls_client_gets = kLoginTlsClientGets;
    rig.box.WriteFile(kSmallBody, std::string(kSmallBytes, 's'));
    rig.box.WriteFile(kUploadBody, upload);
    if (plan.cached_hash.empty()) {
        Fail(rig, "apr-util made no bcrypt hash");
    }
    const bench::PeerSetting setting = {kShares, kAccount, kPassword, kCertificate, kKey, kPeerDir};
    std::vector<std::string> missing;
    const std::vector<bench::Peer> peers = bench::Peers(setting, &missing);
    for (const std::string &left_out : missing) {
        std::fprintf(stderr, "served_benchmark: peer left out, not installed: %s\n",
                     left_out.c_str());
    }
    rig.box.MakeDirs(kPeerDir);
    for (const auto &[path, text] : bench::PeerFiles(setting)) {
        rig.box.WriteFile(path, text);
    }
    RunChecked(rig, {"/bin/sh", "-c", bench::PasswordFileCommand(setting)}, "the peers' files");

    // The baseline's, the shipped configuration's, then each peer's.
    const int servers = 2 + static_cast<int>(peers.size());
    std::vector<bench::LoginCost> cost(servers);
    Replace(rig, kAliasFile, MakeSize(10).before);
    StopServer(rig);
    for (int round = 0; round < kLoginRounds; ++round) {
        for (int k = 0; k < servers; ++k) {
            const int which = (round + k) % servers;
            const std::string name = which == 0   ? "baseline"
                                     : which == 1 ? "shipped"
                                                  : peers[which - 2].name;
            std::fprintf(stderr, "\rserved_benchmark: logins, round %d of %d, %s          ",
                         round + 1, kLoginRounds, name.c_str());
            if (which >= 2) {
                StartPeer(rig, peers[which - 2]);
                bench::MeasureServer(plan, cost[which]);
                bench::MeasureTls(plan, cost[which]);
                RunChecked(rig, {"/bin/sh", "-c", peers[which - 2].stop}, "a peer's stop");
                continue;
            }
            Replace(rig, kConf, which == 0 ? baseline : shipped);
            rig.server_started = true;
            RunChecked(rig, {kControlScript, "start"}, "the control script's start");
            bench::MeasureServer(plan, cost[which]);
            bench::MeasureTls(plan, cost[which]);
            StopServer(rig);
        }
    }
    std::fprintf(stderr, "\n");
    Replace(rig, kConf, shipped);
    rig.server_started = true;
    RunChecked(rig, {kControlScript, "start"}, "the control script's start");
    FILE *csv = std::fopen(csv_path.c_str(), "w");
    if (csv == nullptr) {
        Fail(rig, "open " + csv_path + ": " + std::strerror(errno));
    }
    bool holds = bench::ReportLoginCost(cost[0], cost[1], csv);
    std::fclose(csv);
    if (!peers.empty()) {
        csv = std::fopen(peers_csv_path.c_str(), "w");
        if (csv == nullptr) {
            Fail(rig, "open " + peers_csv_path + ": " + std::strerror(errno));
        }
        std::vector<std::string> names;
        for (const bench::Peer &peer : peers) {
            names.push_back(peer.name);
        }
        holds = bench::ReportAgainstPeers(cost[0], cost[1], names,
                                          std::vector<bench::LoginCost>(cost.begin() + 2,
                                                                        cost.end()),
                                          csv) &&
                holds;
        std::fclose(csv);
    }
    return holds;
}

// A CSV beside `csv_path`: NAME_`what`.csv for NAME.csv.
std::string CsvBeside(const std::string &csv_path, const std::string &what)
{
    const size_t dot = csv_path.rfind(".csv");
    return (dot != std::string::npos && dot + 4 == csv_path.size() ? csv_path.substr(0, dot)
                                                                    : csv_path) +
           "_" + what + ".csv";
}

// Rounds that take every size in `sizes` (ascending) in turn, each with a
// change by the tool and one by the server's own work, in an order that
// alternates from round to round so that neither always goes first; the
// figures of each size, in the order of `sizes`.
std::vector<Figures> MeasureRounds(Rig &rig, const std::vector<long> &sizes)
{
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
            if (round % 2 == 0) {
                const Change tool = ToolChange(rig, files[i]);
                Record(figures[i], tool, OwnChange(rig, files[i]));
            } else {
                const Change own = OwnChange(rig, files[i]);
                Record(figures[i], ToolChange(rig, files[i]), own);
            }
        }
    }
    std::fprintf(stderr, "\n");
    return figures;
}

// The configuration test alone, for the fit, at the sizes of kTestOnlySizes
// between the smallest and the largest of `sizes` (ascending); only their
// `folders` and `tests` are set.
std::vector<Figures> MeasureTestAlone(Rig &rig, const std::vector<long> &sizes)
{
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
            Replace(rig, kAliasFile, MakeSize(f.folders).after);
            f.tests.push_back(
                RunChecked(rig, {kHttpd, "-f", kConf, "-t"}, "the configuration test"));
        }
    }
    std::fprintf(stderr, "\n");
    return test_only;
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

// The test's time over the folders N, a + b N + c N^2 (test), and the new
// folder's serving time over the test's time, d + e test, through the tool
// (tool) and by the server's own work (own).
struct Fits {
    std::vector<double> test, tool, own;
    // Whether they mean anything: three sizes at least and a test that grows.
    bool valid = false;

    // The fitted time of a new folder served through the tool at `folders`.
    double ToolServed(long folders) const
    {
        const double n = static_cast<double>(folders);
        return tool[0] + tool[1] * (test[0] + test[1] * n + test[2] * n * n);
    }
};

// The fits of the medians of `rounds` (the sizes measured in rounds) and
// `all` (those and the sizes of the test alone).
Fits Fit(const std::vector<Figures> &rounds, const std::vector<Figures> &all)
{
    std::vector<std::vector<double>> by_folders;
    std::vector<double> test_times;
    for (const Figures &f : all) {
        const double n = static_cast<double>(f.folders);
        by_folders.push_back({1, n, n * n});
        test_times.push_back(Median(f.tests));
    }
    std::vector<std::vector<double>> by_test;
    std::vector<double> tool_served;
    std::vector<double> own_served;
    for (const Figures &f : rounds) {
        by_test.push_back({1, Median(f.tests)});
        tool_served.push_back(Median(f.tool_served));
        own_served.push_back(Median(f.own_served));
    }
    Fits fits;
    fits.test = LeastSquares(by_folders, test_times);
    fits.tool = LeastSquares(by_test, tool_served);
    fits.own = LeastSquares(by_test, own_served);
    fits.valid = by_folders.size() >= 3 && fits.test[2] > 0;
    return fits;
}

// The counter `name` of the TcpExt line of /proc/net/netstat, for the
// sandbox's own network: connection requests that a full listen queue
// dropped, which the client sends again after a second.  -1 when not found.
long TcpExtCounter(const sandbox::Sandbox &box, const std::string &name)
{
    const std::string text = box.ReadFile("/proc/net/netstat");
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

bool RatioHolds(const Figures &f)
{
    return Median(f.ratio) <= kRatioLimit;
}

// Whether the figures of a size measured in rounds hold every target.
bool Holds(const Figures &f)
{
    return (f.folders > kRatioUpTo || RatioHolds(f)) && f.tool_plain.failed == 0 &&
           f.own_plain.failed == 0 && f.tool_failures == 0;
}

// The table: a line for each size of `rounds`, then one for each of
// `test_only`.
void PrintTable(const std::vector<Figures> &rounds, const std::vector<Figures> &test_only)
{
    std::printf("%8s %6s %8s %8s %8s %8s %8s %6s %5s %6s  %-33s %-33s\n", "", "", "tool",
                "tool", "server", "server", "server", "", "", "served", "tool: other folder's GETs",
                "server: other folder's GETs");
    std::printf("%8s %6s %8s %8s %8s %8s %8s %6s %5s %6s  %-33s %-33s\n", "folders", "rounds",
                "run ms", "served", "test ms", "run ms", "served", "ratio", "held", "ratio",
                "new conn.   keep-alive", "new conn.   keep-alive");
    std::printf("%8s %6s %8s %8s %8s %8s %8s %6s %5s %6s  %-33s %-33s\n", "", "", "", "ms", "",
                "", "ms", "", "", "", "max ms fail max ms fail retry",
                "max ms fail max ms fail retry");
    for (const Figures &f : rounds) {
        const char *held = f.folders <= kRatioUpTo ? YesNo(RatioHolds(f)) : "-";
        std::printf("%8ld %6zu %8.1f %8.1f %8.1f %8.1f %8.1f %6.2f %5s %6.2f  %6.0f %4ld %6.0f "
                    "%4ld %5ld  %6.0f %4ld %6.0f %4ld %5ld\n",
                    f.folders, f.ratio.size(), Median(f.tool_run) * 1e3,
                    Median(f.tool_served) * 1e3, Median(f.own_test) * 1e3,
                    Median(f.own_run) * 1e3, Median(f.own_served) * 1e3, Median(f.ratio), held,
                    Median(f.served_ratio), f.tool_plain.longest * 1e3, f.tool_plain.failed,
                    f.tool_kept.longest * 1e3, f.tool_kept.failed, f.tool_kept.retried,
                    f.own_plain.longest * 1e3, f.own_plain.failed, f.own_kept.longest * 1e3,
                    f.own_kept.failed, f.own_kept.retried);
    }
    for (const Figures &f : test_only) {
        std::printf("%8ld %6zu %8s %8s %8.1f   (the configuration test alone)\n", f.folders,
                    f.tests.size(), "-", "-", Median(f.tests) * 1e3);
    }
}

// What the table's columns mean and what it leaves out: the failed runs of
// the tool, the requests, the listen queue's counters in `box`, the fits.
void PrintNotes(const sandbox::Sandbox &box, const std::vector<Figures> &rounds, const Fits &fits)
{
    for (const Figures &f : rounds) {
        if (f.tool_failures > 0) {
            std::printf("%8ld folders: %ld of %zu runs of the tool FAILED: the control script gave up\n"
                        "         waiting for the reload; the new folder was served all the same\n",
                        f.folders, f.tool_failures, f.ratio.size());
        }
    }
    bench::ClientFigures plain;
    bench::ClientFigures kept;
    for (const Figures &f : rounds) {
        Add(plain, f.tool_plain);
        Add(plain, f.own_plain);
        Add(kept, f.tool_kept);
        Add(kept, f.own_kept);
    }
    std::printf(
        "\ntool:    the tool's whole run (run), which ends once its reload's probe (a request\n"
        "         without credentials) is answered by the new configuration, and the first\n"
        "         200 of the new folder's file from the run's start (served), the new folder\n"
        "         asked for every ~1 ms with credentials (PAM checks them: the restart\n"
        "         empties the credential cache)\n"
        "server:  the server's own work for the same change: its configuration test (test)\n"
        "         and a graceful restart (SIGUSR1), until its error log says it runs the new\n"
        "         configuration and a request without credentials is answered (run), and\n"
        "         until the new folder answers (served)\n"
        "ratio:   the tool's run over the server's run, up to the same event, median of\n"
        "         each round's pair; target: at most %.2f up to %ld folders\n"
        "GETs:    a file of another folder fetched all along, one request a millisecond after\n"
        "         the last answer: the longest wait and the requests that got no 200 (fail),\n"
        "         summed over the rounds (%ld requests on new connections, %ld over kept\n"
        "         ones); target: none fails on a new connection\n"
        "         new connections: %ld failed, %ld with an error status (%ld of them 401),\n"
        "         %ld without a connection or a whole answer\n"
        "         kept connections: %ld failed, %ld with an error status (%ld of them 401),\n"
        "         %ld without a connection or a whole answer; %ld closed by the server\n"
        "         before any answer, as it ends an idle connection, and tried again on a\n"
        "         new connection, as clients do (retry: not failed unless that try failed)\n",
        kRatioLimit, kRatioUpTo, plain.requests, kept.requests, plain.failed,
        plain.failed_status, plain.failed_401, plain.failed_connection, kept.failed,
        kept.failed_status, kept.failed_401, kept.failed_connection, kept.retried);
    std::printf("served ratio: the new folder's first answer through the tool over that by the\n"
                "         server's own work, each with one PAM check, median of each round's\n"
                "         pair (not judged)\n");
    std::printf("spread:  the rounds' lowest and highest ratio, and served ratio");
    for (const Figures &f : rounds) {
        std::printf("\n         %6ld folders: ratio %.2f to %.2f, served ratio %.2f to %.2f", f.folders,
                    *std::min_element(f.ratio.begin(), f.ratio.end()),
                    *std::max_element(f.ratio.begin(), f.ratio.end()),
                    *std::min_element(f.served_ratio.begin(), f.served_ratio.end()),
                    *std::max_element(f.served_ratio.begin(), f.served_ratio.end()));
    }
    std::printf("\n");
    std::printf("listen:  %ld connection requests dropped by a full listen queue (ListenDrops),\n"
                "         %ld overflows (ListenOverflows); a dropped one is sent again after 1 s\n",
                TcpExtCounter(box, "ListenDrops"), TcpExtCounter(box, "ListenOverflows"));
    if (!fits.valid) {
        std::printf("fit:     - (too few sizes for a fit)\n");
    } else {
        std::printf("fit:     configuration test %.3g + %.3g N + %.3g N^2 s (N folders);\n"
                    "         new folder served through the tool %.3g + %.3g x test s, by the\n"
                    "         server's own work %.3g + %.3g x test s\n",
                    fits.test[0], fits.test[1], fits.test[2], fits.tool[0], fits.tool[1],
                    fits.own[0], fits.own[1]);
        std::printf("ceiling: a new folder serves through the tool within 2 s up to about %ld\n"
                    "         folders, within 10 s up to about %ld (by the server's own work: %ld\n"
                    "         and %ld)\n",
                    LargestWithin(2, fits.test, fits.tool), LargestWithin(10, fits.test, fits.tool),
                    LargestWithin(2, fits.test, fits.own), LargestWithin(10, fits.test, fits.own));
    }
}

// Writes a row for each size of `rows` to `csv_path`, in order of size; the
// sizes of the test alone have no figures but the test's.
void WriteCsv(Rig &rig, const std::string &csv_path, std::vector<Figures> rows, const Fits &fits)
{
    FILE *csv = std::fopen(csv_path.c_str(), "w");
    if (csv == nullptr) {
        Fail(rig, "open " + csv_path + ": " + std::strerror(errno));
    }
    std::fprintf(csv,
                 "folders,rounds,tool_run_seconds,tool_served_seconds,server_test_seconds,"
                 "server_served_seconds,ratio,config_test_seconds,fitted_tool_served_seconds,"
                 "tool_plain_longest_seconds,tool_plain_failed,tool_kept_longest_seconds,"
                 "tool_kept_failed,server_plain_longest_seconds,server_plain_failed,"
                 "server_kept_longest_seconds,server_kept_failed,served_ratio,tool_kept_retried,"
                 "server_kept_retried,server_run_seconds\n");
    std::sort(rows.begin(), rows.end(),
              [](const Figures &a, const Figures &b) { return a.folders < b.folders; });
    for (const Figures &f : rows) {
        if (f.ratio.empty()) {
            std::fprintf(csv, "%ld,0,-,-,-,-,-,%.6f,%.6f,-,-,-,-,-,-,-,-,-,-,-,-\n", f.folders,
                         Median(f.tests), fits.ToolServed(f.folders));
            continue;
        }
        std::fprintf(csv,
                     "%ld,%zu,%.6f,%.6f,%.6f,%.6f,%.4f,%.6f,%.6f,%.6f,%ld,%.6f,%ld,%.6f,%ld,%.6f,"
                     "%ld,%.4f,%ld,%ld,%.6f\n",
                     f.folders, f.ratio.size(), Median(f.tool_run), Median(f.tool_served),
                     Median(f.own_test), Median(f.own_served), Median(f.ratio), Median(f.tests),
                     fits.ToolServed(f.folders), f.tool_plain.longest, f.tool_plain.failed,
                     f.tool_kept.longest, f.tool_kept.failed, f.own_plain.longest,
                     f.own_plain.failed, f.own_kept.longest, f.own_kept.failed,
                     Median(f.served_ratio), f.tool_kept.retried, f.own_kept.retried,
                     Median(f.own_run));
    }
    std::fclose(csv);
}

// Everything measured in `rig`'s sandbox at `sizes` (ascending), with the
// package built in `build`, and the figures printed and written to
// `csv_path`; the exit status: 0 when every target holds, 1 when one is
// missed.
int Measure(Rig &rig, const std::string &build, const std::string &csv_path,
            const std::vector<long> &sizes)
{
    SetUp(rig, build);
    const bool logins_hold = MeasureLogins(rig, CsvBeside(csv_path, "logins"), CsvBeside(csv_path, "peers"));
    const std::vector<Figures> rounds = MeasureRounds(rig, sizes);
    const std::vector<Figures> test_only = MeasureTestAlone(rig, sizes);
    StopServer(rig);

    std::vector<Figures> all = rounds;
    all.insert(all.end(), test_only.begin(), test_only.end());
    const Fits fits = Fit(rounds, all);
    PrintTable(rounds, test_only);
    PrintNotes(rig.box, rounds, fits);
    WriteCsv(rig, csv_path, all, fits);
    const bool all_hold = logins_hold && std::all_of(rounds.begin(), rounds.end(), Holds);
    std::printf("targets: %s\n", all_hold ? "all hold" : "MISSED");
    return all_hold ? 0 : 1;
}

}  // namespace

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
    Rig rig{box};
    // The measurements run in a child among the sandbox's processes: it may
    // start the clients' threads (a process whose new children go into another
    // pid namespace may not) and sees the server's pid as the pid file gives
    // it.  Whatever becomes of the child, nothing it started outlives the
    // sandbox.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        Fail(rig, std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        std::exit(Measure(rig, build, csv_path, sizes));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            Fail(rig, std::string("wait: ") + std::strerror(errno));
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
