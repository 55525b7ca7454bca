// No local user but root may signal, trace or read the memory of a process
// of the server that sees a password or serves a connection before its
// login is checked: the waiting workers, a connection's process before it
// becomes the account, and the login map run as the package's own account,
// undumpable; the map is told the name alone.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "package_server.h"

namespace e2e {
namespace {

using SealedProcessesTest = PackageServerTest;

// One process of the server as the sandbox's shell sees it.
struct Process {
    std::string pid;
    std::string parent;
    std::string kind;  // "name": the login map, "guard": its guard, "keeper": a log's, "httpd"
    std::string uids;  // real, effective, saved and file system user ids
    std::string proc_owner;  // the owner the kernel gives /proc/PID/mem
};

// Every process of the server and of its login map, now.
std::vector<Process> ServerProcesses(PackageServer &server)
{
    const std::string bin = std::string(kTarget) + "/bin/kolvlintavo_login_";
    // A process may end while it is looked at: it is left out.
    server.Shell("for d in /proc/[0-9]*; do "
                 "  c=$(tr '\\0' '\\n' < $d/cmdline | grep -o '^" + bin + "[a-z]*' | head -n 1); "
                 "  if [ -n \"$c\" ]; then k=${c#" + bin + "}; "
                 "  elif tr '\\0' '\\n' < $d/cmdline | grep -q '^" + kTarget +
                 "/bin/kolvlintavo_log_keeper'; then k=keeper; "
                 "  elif [ $d/exe -ef /usr/sbin/apache2 ]; then k=httpd; else continue; fi; "
                 "  u=$(sed -n 's/^Uid:[[:space:]]*//p' $d/status | tr -s '\\t ' ','); "
                 "  pp=$(sed -n 's/^PPid:[[:space:]]*//p' $d/status); "
                 "  o=$(stat -c %u $d/mem) && [ -n \"$u\" ] && echo \"${d#/proc/} $pp $k $u $o\"; "
                 "done 2>/dev/null");
    std::vector<Process> processes;
    std::istringstream lines(server.ShellOutput());
    for (Process p; lines >> p.pid >> p.parent >> p.kind >> p.uids >> p.proc_owner;) {
        processes.push_back(p);
    }
    return processes;
}

// The main process is root's and every other one the package account's,
// undumpable: neither nobody, which many daemons run as, nor a person's
// account may signal it or read its memory or environment.  Among them are
// the map's two processes, the login guard, the waiting workers and the
// process of a connection whose request has not ended its headers yet; the
// keepers of the two logs are root's.
TEST_F(SealedProcessesTest, NoOtherUserReachesTheServersProcesses)
{
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    ExpectServes("docs");
    // A request that has sent its credentials but not the end of its headers.
    const int held = bench::ConnectToServer(10);
    ASSERT_GE(held, 0);
    const std::string partial = "GET /docs/file HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                bench::Base64(std::string(kClientName) + ":" + kClientPassword) +
                                "\r\n";
    ASSERT_EQ(send(held, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));

    const std::string main = server_->PidFileText();
    const std::string account = std::to_string(kPackageAccountId);
    const std::string all = account + "," + account + "," + account + "," + account;
    std::vector<Process> processes;
    // Whether `p` is a connection's process: one that a worker forked.
    const auto connections = [&](const Process &p) {
        for (const Process &worker : processes) {
            if (p.kind == "httpd" && worker.kind == "httpd" && worker.parent == main &&
                p.parent == worker.pid) {
                return true;
            }
        }
        return false;
    };
    // The connection's process, forked by a worker, shows once it has read.
    ASSERT_TRUE(WaitFor([&] {
        processes = ServerProcesses(*server_);
        return std::any_of(processes.begin(), processes.end(), connections);
    }));
    // Each user other than root, as the shell's setpriv runs a command.
    std::vector<std::pair<std::string, std::string>> users;
    for (const auto &[user, group] : {std::pair<std::string, std::string>{"nobody", "nogroup"},
                                      {kClientName, kClientName},
                                      {kPackageAccount, kPackageAccount}}) {
        const std::string as = "setpriv --reuid=" + user + " --regid=" + group + " --clear-groups ";
        ASSERT_EQ(server_->Shell(as + "true"), 0) << server_->ShellOutput();
        users.push_back({user, as});
    }
    size_t maps = 0, guards = 0, keepers = 0, others = 0;
    for (const Process &p : processes) {
        SCOPED_TRACE(p.kind + " " + p.pid + " uids " + p.uids);
        for (const auto &[user, as] : users) {
            SCOPED_TRACE(user);
            // The package's account may signal its own processes.
            if (user != kPackageAccount || p.uids == "0,0,0,0") {
                EXPECT_NE(server_->Shell(as + "kill -0 " + p.pid), 0) << "may signal it";
            }
            // What a process maps, and so where its memory lies, is shown
            // only to whoever may trace it.
            for (const char *file : {"environ", "maps"}) {
                EXPECT_NE(server_->Shell(as + "head -c 1 /proc/" + p.pid + "/" + file), 0)
                    << "may read its " << file;
            }
        }
        if (p.pid == main || p.kind == "keeper") {
            EXPECT_EQ(p.uids, "0,0,0,0");
            keepers += p.kind == "keeper";
            continue;
        }
        maps += p.kind == "name";
        guards += p.kind == "guard";
        ++others;
        EXPECT_EQ(p.uids, all);
        EXPECT_EQ(p.proc_owner, "0") << "dumpable";
    }
    EXPECT_EQ(maps, 2u);
    EXPECT_EQ(guards, 1u);
    EXPECT_EQ(keepers, 2u);
    EXPECT_GT(others, maps + guards + 1);  // workers and the held connection's process
    close(held);
}

// The map is told each request's client address and name and nothing else:
// neither the password nor the credentials as they were sent reach it,
// whether the login succeeds or not.
TEST_F(SealedProcessesTest, TheMapIsToldTheNameAlone)
{
    const std::string map = std::string(kTarget) + "/bin/kolvlintavo_login_name";
    const std::string told = "/run/sandbox/told";
    box_->WriteFile(told, "", 0666);
    ASSERT_EQ(server_->Shell("chmod 0666 " + told + " && mv " + map + " " + map + ".real"), 0);
    box_->WriteFile(map, "#!/bin/sh\ntee -a " + told + " | " + map + ".real\n", 0755);
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    struct Login {
        std::string user, password;
        int status;
    };
    const std::vector<Login> logins = {
        {kClientName, kClientPassword, 200},
        {kClientName, "Wrong-Pw-71c3", 401},
        {"eve", "Eve-Pw-0b9d", 401},
    };
    for (const Login &login : logins) {
        EXPECT_EQ(server_->RequestAs(login.user, login.password, "GET", "/docs/file").status,
                  login.status)
            << login.user;
    }
    const std::string text = box_->ReadFile(told);
    const std::string client = std::string("127.0.0.1 ") + kClientName;
    EXPECT_NE(text.find(client + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1 eve\n"), std::string::npos) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line == client || line == "127.0.0.1 eve") << line;
    }
    for (const Login &login : logins) {
        EXPECT_EQ(text.find(login.password), std::string::npos);
        EXPECT_EQ(text.find(bench::Base64(login.user + ":" + login.password)), std::string::npos);
    }
}

}  // namespace
}  // namespace e2e
