// package_server.h - the installed package in a sandbox: its tree laid out
// by the build's own install rules, its web server run by its control script,
// and requests to that server.
#ifndef TESTS_E2E_PACKAGE_SERVER_H
#define TESTS_E2E_PACKAGE_SERVER_H

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace e2e {

constexpr const char kTarget[] = "/var/packages/Lintavo/target";
constexpr const char kTool[] = "/var/packages/Lintavo/target/bin/update_share_folder_alias";
constexpr const char kHttpdConf[] = "/var/packages/Lintavo/target/etc/httpd/conf/httpd.conf";
constexpr const char kPidFile[] = "/var/packages/Lintavo/target/var/run/httpd.pid";
constexpr const char kErrorLog[] = "/var/packages/Lintavo/target/var/log/httpd-error.log";
// Where the tests make the folders they share.
constexpr const char kShares[] = "/run/sandbox/shares/";
// The environment that the tests give the programs they run.
constexpr const char kPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// The account that the tests' requests log in with, and its own group: what
// their requests make on the disk is its.
constexpr uid_t kClientUid = 2000;
constexpr const char kClientName[] = "client";
constexpr const char kClientPassword[] = "client-secret";
// The package's own account, which the server's workers and its login map
// run as: start makes it where it is missing, with the first free id from
// the top of the package's range down.
constexpr const char kPackageAccount[] = "lintavo";
constexpr uid_t kPackageAccountId = 61183;
// The server's certificate, as start makes it where there is none.
constexpr const char kCert[] = "/var/packages/Lintavo/target/etc/tls/server.crt";
// The host's name as the control script takes it for the certificate, as a
// shell expression for the tests' commands.
constexpr const char kHost[] = "$(hostname -f 2>/dev/null || uname -n)";
// The package's PAM service as the appliance's integration links it.
constexpr const char kPamService[] = "/etc/pam.d/lintavo-webdav";

// Waits up to `seconds` for `done` to give true; whether it did.
template <typename Done>
bool WaitFor(Done done, int seconds = 10)
{
    for (int tries = 0; tries < seconds * 100; ++tries) {
        if (done()) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

// The seconds since a change (the moment it is made), for checks made after
// it.
class SinceTheChange {
public:
    double operator()() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - changed_).count();
    }
    // Waits until `seconds` have gone since the change.
    void WaitUntil(double seconds) const
    {
        if ((*this)() < seconds) {
            usleep(static_cast<useconds_t>((seconds - (*this)()) * 1e6));
        }
    }

private:
    const std::chrono::steady_clock::time_point changed_ = std::chrono::steady_clock::now();
};

// `path` (raw bytes) as a URL path: every byte but letters, digits and
// "/._-~" percent-encoded.
std::string PercentEncoded(const std::string &path);

// A request body that asks for an exclusive write lock.
constexpr const char kLockInfo[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype></D:lockinfo>";

struct Response {
    int status = 0;  // the HTTP status; 0 when there was no answer
    std::string body;
    std::string headers;  // the response's header lines, CRLF and all
    // With FollowEachWith: the status of the GET that followed on the same
    // connection (0 when none was answered), and whether curl had to connect
    // anew for it because the server had closed the connection.
    int followed = 0;
    bool reconnected = false;
};

class PackageServer {
public:
    // Installs the package tree into `box`, links its PAM service in and
    // makes the tests' account.
    explicit PackageServer(sandbox::Sandbox &box);
    // Stops the web server if it runs.
    ~PackageServer();

    // Runs the control script with `args` ("start", ...) and the whole
    // environment `env`; its exit status.
    int Control(const std::vector<std::string> &args,
                const std::vector<std::string> &env = {kPath});
    // What the control script last wrote to its standard streams.
    std::string ControlOutput() const;
    // The exit status of the web server's configuration test.
    int ConfigTest();

    // Makes account `name` with `uid` (and a group of its own, of the same
    // id) and `password`, in the groups `groups` ("" for none).
    void MakeAccount(const std::string &name, uid_t uid, const std::string &password,
                     const std::string &groups = "");

    // Runs `command` with /bin/sh among the sandbox's processes, whose pids
    // it sees as they are there; its exit status.
    int Shell(const std::string &command);
    // What the last Shell command wrote to its standard streams.
    std::string ShellOutput() const;
    // The lock database's path, as start names it for the server ("" before
    // the first start).
    std::string LockDatabase() const;
    // What the pid file holds, less its line feed ("" when there is none).
    std::string PidFileText() const;
    // The pids of the children of process `pid`.
    std::vector<std::string> Children(const std::string &pid);
    // Whether process `pid` exists and has not ended (a zombie has).
    bool Alive(const std::string &pid);
    // Whether process `pid` has signal `signal` pending.
    bool SignalPending(const std::string &pid, int signal);

    // A request for the URL path `path` (raw bytes; it is percent-encoded
    // here) with extra `headers` ("Name: value"), logged in as the tests'
    // account (as `user` with `password` where given; none when `user` is
    // "-").  `upload` is sent as the body: the file of a PUT, the XML of any
    // other method.  A PROPFIND asks for Depth 1 unless `headers` give one.
    Response Request(const std::string &method, const std::string &path,
                     const std::string &upload = "",
                     const std::vector<std::string> &headers = {});
    // The same request sent to `address` instead of 127.0.0.1, port 8880.
    Response RequestAt(const std::string &address, const std::string &method,
                       const std::string &path, const std::string &upload = "",
                       const std::vector<std::string> &headers = {});
    // The request logged in as `user` with `password` ("-" for no login).
    Response RequestAs(const std::string &user, const std::string &password,
                       const std::string &method, const std::string &path,
                       const std::string &upload = "",
                       const std::vector<std::string> &headers = {});
    // Sends the requests that follow from the local address `address`
    // (127.0.0.0/8 is all the loopback's), "" for the system's choice: the
    // server counts failed logins per client address.
    void SendFrom(const std::string &address) { source_ = address; }
    // Follows each request from here on with a GET of the URL path
    // `path` on the same connection, "" for none.
    void FollowEachWith(const std::string &path) { follow_ = path; }
    // One request with `method` for each URL path in `encoded_paths`, which
    // are sent exactly as they are (already percent-encoded; dot segments
    // and repeated slashes kept), all from one curl process; the responses
    // in the same order.  PROPFIND asks for Depth 1.
    std::vector<Response> Fetch(const std::string &method,
                                const std::vector<std::string> &encoded_paths);

private:
    sandbox::Sandbox &box_;
    std::string user_ = kClientName;
    std::string password_ = kClientPassword;
    std::string source_;
    std::string follow_;
};

// Stops process `pid` (SIGSTOP) and lets it go on (GoOn) or, at the
// latest, when the test ends, however it ends.
class StoppedUntilTheEnd {
public:
    StoppedUntilTheEnd(PackageServer &server, const std::string &pid) : server_(server), pid_(pid)
    {
        EXPECT_EQ(server_.Shell("kill -STOP " + pid_), 0);
    }
    ~StoppedUntilTheEnd() { GoOn(); }
    // Lets the process go on; whether it could be signalled.
    bool GoOn() const { return server_.Shell("kill -CONT " + pid_) == 0; }

private:
    PackageServer &server_;
    const std::string pid_;
};

// A fixture with the package installed in a sandbox of its own; skipped
// where the web server could not drop root.
class PackageServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the control script and checks its exit status and, on success,
    // that it said nothing; on failure that it said why.
    void ExpectControl(const std::vector<std::string> &args, bool succeeds,
                       const std::vector<std::string> &env = {kPath});
    // Makes the folder /run/sandbox/shares/`name` with one file, "file",
    // that holds its name, and an alias file that serves it alone.
    void ServeOnly(const std::string &name);
    // Checks that the server serves that folder.
    void ExpectServes(const std::string &name);

    std::unique_ptr<sandbox::Sandbox> box_;
    std::unique_ptr<PackageServer> server_;
};

}  // namespace e2e

#endif  // TESTS_E2E_PACKAGE_SERVER_H
