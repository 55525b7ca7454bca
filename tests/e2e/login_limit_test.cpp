// Password guessing is bounded for each client address: one that fails too
// many logins within a minute is turned away (429, Retry-After) for a minute
// without a password check, while the account logs in from elsewhere; the
// failures have a log of their own.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
// system's choice) to `server_url`, logged in as `user` with `password`: the
// statuses, one a line, with their counts.
std::string Logins(PackageServer &server, const std::string &from, const std::string &user,
                   const std::string &password, int count,
                   const std::string &server_url = "http://127.0.0.1:8880")
{
    std::string config;
    for (int i = 0; i < count; ++i) {
        config += "url = \"" + server_url + "/docs/file\"\noutput = /dev/null\n"
                  "write-out = \"%{http_code}\\n\"\nuser = \"" + user + ":" + password + "\"\n";
    }
    const std::string file = "/run/sandbox/logins.curl";
    server.Shell("cat > " + file + " <<'EOF'\n" + config + "EOF");
    server.Shell("curl --silent --insecure --globoff --parallel --parallel-max " +
                 std::to_string(count) + (from.empty() ? "" : " --interface " + from) +
                 " --max-time 30 --config " + file + " 2>/dev/null | sort | uniq -c");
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

}  // namespace
}  // namespace e2e
