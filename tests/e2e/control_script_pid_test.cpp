// The control script and the server's pid file, which outlives a crash: the
// script signals only this package's server, whatever the file holds, and
// ends the workers that a killed server leaves behind.

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"

namespace e2e {
namespace {

using PidFileTest = PackageServerTest;

constexpr const char kOtherConf[] = "/run/sandbox/other/httpd.conf";
constexpr const char kOtherLog[] = "/run/sandbox/other/error.log";

// Another web server of the system's binary, on a configuration of its own.
constexpr const char kOtherConfText[] =
    "ServerRoot \"/run/sandbox/other\"\n"
    "DefaultRuntimeDir \"/run/sandbox/other\"\n"
    "PidFile \"/run/sandbox/other/httpd.pid\"\n"
    "Listen 127.0.0.3:8880\n"
    "ServerName 127.0.0.3:8880\n"
    "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
    "User www-data\n"
    "Group www-data\n"
    "ErrorLog \"/run/sandbox/other/error.log\"\n"
    "DocumentRoot \"/run/sandbox/other\"\n";

// Waits up to ten seconds for process `pid` to end; whether it did.
bool Ended(PackageServer &server, const std::string &pid)
{
    return WaitFor([&] { return !server.Alive(pid); });
}

// A pid file that a crash left behind names whatever process has that pid
// since.  The script takes it for a stale one: status fails, stop and reload
// leave that process alone, start starts the server.  The other process runs
// another program, or the system's web server on another configuration, or
// another program whose arguments name the package's configuration.
TEST_F(PidFileTest, APidFileNamingAnotherProcessIsStale)
{
    box_->WriteFile(kOtherConf, kOtherConfText);
    struct Other {
        const char *what;
        std::string start;  // starts it and prints its pid
    };
    const std::string other_pid_file = "/run/sandbox/other/httpd.pid";
    // Prints the other web server's pid once it has written it.
    const std::string wait_for_other = "for try in $(seq 500); do [ -s " + other_pid_file +
                                       " ] && break; sleep 0.01; done && cat " + other_pid_file;
    const std::vector<Other> others = {
        {"sleep", "sleep 60 > /dev/null 2>&1 & echo $!"},
        {"another web server", std::string("apache2 -f ") + kOtherConf + " -k start && " + wait_for_other},
        {"a shell naming the configuration",
         std::string("sh -c 'while sleep 1; do :; done' ") + kHttpdConf +
             " > /dev/null 2>&1 & echo $!"},
        // The package's configuration path with more after it.
        {"another web server on the configuration's path plus a suffix",
         std::string("cp ") + kOtherConf + " " + kHttpdConf + ".bak && apache2 -f " + kHttpdConf +
             ".bak -k start && " + wait_for_other},
        // Where the package's path names another file, which is not this
        // package's configuration.
        {"another web server in another mount namespace on the configuration's path",
         std::string("unshare -m sh -c 'mount --bind ") + kOtherConf + " " + kHttpdConf +
             " && apache2 -f " + kHttpdConf + " -k start' && " + wait_for_other},
    };
    ServeOnly("docs");
    for (const Other &other : others) {
        SCOPED_TRACE(other.what);
        ASSERT_EQ(server_->Shell(other.start), 0) << server_->ShellOutput();
        const std::string pid = server_->ShellOutput().substr(0, server_->ShellOutput().find('\n'));
        box_->WriteFile(kPidFile, pid + "\n");

        ExpectControl({"status"}, false);
        ExpectControl({"stop"}, true);
        ExpectControl({"reload"}, false);
        EXPECT_TRUE(server_->Alive(pid));
        ExpectControl({"start"}, true);
        ExpectServes("docs");
        EXPECT_NE(server_->PidFileText(), pid);
        ExpectControl({"stop"}, true);
        EXPECT_TRUE(server_->Alive(pid));

        server_->Shell("kill " + pid);
        EXPECT_TRUE(Ended(*server_, pid));
    }
    // The other web server, which lives through a graceful restart, had none.
    const std::string other_log = box_->ReadFile(kOtherLog);
    EXPECT_EQ(other_log.find("SIGUSR1"), std::string::npos) << other_log;
}

// A pid file that does not hold one plain positive number names no server.
// A script that took `-1` or `0` for a pid would signal every process or its
// own process group; so the file is taken away as soon as the script has not
// refused it, before it could be asked to stop.
TEST_F(PidFileTest, AJunkPidFileNamesNoServer)
{
    ServeOnly("docs");
    for (const std::string junk : {"-1\n", "0\n", "abc\n", "", "1 2\n"}) {
        SCOPED_TRACE(junk);
        const auto refused = [&] {
            if (box_->Exists(kPidFile) && box_->ReadFile(kPidFile) == junk) {
                unlink(kPidFile);
                return false;
            }
            return true;
        };
        box_->WriteFile(kPidFile, junk);
        ExpectControl({"status"}, false);
        if (HasFailure() && !refused()) {
            break;
        }
        ExpectControl({"stop"}, true);
        ExpectControl({"reload"}, false);
        ExpectControl({"start"}, true);
        ExpectServes("docs");
        if (!refused()) {
            ADD_FAILURE() << "start left the pid file as it was";
            break;
        }
        ExpectControl({"stop"}, true);
    }
}

// When the server's main process is killed, its workers go on holding the
// port and serving the old configuration.  start ends them and serves the new
// one; stop ends them and leaves the port free; reload ends them too, and
// fails, for no server runs.  A pid file that has come to name one of the
// workers names no server: a worker is not root.
TEST_F(PidFileTest, WorkersOfAKilledServerAreEnded)
{
    struct Case {
        std::string action;
        bool names_worker;  // the pid file names a worker instead of the killed main process
    };
    for (const Case &c : std::vector<Case>{{"start", false},
                                           {"stop", false},
                                           {"reload", false},
                                           {"start", true},
                                           {"stop", true},
                                           {"reload", true}}) {
        const std::string &action = c.action;
        SCOPED_TRACE(action + (c.names_worker ? ", the pid file naming a worker" : ""));
        ServeOnly("old");
        ExpectControl({"start"}, true);
        const std::string main = server_->PidFileText();
        const std::vector<std::string> workers = server_->Children(main);
        ASSERT_FALSE(workers.empty());
        std::vector<std::pair<std::string, bool>> children;  // and whether it is a worker
        for (const std::string &child : workers) {
            children.push_back(
                {child, server_->Shell("[ /proc/" + child + "/exe -ef /usr/sbin/apache2 ]") == 0});
        }
        ASSERT_EQ(server_->Shell("kill -KILL " + main), 0);
        ASSERT_TRUE(Ended(*server_, main));
        if (c.names_worker) {
            box_->WriteFile(kPidFile, workers.front() + "\n");
        }
        ExpectServes("old");
        ExpectControl({"status"}, false);

        ServeOnly("new");
        ExpectControl({action}, action != "reload");
        if (action == "reload") {
            EXPECT_EQ(server_->ControlOutput(),
                      "kolvlintavo_httpd_control.sh: the server is not running\n");
        }
        // The workers are gone once the action returns; the programs of the
        // server's logs and logins end by themselves once they are.
        for (const auto &[pid, worker] : children) {
            if (worker) {
                EXPECT_FALSE(server_->Alive(pid)) << "worker " << pid;
            } else {
                EXPECT_TRUE(WaitFor([&] { return !server_->Alive(pid); })) << "helper " << pid;
            }
        }
        if (action == "start") {
            ExpectServes("new");
            ExpectControl({"stop"}, true);
        }
        EXPECT_EQ(server_->Request("GET", "/old/file").status, 0);
    }
}

// A process of another user that runs the system's web server with the
// package's configuration among its arguments, on a configuration of its
// own, is no worker of this package's server, though its parent is no main
// process: start and stop leave it alone, and succeed at once.
TEST_F(PidFileTest, AnotherUsersWebServerNamingTheConfigurationIsLeftAlone)
{
    const std::string dir = "/run/sandbox/nobody";
    box_->WriteFile(dir + "/own.conf",
                    "ServerRoot \"" + dir + "\"\n"
                    "DefaultRuntimeDir \"" + dir + "\"\n"
                    "PidFile \"" + dir + "/httpd.pid\"\n"
                    "Listen 127.0.0.4:8881\n"
                    "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
                    "ErrorLog \"" + dir + "/error.log\"\n"
                    "DocumentRoot \"" + dir + "\"\n");
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(server_->Shell("setpriv --reuid=65534 --regid=65534 --clear-groups "
                             "/usr/sbin/apache2 -D " + std::string(kHttpdConf) + " -f " + dir +
                             "/own.conf -X > /dev/null 2>&1 & echo $!"),
              0);
    const std::string pid = server_->ShellOutput().substr(0, server_->ShellOutput().find('\n'));
    // Up once it listens, so that it runs the web server's own code by then.
    ASSERT_TRUE(WaitFor([&] { return box_->Exists(dir + "/httpd.pid"); }));

    ServeOnly("docs");
    ExpectControl({"start"}, true);
    ExpectServes("docs");
    ExpectControl({"stop"}, true);
    ExpectControl({"start"}, true);
    ExpectControl({"stop"}, true);
    EXPECT_TRUE(server_->Alive(pid));
}

// A pid file that does not name the running server, whether it names another
// process or holds a line more than the server writes, leaves both alone:
// stop succeeds and signals nothing.  The server goes on serving, its
// workers with it (their main process lives), until the pid file names it
// again; status and reload say it does not run.
TEST_F(PidFileTest, APidFileNotNamingTheRunningServerLeavesItAlone)
{
    ServeOnly("docs");
    ASSERT_EQ(server_->Shell("sleep 60 > /dev/null 2>&1 & echo $!"), 0);
    const std::string other = server_->ShellOutput().substr(0, server_->ShellOutput().find('\n'));
    for (const bool second_line : {false, true}) {
        SCOPED_TRACE(second_line ? "the server's pid and a second line" : "another process");
        ExpectControl({"start"}, true);
        const std::string main = server_->PidFileText();
        const std::vector<std::string> workers = server_->Children(main);
        ASSERT_FALSE(workers.empty());
        box_->WriteFile(kPidFile, second_line ? main + "\n" + main + "\n" : other + "\n");

        ExpectControl({"status"}, false);
        ExpectControl({"stop"}, true);
        ExpectControl({"reload"}, false);
        EXPECT_TRUE(server_->Alive(other));
        EXPECT_TRUE(server_->Alive(main));
        for (const std::string &worker : workers) {
            EXPECT_TRUE(server_->Alive(worker)) << worker;
        }
        ExpectServes("docs");

        box_->WriteFile(kPidFile, main + "\n");
        ExpectControl({"stop"}, true);
        EXPECT_TRUE(Ended(*server_, main));
    }
}

// An upgrade of the system's packages replaces the web server's binary under
// a running server, which then runs a file the system shows as deleted.  The
// script still knows its server: status, reload and stop work on it.
TEST_F(PidFileTest, AServerWhoseBinaryWasReplacedIsStillFound)
{
    // The binary, in a directory of the sandbox's own in place of /usr/sbin,
    // so that it can be replaced as an upgrade replaces it: a new file
    // renamed over the old.  PAM's helper, which checks the passwords, stays
    // as it is, on its own file system, which lets it take its group.
    ASSERT_EQ(server_->Shell("mkdir -p /run/sandbox/sbin && cp /usr/sbin/apache2 /run/sandbox/sbin/ "
                             "&& touch /run/sandbox/sbin/unix_chkpwd "
                             "&& mount --bind /usr/sbin/unix_chkpwd /run/sandbox/sbin/unix_chkpwd "
                             "&& mount --rbind /run/sandbox/sbin /usr/sbin"),
              0)
        << server_->ShellOutput();
    ServeOnly("old");
    ExpectControl({"start"}, true);
    const std::string main = server_->PidFileText();
    ASSERT_EQ(server_->Shell("cp /usr/sbin/apache2 /usr/sbin/apache2.new && "
                             "mv /usr/sbin/apache2.new /usr/sbin/apache2 && "
                             "readlink /proc/" + main + "/exe"),
              0);
    ASSERT_EQ(server_->ShellOutput(), "/usr/sbin/apache2 (deleted)\n");

    ExpectControl({"status"}, true);
    ServeOnly("new");
    ExpectControl({"reload"}, true);
    ExpectServes("new");
    ExpectControl({"stop"}, true);
    EXPECT_TRUE(Ended(*server_, main));
    EXPECT_EQ(server_->Request("GET", "/new/file").status, 0);
}

}  // namespace
}  // namespace e2e
