// What one client network may take of the server.  Password guessing is
// bounded for each: one that fails too many logins within a minute is turned
// away (429, Retry-After) for a minute without a password check, while the
// account logs in from elsewhere; the failures have a log of their own.  Nor
// can its connections that send next to nothing, or that are refused, hold
// the workers that other clients' logins need.

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "package_server.h"

namespace e2e {
namespace {

using LoginLimitTest = PackageServerTest;

// Failed logins an address may have within a minute (login_limits.h).
constexpr int kFailures = 30;
constexpr const char kFailureLog[] = "/var/packages/Lintavo/target/var/log/httpd-login-failures.log";

// How many password checks PAM failed since the last look.
int FailedChecks(sandbox::Sandbox &box)
{
    int count = 0;
    for (const sandbox::LogLine &line : box.TakeLog()) {
        count += line.message.find("pam_unix(lintavo-webdav:auth): authentication failure") !=
                 std::string::npos;
    }
    return count;
}

// `count` GETs of /docs/file at once from the address `from` ("" for the
// system's choice) to `server_url`, logged in as `user` with `password`, each
// given up after `seconds`: the statuses, one a line, with their counts (000
// for one not answered).
std::string Logins(PackageServer &server, const std::string &from, const std::string &user,
                   const std::string &password, int count,
                   const std::string &server_url = "http://127.0.0.1:8880", int seconds = 30)
{
    std::string config;
    for (int i = 0; i < count; ++i) {
        config += "url = \"" + server_url + "/docs/file\"\noutput = /dev/null\n"
                  "write-out = \"%{http_code}\\n\"\nuser = \"" + user + ":" + password + "\"\n";
    }
    const std::string file = "/run/sandbox/logins.curl";
    server.Shell("cat > " + file + " <<'EOF'\n" + config + "EOF");
    // Each on a connection of its own from the start: curl waits otherwise to
    // see whether the first connection can be reused, which a refusal's
    // does not allow.
    server.Shell("curl --silent --insecure --globoff --parallel --parallel-immediate "
                 "--parallel-max " + std::to_string(count) +
                 (from.empty() ? "" : " --interface " + from) + " --max-time " +
                 std::to_string(seconds) + " --config " + file + " 2>/dev/null | sort | uniq -c");
    return server.ShellOutput();
}

// The sandbox's clients on networks of their own, beside the loopback: any
// address of this range is one of this machine's.
constexpr const char kOwnNetworks[] = "ip route add local 198.18.0.0/15 dev lo";

TEST_F(LoginLimitTest, AnAddressThatFailsTooOftenIsTurnedAwayForAMinute)
{
    ServeOnly("docs");
    server_->MakeAccount("other", 2005, "Other-Pw-5d1e");
    ASSERT_EQ(server_->Shell(kOwnNetworks), 0) << server_->ShellOutput();
    ExpectControl({"start"}, true);
    FailedChecks(*box_);
    const std::string guesser = "198.18.0.1";

    EXPECT_EQ(Logins(*server_, guesser, kClientName, "Wrong-Pw-8a2f", kFailures),
              "     " + std::to_string(kFailures) + " 401\n");
    int checked = 0;
    EXPECT_TRUE(WaitFor([&] { return (checked += FailedChecks(*box_)) == kFailures; }))
        << checked;
    // Once the last failure is counted, the address is turned away, the
    // right password too, and nothing more is checked.
    server_->SendFrom(guesser);
    ASSERT_TRUE(WaitFor([&] {
        return server_->RequestAs(kClientName, kClientPassword, "GET", "/docs/file").status == 429;
    }));
    const Response barred = server_->RequestAs(kClientName, kClientPassword, "GET", "/docs/file");
    EXPECT_EQ(barred.status, 429);
    EXPECT_NE(barred.headers.find("\nRetry-After: 60\r\n"), std::string::npos) << barred.headers;
    EXPECT_EQ(Logins(*server_, guesser, kClientName, "Wrong-Pw-8a2f", 10), "     10 429\n");
    EXPECT_EQ(FailedChecks(*box_), 0);

    // The account, and every other, still logs in from elsewhere.
    for (const char *from : {"198.18.0.2", "127.0.0.1"}) {
        SCOPED_TRACE(from);
        EXPECT_EQ(Logins(*server_, from, kClientName, kClientPassword, 1), "      1 200\n");
        EXPECT_EQ(Logins(*server_, from, "other", "Other-Pw-5d1e", 1), "      1 200\n");
    }

    // A minute later the address logs in again.
    EXPECT_TRUE(WaitFor(
        [&] {
            return server_->RequestAs(kClientName, kClientPassword, "GET", "/docs/file").status ==
                   200;
        },
        75));
    // The failures' own log names the address's bar, and once the server
    // ends its guard, the address and the name that failed, with the count.
    ExpectControl({"stop"}, true);
    const std::string log = box_->ReadFile(kFailureLog);
    EXPECT_NE(log.find(" 198.18.0.1 barred for 60 s: 30 failed logins within 60 s, the last from "
                       "198.18.0.1\n"),
              std::string::npos)
        << log;
    // The 30 may fall in two minutes.
    int logged = 0;
    const std::string counted = " 198.18.0.1 user client: ";
    for (size_t at = log.find(counted); at != std::string::npos; at = log.find(counted, at + 1)) {
        logged += std::atoi(log.c_str() + at + counted.size());
    }
    EXPECT_EQ(logged, kFailures) << log;
}

// Every user of this machine may take any address of the loopback: they are
// counted as one client, barred together.
TEST_F(LoginLimitTest, EveryLoopbackAddressIsOneClient)
{
    ServeOnly("docs");
    ASSERT_EQ(server_->Shell(kOwnNetworks), 0) << server_->ShellOutput();
    ExpectControl({"start"}, true);
    for (int last = 2; last <= 6; ++last) {
        EXPECT_EQ(Logins(*server_, "127.0.0." + std::to_string(last), kClientName, "Wrong-Pw-8a2f",
                         kFailures / 5),
                  "      " + std::to_string(kFailures / 5) + " 401\n");
    }
    EXPECT_TRUE(WaitFor([&] {
        return Logins(*server_, "127.0.0.7", kClientName, kClientPassword, 1) == "      1 429\n";
    }));
    EXPECT_EQ(Logins(*server_, "", kClientName, kClientPassword, 1, "http://[::1]:8880"),
              "      1 429\n");
    EXPECT_TRUE(box_->Exists(std::string(kTarget) + "/var/run/login-limits/loopback"));
    EXPECT_EQ(Logins(*server_, "198.18.0.1", kClientName, kClientPassword, 1), "      1 200\n");
}

// A client on the local network with a link-local IPv6 address, which the
// server writes with its interface, over TLS: barred like any other, by its
// network, while other clients log in.
TEST_F(LoginLimitTest, ALinkLocalClientOverTlsIsBarredToo)
{
    ServeOnly("docs");
    ASSERT_EQ(server_->Shell("ip -6 addr add fe80::1/64 dev lo nodad"), 0) << server_->ShellOutput();
    ExpectControl({"start"}, true);
    const std::string url = "https://[fe80::1%25lo]:8443";
    EXPECT_EQ(Logins(*server_, "", kClientName, "Wrong-Pw-8a2f", kFailures, url),
              "     " + std::to_string(kFailures) + " 401\n");
    EXPECT_TRUE(WaitFor([&] {
        return Logins(*server_, "", kClientName, kClientPassword, 1, url) == "      1 429\n";
    }));
    EXPECT_TRUE(box_->Exists(std::string(kTarget) + "/var/run/login-limits/fe80:0:0:0::_64"));
    EXPECT_EQ(Logins(*server_, "127.0.0.1", kClientName, kClientPassword, 1), "      1 200\n");
}

// Connections from one network that each send a byte or a few and then wait,
// or are refused and go on sending.  The server takes a quick burst of them
// (the workers that wait take one each), but once 16 have waited 3 s for
// their request, or lingered a second after their refusal, it ends each
// further one at once, unanswered: the flood holds a few dozen of the 400
// workers, not all of them until mod_reqtimeout cuts them off after 10 s (or
// the server's lingering close gives up after 30), and another network logs
// in meanwhile.
struct NearlyNothing {
    const char *what;
    int port;
    std::string sends;
    std::string then;  // what each sends every half second from then on
};

const NearlyNothing kNearlyNothing[] = {
    {"a byte of a TLS handshake", 8443, "\x16", ""},
    {"a byte of a request", 8880, "G", ""},
    {"a request's first line", 8880, "GET /docs/file HTTP/1.1\r\n", ""},
    {"a refused request, then a byte now and then", 8880,
     "GET /docs/file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "x"},
    // 600 bytes a second, fast enough for mod_reqtimeout.
    {"a refused upload whose body comes slowly", 8880,
     "PUT /docs/new HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n",
     std::string(300, 'x')},
};

class NearlyNothingTest : public LoginLimitTest, public ::testing::WithParamInterface<int> {};

TEST_P(NearlyNothingTest, CannotHoldTheWorkersThatLoginsNeed)
{
    const NearlyNothing &kind = kNearlyNothing[GetParam()];
    SCOPED_TRACE(kind.what);
    constexpr int kConnections = 420;  // the server has 400 workers
    ServeOnly("docs");
    ASSERT_EQ(server_->Shell(kOwnNetworks), 0) << server_->ShellOutput();
    ExpectControl({"start"}, true);

    std::vector<int> flood;
    for (int i = 0; i < kConnections; ++i) {
        const int fd = bench::ConnectToPort(kind.port, 30);
        ASSERT_GE(fd, 0);
        flood.push_back(fd);
        ASSERT_EQ(send(fd, kind.sends.data(), kind.sends.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(kind.sends.size()));
    }
    // On the flooded port, within the 10 s in which no slow connection is
    // cut off.
    const std::string url = std::string(kind.port == 8443 ? "https" : "http") +
                            "://127.0.0.1:" + std::to_string(kind.port);
    const pid_t sender = fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) {
        for (;;) {
            for (const int fd : flood) {
                send(fd, kind.then.data(), kind.then.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            usleep(500 * 1000);
        }
    }
    EXPECT_EQ(Logins(*server_, "198.18.0.1", kClientName, kClientPassword, 1, url, 8),
              "      1 200\n");
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);
    // The flood's connections beyond those the server took have been ended
    // without a byte of an answer (reset, where what they sent was unread).
    int ended = 0;
    for (const int fd : flood) {
        char byte = 0;
        const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
        ended += got == 0 || (got < 0 && errno != EAGAIN);
    }
    EXPECT_GE(ended, kConnections - 100);
    EXPECT_NE(box_->ReadFile(kErrorLog).find(" connections of its network are slow"),
              std::string::npos);
    // Once they are gone, their network is served again.
    for (const int fd : flood) {
        close(fd);
    }
    EXPECT_TRUE(WaitFor([&] {
        return Logins(*server_, "127.0.0.1", kClientName, kClientPassword, 1) == "      1 200\n";
    }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NearlyNothingTest,
                         ::testing::Range(0, static_cast<int>(std::size(kNearlyNothing))));

// Clients that connect all at once, as a pool does after a reload, send their
// requests within the second: every one is served.
TEST_F(LoginLimitTest, ABurstOfNewConnectionsIsServedWhole)
{
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    EXPECT_EQ(Logins(*server_, "127.0.0.1", kClientName, kClientPassword, 200,
                     "https://127.0.0.1:8443"),
              "    200 200\n");
    EXPECT_EQ(box_->ReadFile(kErrorLog).find("connection ended"), std::string::npos);
}

// An answer to a request that no login has passed ends its connection,
// whatever the refusal or error: a client with no login cannot keep a worker
// waiting for its next request, nor reading what it goes on sending.
TEST_F(LoginLimitTest, ARefusedRequestEndsItsConnection)
{
    ServeOnly("docs");
    ASSERT_EQ(server_->Shell(kOwnNetworks), 0) << server_->ShellOutput();
    ExpectControl({"start"}, true);
    const char *const barred = "198.18.0.2";
    EXPECT_EQ(Logins(*server_, barred, kClientName, "Wrong-Pw-8a2f", kFailures),
              "     " + std::to_string(kFailures) + " 401\n");
    ASSERT_TRUE(WaitFor([&] {
        return Logins(*server_, barred, kClientName, kClientPassword, 1) == "      1 429\n";
    }));

    struct Refusal {
        const char *what;
        const char *from;
        std::string credentials;  // "" for none
        const char *path;
        int status;
    };
    const Refusal refusals[] = {
        {"no login", "198.18.0.3", "", "/docs/file", 401},
        {"no such account", "198.18.0.3", "nobody-here:x", "/docs/file", 401},
        {"a wrong password", "198.18.0.3", std::string(kClientName) + ":Wrong-Pw-8a2f",
         "/docs/file", 401},
        {"a barred address", barred, std::string(kClientName) + ":" + kClientPassword,
         "/docs/file", 429},
        // The server refuses an encoded slash before any login.
        {"an error before the login", "198.18.0.3", "", "/docs%2ffile", 404},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        bench::SetCredentials(refusal.credentials);
        const int fd = bench::ConnectToPortFrom(refusal.from, 8880, 10);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(bench::Get(fd, refusal.path, true).status, refusal.status);
        EXPECT_TRUE(bench::Get(fd, refusal.path, true).closed_unanswered);
        // While the client goes on sending, the server reads on for 2 s at
        // most before it lets go (30 s otherwise).
        const SinceTheChange since;
        while (send(fd, "x", 1, MSG_NOSIGNAL) == 1 && since() < 10) {
            usleep(250 * 1000);
        }
        EXPECT_LT(since(), 8);
        close(fd);
    }

    // A refused upload is answered at once, without waiting for its body.
    const int fd = bench::ConnectToPortFrom("198.18.0.3", 8880, 5);
    ASSERT_GE(fd, 0);
    const std::string upload =
        "PUT /docs/new HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\nxxxx";
    ASSERT_EQ(send(fd, upload.data(), upload.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(upload.size()));
    char answer[12] = {};
    EXPECT_EQ(recv(fd, answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(sizeof answer));
    EXPECT_EQ(std::string(answer, sizeof answer), "HTTP/1.1 401");
    close(fd);
}

}  // namespace
}  // namespace e2e
