// The server's logs stay within their bound whatever clients send: each is
// written to two files of up to 8 MiB in turn.  A client whose requests each
// make the server log lines of kilobytes (a PUT below a directory that does
// not exist, with a long name; a login with a long name) would otherwise
// fill the disk.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "package_server.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace e2e {
namespace {

using ServerLogsTest = PackageServerTest;

constexpr off_t kLogFileBytes = 8 << 20;
// The logger looks at a file's size before it writes what it read at once,
// up to 64 KiB.
constexpr off_t kLogFileSlack = 64 << 10;
constexpr int kFloodRequests = 5000;  // about 40 MiB of error lines

off_t SizeOf(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A flood of requests that each make the server log long lines.
struct Flood {
    const char *what;
    const char *method;
    std::string path;
    std::string credentials;  // the Basic credentials of each request
    int status;               // what each request gets
    const char *logged;       // what the error log says of each
};

void PrintTo(const Flood &flood, std::ostream *os)
{
    *os << flood.what;
}

// A URL path below a folder that does not exist, as long as a name the
// server opens may be (4064).
std::string LongMissingPath()
{
    std::string path = "/docs/missing";
    while (path.size() < 3800) {
        path += "/" + std::string(200, 'x');
    }
    return path;
}

const Flood kFloods[] = {
    // Two lines of 4 KB each: the PUT and the path it could not make.
    {"PutsBelowAMissingDirectory", "PUT", LongMissingPath(),
     std::string(kClientName) + ":" + kClientPassword, 409, "Unable to PUT new contents"},
    // The refusal names the account the credentials give, 6000 bytes (what
    // fits in a header line of 8190), and the access log the path.
    {"LoginsWithLongNames", "GET", LongMissingPath(),
     std::string(6000, 'n') + ":Flood-Pw-2d7e", 401, "login refused"},
};

class ServerLogsFloodTest : public PackageServerTest,
                            public ::testing::WithParamInterface<Flood> {};

TEST_P(ServerLogsFloodTest, ClientsCannotGrowTheLogsBeyondTheirBound)
{
    const Flood &flood_case = GetParam();
    ServeOnly("docs");
    ASSERT_EQ(chown((std::string(kShares) + "docs").c_str(), kClientUid, kClientUid), 0);
    ExpectControl({"start"}, true);

    // The flood comes from a child among the sandbox's processes, over kept
    // connections.
    const pid_t flood = fork();
    ASSERT_GE(flood, 0);
    if (flood == 0) {
        bench::SetCredentials(flood_case.credentials);
        int fd = -1;
        int answered = 0;
        for (int i = 0; i < kFloodRequests; ++i) {
            if (fd < 0) {
                fd = bench::ConnectToServer(30);
            }
            const bench::Answer answer = bench::Send(fd, flood_case.method, flood_case.path, true);
            answered += answer.status == flood_case.status;
            if (answer.closes || answer.status == 0) {
                close(fd);
                fd = -1;
            }
        }
        _exit(answered == kFloodRequests ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(flood, &status, 0), flood);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "not every request got its " << flood_case.status;

    const std::string logs = std::string(kTarget) + "/var/log/";
    ASSERT_EQ(server_->Shell("ls " + logs), 0);
    EXPECT_EQ(server_->ShellOutput(),
              "httpd-access.log\nhttpd-access.log.1\nhttpd-error.log\nhttpd-error.log.1\n"
              "httpd-login-failures.log\nhttpd-login-failures.log.1\n");
    for (const char *name : {"httpd-error.log", "httpd-error.log.1", "httpd-access.log",
                             "httpd-access.log.1"}) {
        SCOPED_TRACE(name);
        const off_t size = SizeOf(logs + name);
        EXPECT_LE(size, kLogFileBytes + kLogFileSlack);
        // Both files of each log have taken their turn: the flood was logged.
        EXPECT_GE(size, 1 << 20);
    }
    ASSERT_EQ(server_->Shell("tail -c 20000 " + logs + "httpd-error.log " + logs +
                             "httpd-error.log.1 | grep -c '" + flood_case.logged + "'"),
              0);

    // A run after the flood takes up its folders as ever.
    ServeOnly("other");
    box_->WriteFile(tool_test::kRegistry, "new\t" + std::string(kShares) + "other\n");
    EXPECT_EQ(box_->Run(test_support::TargetCommand({kTool})), 0);
    EXPECT_EQ(server_->Request("GET", "/new/file").body, "other");
}

INSTANTIATE_TEST_SUITE_P(Floods, ServerLogsFloodTest, ::testing::ValuesIn(kFloods),
                         [](const ::testing::TestParamInfo<Flood> &info) {
                             return std::string(info.param.what);
                         });

// A full log moves to its second file and its newest lines go on in the
// first, whatever restart comes: a reload or a start, which start each log's
// keeper anew, empty neither file.
TEST_F(ServerLogsTest, AFullLogMovesOnAndARestartKeepsBothFiles)
{
    const std::string log = std::string(kTarget) + "/var/log/httpd-error.log";
    const auto refused = [&](const std::string &name) {
        EXPECT_EQ(server_->RequestAs(name, "password", "GET", "/docs/").status, 401);
        return "user " + name + ": login refused";
    };
    ServeOnly("docs");
    for (const char *action : {"reload", "start"}) {
        SCOPED_TRACE(action);
        ExpectControl({"start"}, true);
        box_->WriteFile(log, std::string(kLogFileBytes - 10, 'o') + "\n");
        const std::string newest = refused("no-such-one");
        ASSERT_TRUE(WaitFor([&] { return SizeOf(log) < kLogFileSlack; }))
            << "the full log did not move on";
        if (std::string(action) == "start") {
            ExpectControl({"stop"}, true);
        }
        ExpectControl({action}, true);
        const std::string after = refused("no-such-two");
        for (const std::string &line : {newest, after}) {
            EXPECT_TRUE(WaitFor([&] { return server_->Shell("grep -q '" + line + "' " + log) == 0; }))
                << line;
        }
        EXPECT_EQ(server_->Shell("grep -c '^o*$' " + log + ".1"), 0);
        EXPECT_EQ(server_->ShellOutput(), "1\n");
        ExpectControl({"stop"}, true);
    }
}

// A normal day says nothing in the error log that asks for the owner: a
// start, a client's everyday work over plain HTTP and TLS, two reloads and
// a stop log no warning and no error, only the server's notices of what it
// does.
TEST_F(ServerLogsTest, AStartAWorkingDayAndReloadsLogNoWarning)
{
    const std::string log = std::string(kTarget) + "/var/log/httpd-error.log";
    ServeOnly("docs");
    ASSERT_EQ(chown((std::string(kShares) + "docs").c_str(), kClientUid, kClientUid), 0);
    ExpectControl({"start"}, true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(server_->Request("GET", "/docs/file").status, 200);
        EXPECT_EQ(server_->Request("PROPFIND", "/docs/").status, 207);
        EXPECT_EQ(server_->Request("PROPFIND", "/").status, 207);
        EXPECT_EQ(server_->Request("PUT", "/docs/new", "new\n").status, 201);
        EXPECT_EQ(server_->Request("MOVE", "/docs/new", "",
                                   {"Destination: http://127.0.0.1:8880/docs/moved"}).status,
                  201);
        EXPECT_EQ(server_->Request("LOCK", "/docs/locked-" + std::to_string(round), kLockInfo).status,
                  201);
        EXPECT_EQ(server_->Request("DELETE", "/docs/moved").status, 204);
        EXPECT_EQ(server_->Shell(std::string("curl -sk -o /dev/null -w %{http_code} -u ") +
                                 kClientName + ":" + kClientPassword +
                                 " https://127.0.0.1:8443/docs/file"),
                  0);
        EXPECT_EQ(server_->ShellOutput(), "200");
        ExpectControl({"reload"}, true);
    }
    ExpectControl({"stop"}, true);
    ASSERT_EQ(server_->Shell("grep -E '\\[[a-z_0-9]+:(warn|error|crit|alert|emerg)\\]' " + log), 1)
        << server_->ShellOutput();
}

// Every request answered has its line in the access log, however many
// reloads come while it is answered: downloads in flight across a reload
// are each logged once, three rounds in a row.  Each is larger than the
// connection's buffers hold, so that the server still sends it after the
// reload.  In each round the log is full once the reload is done: the
// keeper of the old configuration moves it on as the downloads end, and a
// request after them is logged by the new configuration's, into the same
// files, while the old one's lines stay.
TEST_F(ServerLogsTest, EveryRequestAnsweredAcrossReloadsIsLogged)
{
    constexpr int kRounds = 3;
    constexpr int kDownloads = 10;
    constexpr int kBytes = 30 << 20;
    const std::string log = std::string(kTarget) + "/var/log/httpd-access.log";
    ServeOnly("docs");
    box_->WriteFile(std::string(kShares) + "docs/big", std::string(kBytes, 'b'), 0644);
    ExpectControl({"start"}, true);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string url = "/docs/big?round=" + std::to_string(round) + "&n=";
        std::string config;
        for (int i = 0; i < kDownloads; ++i) {
            config += "url = \"http://127.0.0.1:8880" + url + std::to_string(i) +
                      "\"\noutput = /dev/null\nwrite-out = \"%{http_code} %{size_download}\\n\"\n"
                      "user = \"" + kClientName + ":" + kClientPassword + "\"\n";
        }
        box_->WriteFile("/run/sandbox/downloads.curl", config);
        // Each download takes about five seconds; the reload comes one
        // second in.
        ASSERT_EQ(server_->Shell("curl --silent --limit-rate 6M --parallel --parallel-max " +
                                 std::to_string(kDownloads) +
                                 " --config /run/sandbox/downloads.curl > /run/sandbox/downloads "
                                 "2>/dev/null & sleep 1; " + tool_test::kControlScript +
                                 " reload && { head -c " + std::to_string(kLogFileBytes) +
                                 " /dev/zero | tr '\\0' x; echo; } > " + log +
                                 " && wait && curl --silent --output /dev/null --user " +
                                 kClientName + ":" + kClientPassword +
                                 " http://127.0.0.1:8880/docs/ && sort /run/sandbox/downloads | uniq -c"),
                  0)
            << server_->ShellOutput();
        EXPECT_EQ(server_->ShellOutput(),
                  "     " + std::to_string(kDownloads) + " 200 " + std::to_string(kBytes) + "\n");
        // Each request has one line with the account that logged in; one
        // that a process of the old configuration handed on to the new one
        // has another, without it, from the process that handed it on.
        ASSERT_EQ(server_->Shell("cat " + log + " " + log + ".1 | grep -o ' " + kClientName +
                                 " .*\"GET " + url + "[0-9]* HTTP/1.1\" 200 ' | "
                                 "grep -o 'n=[0-9]*' | sort | uniq -c | awk '$1 == 1' | wc -l"),
                  0);
        EXPECT_EQ(server_->ShellOutput(), std::to_string(kDownloads) + "\n");
    }
    ExpectControl({"stop"}, true);
}

}  // namespace
}  // namespace e2e
