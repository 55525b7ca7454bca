// A run's exit status 0 is a promise to every client at once: from the moment
// the tool exits, a request on a new connection gets the folders of the new
// alias file, and none of the old.  The requests are made in-process the
// instant the run has exited, while other clients keep the server busy,
// since a request started a few milliseconds later would hide the fault.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "package_server.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace e2e {
namespace {


// The rounds of the truth test, in kInstances sandboxes side by side.
constexpr int kRounds = 300;
constexpr int kInstances = 3;
static_assert(kRounds % kInstances == 0, "the rounds share out evenly");
constexpr int kFolders = 10;  // registered at any time
constexpr int kRequestTimeoutSeconds = 30;
constexpr const char kReport[] = "/run/sandbox/truth.report";

std::string FolderName(int i)
{
    return "folder" + std::to_string(i);
}

// Makes folder `name` with a file that holds its name.
void MakeFolder(sandbox::Sandbox &box, const std::string &name)
{
    box.WriteFile(kShares + name + "/file", name);
}

// The registry of folders first..last.
std::string Registry(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i) {
        text += FolderName(i) + "\t" + kShares + FolderName(i) + "\n";
    }
    return text;
}

// Starts the tool as a child of this process; its pid.
pid_t StartTool()
{
    const std::vector<std::string> command = test_support::TargetCommand({kTool});
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &arg : command) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char *env[] = {path, nullptr};
        execve(argv[0], argv.data(), env);
        _exit(127);
    }
    return pid;
}

// Runs the tool as a child of this process and gives its exit status.
int RunTool()
{
    const pid_t pid = StartTool();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 256;
}

// The folder "inbox", the tests' account's own, where clients upload.
std::string Inbox()
{
    return std::string(kShares) + "inbox";
}

class ReloadTruthTest : public PackageServerTest {
protected:
    // Starts the server with the inbox served, registered and taken up by a
    // run of the tool.
    void ServeInbox()
    {
        MakeFolder(*box_, "inbox");
        ASSERT_EQ(chown(Inbox().c_str(), kClientUid, kClientUid), 0);
        box_->WriteFile(tool_test::kRegistry, "inbox\t" + Inbox() + "\n");
        ExpectControl({"start"}, true);
        ASSERT_EQ(RunTool(), 0);
    }
};

// A GET of `path` on a new connection, answered within `seconds`.
bench::Answer GetAtOnce(const std::string &path, int seconds = kRequestTimeoutSeconds)
{
    const int fd = bench::ConnectToServer(seconds);
    if (fd < 0) {
        return {};
    }
    bench::Answer answer = bench::Get(fd, path, false);
    close(fd);
    return answer;
}

// Clients that fetch the steady folder every millisecond until killed, on new
// connections or on one kept connection, for at most `seconds`.
pid_t StartBusyClient(bool keep_alive, int seconds)
{
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const time_t end = time(nullptr) + seconds;
    int fd = -1;
    while (time(nullptr) < end) {
        if (fd < 0) {
            fd = bench::ConnectToServer(kRequestTimeoutSeconds);
        }
        if (fd >= 0 && (bench::Get(fd, "/steady/file", keep_alive).closes || !keep_alive)) {
            close(fd);
            fd = -1;
        }
        usleep(1000);
    }
    _exit(0);
}

// Writes `line` to the report that the test reads once the rounds are done.
void Report(const std::string &line)
{
    const int fd = open(kReport, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const std::string text = line + "\n";
        (void)!write(fd, text.data(), text.size());
        close(fd);
    }
}

// Each round registers one more folder and drops the oldest, so that ten are
// registered, runs the tool, and at once asks for the new folder, which must
// answer with its file, and for the dropped one, which must be gone.  The
// rounds are shared among kInstances sandboxes, each a test of its own, so
// that they run side by side.
class ReloadTruthRoundsTest : public ReloadTruthTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReloadTruthRoundsTest, AFolderAnswersTheMomentTheRunExits)
{
    const int rounds_here = kRounds / kInstances;
    MakeFolder(*box_, "steady");
    for (int i = 0; i < kFolders + rounds_here; ++i) {
        MakeFolder(*box_, FolderName(i));
    }
    box_->WriteFile(tool_test::kRegistry, "steady\t" + std::string(kShares) + "steady\n" +
                                              Registry(0, kFolders - 2));
    ExpectControl({"start"}, true);
    ASSERT_EQ(box_->Run(test_support::TargetCommand({kTool})), 0);

    // The rounds run in a child among the sandbox's processes, which may
    // connect to the server the moment the tool has exited.
    const pid_t rounds = fork();
    ASSERT_GE(rounds, 0);
    if (rounds == 0) {
        std::vector<pid_t> clients;
        for (const bool keep_alive : {false, false, true}) {
            clients.push_back(StartBusyClient(keep_alive, 600));
        }
        int failures = 0;
        for (int round = 0; round < rounds_here; ++round) {
            const int first = round;
            const int last = round + kFolders - 1;
            box_->WriteFile(tool_test::kRegistry,
                            "steady\t" + std::string(kShares) + "steady\n" + Registry(first, last));
            const int status = RunTool();
            if (status != 0) {
                Report("round " + std::to_string(round) + ": the run exited " +
                       std::to_string(status));
                ++failures;
                continue;
            }
            const bench::Answer added = GetAtOnce("/" + FolderName(last) + "/file");
            const bench::Answer dropped = GetAtOnce("/" + FolderName(first - 1) + "/file");
            if (added.status != 200 || added.body != FolderName(last) ||
                (first > 0 && dropped.status != 404)) {
                Report("round " + std::to_string(round) + ": the added folder answered " +
                       std::to_string(added.status) + " \"" + added.body.substr(0, 40) +
                       "\", the dropped one " + std::to_string(dropped.status));
                ++failures;
            }
        }
        for (const pid_t client : clients) {
            kill(client, SIGKILL);
            waitpid(client, nullptr, 0);
        }
        _exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(rounds, &status, 0), rounds);
    const std::string report = box_->Exists(kReport) ? box_->ReadFile(kReport) : "";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report.substr(0, 2000);
    EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(Sandboxes, ReloadTruthRoundsTest, ::testing::Range(0, kInstances));

// More clients than the server has workers, each sending its request a
// little at a time, from the loopback.  Of those slow with their headers the
// server keeps the few it took before they were slow, ends the others at once
// and the loopback's new connections while those stand, and cuts them off
// after 10 to 20 s, which makes room for the new configuration's workers: the
// run exits 0 and the new folder answers at once.  Logged-in clients that
// send a body hold every worker of the old configuration: one that sends it
// at more than 500 bytes a second may go on, as a large upload on a slow
// link does; prefork counts its worker against the bound of the new
// configuration's too, so no new worker starts and the run fails rather than
// say the folder is served.  The
// reload waits 120 s for the new configuration before it fails; here the
// installed script's bound is 40 s, still past the 20 s in which slow
// headers are cut off, so that the failing case does not wait two minutes.
// Each kind of slow client has a sandbox of its own, side by side.
struct SlowClients {
    const char *what;
    std::string start;  // what each client sends first
    std::string more;   // and every five seconds from then on
    bool cut_off;       // whether the server closes them
    const char *report; // what the run and a request right after it gave
};

const SlowClients kSlowKinds[] = {
    {"headers, a line every 5 s", "GET /old/file HTTP/1.1\r\n", "X-Slow: 1\r\n", true,
     "exit 0, then 200 new\n"},
    // As the tests' account (client:client-secret), so that the upload is taken.
    {"a body, 600 bytes a second",
     "PUT /old/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
     "Authorization: Basic Y2xpZW50OmNsaWVudC1zZWNyZXQ=\r\nContent-Length: 100000000\r\n\r\n",
     std::string(3000, 'x'), false, "exit 255, then 0 \n"},
};

class SlowClientsTest : public ReloadTruthTest, public ::testing::WithParamInterface<int> {};

TEST_P(SlowClientsTest, HoldingEveryWorkerCannotMakeARunLie)
{
    constexpr int kSlowClients = 420;  // the server has 400 workers
    const SlowClients &c = kSlowKinds[GetParam()];
    SCOPED_TRACE(c.what);
    ASSERT_EQ(server_->Shell(std::string("sed -i 's/^load_seconds=120 /load_seconds=40 /' ") +
                             tool_test::kControlScript + " && grep -q '^load_seconds=40 ' " +
                             tool_test::kControlScript),
              0)
        << server_->ShellOutput();
    constexpr const char kClosed[] = "/run/sandbox/slow.closed";
    MakeFolder(*box_, "old");
    MakeFolder(*box_, "new");
    ASSERT_EQ(chown((std::string(kShares) + "old").c_str(), kClientUid, kClientUid), 0);
    box_->WriteFile(tool_test::kRegistry, "old\t" + std::string(kShares) + "old\n");
    ExpectControl({"start"}, true);
    ASSERT_EQ(box_->Run(test_support::TargetCommand({kTool})), 0);

    // The clients write how many of them the server has closed, each round.
    const pid_t slow = fork();
    ASSERT_GE(slow, 0);
    if (slow == 0) {
        // Each sends its start at once, as a client does: a network's
        // connections that wait a second for their first request are few
        // that the server keeps.
        std::vector<int> connections;
        for (int i = 0; i < kSlowClients; ++i) {
            const int fd = bench::ConnectToServer(kRequestTimeoutSeconds);
            if (fd >= 0) {
                connections.push_back(fd);
                send(fd, c.start.data(), c.start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        std::vector<bool> ended(connections.size(), false);
        for (int round = 0; round < 60; ++round) {  // five minutes at most
            for (size_t i = 0; i < connections.size(); ++i) {
                char byte = 0;
                // An answer (the server's 408) or the end of the stream.
                ended[i] = ended[i] ||
                           send(connections[i], c.more.data(), c.more.size(),
                                MSG_NOSIGNAL | MSG_DONTWAIT) < 0 ||
                           recv(connections[i], &byte, 1, MSG_DONTWAIT) >= 0;
            }
            box_->WriteFile(kClosed,
                            std::to_string(std::count(ended.begin(), ended.end(), true)));
            sleep(5);
        }
        _exit(0);
    }
    // A request on a new connection gets no answer: every worker is taken, or
    // its network's slow connections are as many as the server keeps.
    ASSERT_TRUE(WaitFor([&] {
        const int fd = bench::ConnectToServer(1);
        const bool answered = fd >= 0 && bench::Get(fd, "/old/file", false).status != 0;
        close(fd);
        return !answered;
    }));

    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        box_->WriteFile(tool_test::kRegistry, "new\t" + std::string(kShares) + "new\n");
        const int status = RunTool();
        // The run has exited: the new folder answers at once, or not at all.
        const bench::Answer added = GetAtOnce("/new/file", 5);
        Report("exit " + std::to_string(status) + ", then " + std::to_string(added.status) +
               " " + added.body);
        _exit(0);
    }
    ASSERT_EQ(waitpid(run, nullptr, 0), run);
    EXPECT_EQ(box_->ReadFile(kReport), c.report);
    if (c.cut_off) {
        EXPECT_TRUE(WaitFor([&] {
            return box_->Exists(kClosed) &&
                   box_->ReadFile(kClosed) == std::to_string(kSlowClients);
        }, 60));
    }
    kill(slow, SIGKILL);
    waitpid(slow, nullptr, 0);
    ExpectControl({"stop"}, true);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlowClientsTest, ::testing::Range(0, 2));

// A client that keeps its connections in a pool and does not try a request
// again, Python's requests.Session, carries on across runs, over plain HTTP
// and TLS, with uploads and downloads: every request after each run is
// answered, the upload whole.
TEST_F(ReloadTruthTest, AKeptSessionCarriesOnAcrossRuns)
{
    constexpr const char kScript[] = "/run/sandbox/session.py";
    box_->WriteFile(kScript, R"(import subprocess, sys
import requests
tool, cert = sys.argv[1:-1], sys.argv[-1]
for name, base in (("plain", "http://127.0.0.1:8880"), ("TLS", "https://127.0.0.1:8443")):
    session = requests.Session()
    session.auth = ("client", "client-secret")
    answered = 0
    for run in range(10):
        url = "%s/inbox/%s%d" % (base, name, run)
        body = bytes([run]) * 100000
        before = session.put(url, data=b"before", verify=cert)
        if before.status_code != 201:
            print(name, "run", run, "before", before.status_code)
        if subprocess.run(tool).returncode != 0:
            print(name, "run", run, "failed")
        try:
            put = session.put(url, data=body, verify=cert)
            get = session.get(url, verify=cert)
            whole = put.status_code == 204 and get.status_code == 200 and get.content == body
            answered += whole
            if not whole:
                print(name, "run", run, put.status_code, get.status_code, len(get.content))
        except requests.RequestException as error:
            print(name, "run", run, type(error).__name__)
    print(name, answered, "of 10 answered")
)");
    ASSERT_NO_FATAL_FAILURE(ServeInbox());
    std::string command = "/usr/bin/python3 " + std::string(kScript);
    for (const std::string &arg : test_support::TargetCommand({kTool})) {
        command += " " + arg;
    }
    ASSERT_EQ(server_->Shell(command + " " + kCert), 0) << server_->ShellOutput();
    EXPECT_EQ(server_->ShellOutput(), "plain 10 of 10 answered\nTLS 10 of 10 answered\n");
}

// Clients busy across runs of the tool, driven as the benchmark of runs
// under load drives them (bench/reload_under_load.py; a shorter round: 100
// clients, 10 runs, downloads of 50 MB): no run lies, every request with
// the right password is answered as the folders are served (never 401, never
// without an answer), every download is whole and every answer has its line
// in the access log.
TEST_F(ReloadTruthTest, BusyClientsMeetNothingOfTheRuns)
{
    constexpr const char kScript[] = "/run/sandbox/reload_under_load.py";
    std::ifstream source(SOURCE_DIR "/bench/reload_under_load.py");
    std::ostringstream script;
    script << source.rdbuf();
    ASSERT_FALSE(script.str().empty());
    box_->WriteFile(kScript, script.str(), 0755);
    box_->WriteFile(tool_test::kRegistry, "");  // the script writes it for each run
    ExpectControl({"start"}, true);
    std::string command = "DOWNLOAD_MB=50 /usr/bin/python3 " + std::string(kScript);
    for (const std::string &arg : test_support::TargetCommand({kTool})) {
        command += " " + arg;
    }
    EXPECT_EQ(server_->Shell(command + " 100 10"), 0) << server_->ShellOutput();
}

// Every kind of request that a kept connection sends first after a reload is
// answered as the new configuration answers it, over plain HTTP and TLS: a
// MOVE and a COPY to a destination named with the client's own scheme and
// address, a listing, an upload, a wrong password (the same 401 with one
// login prompt), for a folder and for the server's own listing at "/" too,
// a request already handed on three times (reloads one after another);
// and the server then closes the connection.  A fifth hand-on is refused.
TEST_F(ReloadTruthTest, EveryKindOfRequestOnAKeptConnectionIsAnsweredAfterAReload)
{
    constexpr const char kScript[] = "/run/sandbox/kept.py";
    box_->WriteFile(kScript, R"(import base64, http.client, ssl, subprocess, sys
control, cert = sys.argv[1], sys.argv[2]
def login(password):
    return "Basic " + base64.b64encode(("client:" + password).encode()).decode()
for scheme, port in (("http", 8880), ("https", 8443)):
    cases = (
        ("MOVE", "/inbox/%s-moved" % scheme,
         {"Destination": "%s://127.0.0.1:%d/inbox/%s-moved%%20to" % (scheme, port, scheme)}, b""),
        ("COPY", "/inbox/%s-copied" % scheme,
         {"Destination": "%s://127.0.0.1:%d/inbox/%s%%23copy" % (scheme, port, scheme)}, b""),
        ("PROPFIND", "/inbox/", {"Depth": "1"}, b""),
        ("PUT", "/inbox/%s-uploaded" % scheme, {}, b"u" * 1000000),
        ("GET", "/inbox/file", {"Authorization": login("wrong")}, b""),
        ("PROPFIND", "/", {"Depth": "1", "Authorization": login("wrong")}, b""),
        ("GET", "/", {"Authorization": login("wrong")}, b""),
        ("GET", "/inbox/a%3Fb?query=1&more", {}, b""),
        # As if handed on by configurations replaced one after another: on
        # again, but not a fifth time.
        ("GET", "/inbox/file", {"X-Lintavo-Replaced": "1, 1, 1"}, b""),
        ("GET", "/inbox/file", {"X-Lintavo-Replaced": "1, 1, 1, 1"}, b""),
    )
    for method, path, headers, body in cases:
        if scheme == "http":
            connection = http.client.HTTPConnection("127.0.0.1", port)
        else:
            connection = http.client.HTTPSConnection("127.0.0.1", port, context=ssl.create_default_context(cafile=cert))
        connection.request("GET", "/inbox/file", headers={"Authorization": login("client-secret")})
        connection.getresponse().read()
        subprocess.run([control, "reload"], check=True)
        headers.setdefault("Authorization", login("client-secret"))
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            text = response.read()
            print(scheme, method, response.status, response.getheader("Connection"),
                  len(response.headers.get_all("WWW-Authenticate") or []),
                  "listed" if b"/inbox/file</D:href>" in text else "")
        except (http.client.HTTPException, OSError) as error:
            print(scheme, method, type(error).__name__)
        connection.close()
)");
    ASSERT_NO_FATAL_FAILURE(ServeInbox());
    const std::string inbox = Inbox();
    box_->WriteFile(inbox + "/a?b", "a question", 0644);
    std::string expected;
    for (const std::string scheme : {"http", "https"}) {
        for (const std::string name : {"-moved", "-copied"}) {
            box_->WriteFile(inbox + "/" + scheme + name, scheme + name, 0664);
            ASSERT_EQ(chown((inbox + "/" + scheme + name).c_str(), kClientUid, kClientUid), 0);
        }
        expected += scheme + " MOVE 201 close 0 \n" + scheme + " COPY 201 close 0 \n" + scheme +
                    " PROPFIND 207 close 0 listed\n" + scheme + " PUT 201 close 0 \n" + scheme +
                    " GET 401 close 1 \n" + scheme + " PROPFIND 401 close 1 \n" + scheme +
                    " GET 401 close 1 \n" + scheme + " GET 200 close 0 \n" + scheme +
                    " GET 200 close 0 \n" + scheme + " GET RemoteDisconnected\n";
    }
    ASSERT_EQ(server_->Shell("/usr/bin/python3 " + std::string(kScript) + " " +
                             tool_test::kControlScript + " " + kCert),
              0)
        << server_->ShellOutput();
    EXPECT_EQ(server_->ShellOutput(), expected);
    for (const std::string scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(box_->ReadFile(inbox + "/" + scheme + "-moved to"), scheme + "-moved");
        EXPECT_FALSE(box_->Exists(inbox + "/" + scheme + "-moved"));
        EXPECT_EQ(box_->ReadFile(inbox + "/" + scheme + "#copy"), scheme + "-copied");
        EXPECT_EQ(box_->ReadFile(inbox + "/" + scheme + "-uploaded"), std::string(1000000, 'u'));
    }
}

// Clients busy on kept connections across reloads, with the right password:
// every request is answered as the configuration serves it (200, never a
// refusal), and each has its line in the access log.
TEST_F(ReloadTruthTest, BusyKeptClientsAreAnsweredAndLoggedAcrossReloads)
{
    constexpr int kClients = 10;
    constexpr int kRequests = 300;  // each, on one kept connection where the server keeps it
    constexpr int kReloads = 5;
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    std::string script = "cd /run/sandbox && for c in $(seq " + std::to_string(kClients) +
                         "); do for i in $(seq " + std::to_string(kRequests) +
                         "); do printf 'url = \"http://127.0.0.1:8880/docs/file?c=%s&i=%s\"\\n"
                         "output = /dev/null\\nwrite-out = \"%%{http_code}\\\\n\"\\n' $c $i; "
                         "done > busy$c.curl; (curl --silent --user " + kClientName + ":" +
                         kClientPassword + " --config busy$c.curl > busy$c.out 2>&1) & done; "
                         "for r in $(seq " + std::to_string(kReloads) + "); do sleep 0.3; " +
                         tool_test::kControlScript + " reload || echo reload failed; done; "
                         "wait; cat busy*.out | sort | uniq -c";
    ASSERT_EQ(server_->Shell(script), 0) << server_->ShellOutput();
    EXPECT_EQ(server_->ShellOutput(), "   " + std::to_string(kClients * kRequests) + " 200\n");
    ExpectControl({"stop"}, true);
    // A request handed on by a process of the old configuration has a line
    // from each.
    ASSERT_EQ(server_->Shell(std::string("cat ") + kTarget + "/var/log/httpd-access.log* | "
                             "grep -o ' " + kClientName + " .*\"GET /docs/file?c=[0-9]*&i=[0-9]* "
                             "HTTP/1.1\" 200 ' | grep -o 'c=[0-9]*&i=[0-9]*' | sort -u | wc -l"),
              0);
    EXPECT_EQ(server_->ShellOutput(), std::to_string(kClients * kRequests) + "\n");
}

// A run killed while its reload waits for the server leaves that reload
// going; the next run's reload waits for it to end, so what is served once
// the next run exits 0 is what the registry holds then, and nothing the
// killed run wrote.
TEST_F(ReloadTruthTest, ARunKilledDuringItsReloadLeavesTheLastWordToTheNext)
{
    for (const char *name : {"old", "killed", "next"}) {
        MakeFolder(*box_, name);
    }
    const auto registry = [&](const std::string &name) {
        box_->WriteFile(tool_test::kRegistry, name + "\t" + kShares + name + "\n");
    };
    registry("old");
    ExpectControl({"start"}, true);
    ASSERT_EQ(RunTool(), 0);
    const std::string main = server_->PidFileText();
    // The server's main process is stopped, so that the killed run's reload
    // waits for it; it has the restart signal pending once asked.
    const StoppedUntilTheEnd stopped(*server_, main);
    registry("killed");
    const pid_t killed = StartTool();
    ASSERT_GT(killed, 0);
    const bool asked = WaitFor([&] { return server_->SignalPending(main, SIGUSR1); });
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    ASSERT_TRUE(asked);

    registry("next");
    const pid_t next = StartTool();
    ASSERT_GT(next, 0);
    sleep(1);
    ASSERT_TRUE(stopped.GoOn());
    int status = 0;
    ASSERT_EQ(waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const bench::Answer served = GetAtOnce("/next/file");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "next");
    EXPECT_EQ(GetAtOnce("/killed/file").status, 404);
    EXPECT_EQ(GetAtOnce("/old/file").status, 404);
}

// Connections that a process of the old configuration took before a reload
// are answered by the new one: one kept connection asks again after the
// reload, one was made before it and sends its first request after it.  Each
// first request after the reload gets the new configuration's answer, with
// the right password, and the server then closes that connection; the
// requests after it go on new connections.
TEST_F(ReloadTruthTest, ConnectionsMadeBeforeAReloadGetTheNewConfigurationsAnswer)
{
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    box_->WriteFile(std::string(kShares) + "news/file", "news");
    const int kept = bench::ConnectToServer(kRequestTimeoutSeconds);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(bench::Get(kept, "/docs/file", true).status, 200);
    const int waiting = bench::ConnectToServer(kRequestTimeoutSeconds);
    ASSERT_GE(waiting, 0);
    // The waiting connection is taken by a worker before the reload.
    usleep(200000);
    box_->WriteFile(tool_test::kAliasFile, "Alias \"/news\" \"" + std::string(kShares) + "news\"\n\n");
    ExpectControl({"reload"}, true);
    for (const int fd : {kept, waiting}) {
        SCOPED_TRACE(fd == kept ? "the kept connection" : "the connection made before");
        const bench::Answer first = bench::Get(fd, "/news/file", true);
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(first.body, "news");
        // A process of the old configuration served the kept one.
        EXPECT_TRUE(first.closes || fd == waiting);
        close(fd);
        for (const std::string folder : {"docs", "news"}) {
            EXPECT_EQ(GetAtOnce("/" + folder + "/file").status, folder == "news" ? 200 : 404);
        }
    }
    // Once those connections have ended, only the new configuration's map
    // program is left: the one the server started and the child that answers.
    // (By its command line: under an emulator the executable is the emulator.)
    const std::string maps = std::string("n=0; for p in /proc/[0-9]*; do "
                                         "grep -qzx '") +
                             kTarget + "/bin/kolvlintavo_login_name\\(\\.target\\)\\?' "
                                       "$p/cmdline 2>/dev/null && n=$((n+1)); done; "
                                       "echo $n; [ $n -eq 2 ]";
    EXPECT_TRUE(WaitFor([&] { return server_->Shell(maps) == 0; })) << server_->ShellOutput();
}

}  // namespace
}  // namespace e2e
