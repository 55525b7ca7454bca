// The control script runs as root for any caller: it depends neither on the
// caller's PATH nor on its umask, and it makes or changes nothing through a
// symbolic link in the package tree.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace e2e {
namespace {

using ScriptEnvironmentTest = PackageServerTest;

constexpr const char kFakeBin[] = "/run/sandbox/fake-bin";
constexpr const char kFakeRan[] = "/run/sandbox/fake-ran";

// The script and the tool, which hands the script its own environment, work
// alike whether the caller has no PATH, an empty one, or one whose programs
// are not the system's (they note that they ran and fail).
TEST_F(ScriptEnvironmentTest, WorksWhateverTheCallersPath)
{
    for (const char *name : {"apache2", "cat", "chmod", "chown", "env", "grep", "head", "kill",
                             "mkdir", "ps", "readlink", "rm", "sleep", "tail", "wc"}) {
        box_->WriteFile(std::string(kFakeBin) + "/" + name,
                        std::string("#!/bin/sh\necho ") + name + " >> " + kFakeRan + "\nexit 1\n",
                        0755);
    }
    const std::vector<std::vector<std::string>> environments = {
        {}, {"PATH="}, {std::string("PATH=") + kFakeBin}};
    int round = 0;
    for (const std::vector<std::string> &env : environments) {
        SCOPED_TRACE(env.empty() ? "no PATH" : env.front());
        const std::string name = "folder" + std::to_string(round++);
        box_->WriteFile(kShares + name + "/file", name);
        box_->WriteFile(tool_test::kRegistry, name + "\t" + kShares + name + "\n");
        box_->WriteFile(tool_test::kAliasFile, "\n");

        ExpectControl({"start"}, true, env);
        ExpectControl({"status"}, true, env);
        sandbox::RunOptions options;
        options.env = env;
        EXPECT_EQ(box_->Run(test_support::TargetCommand({kTool}), options), 0);
        ExpectServes(name);
        ExpectControl({"reload"}, true, env);
        ExpectControl({"stop"}, true, env);
        ExpectControl({"status"}, false, env);
    }
    EXPECT_FALSE(box_->Exists(kFakeRan)) << box_->ReadFile(kFakeRan);
}

// The environment of process `pid`, one "NAME=value" a line, sorted.
std::string Environment(PackageServer &server, const std::string &pid)
{
    server.Shell("tr '\\0' '\\n' < /proc/" + pid + "/environ | sort");
    return server.ShellOutput();
}

// The server starts in an environment of its own, whatever the caller's: the
// variables that the system's scripts for the server read (APACHE_*), the
// caller's HOME, locale and loader paths reach neither its main process nor
// its workers.
TEST_F(ScriptEnvironmentTest, TheServerRunsInAnEnvironmentOfItsOwn)
{
    const std::vector<std::string> callers = {
        kPath,
        "KOLV_MARKER=1",
        "HOME=/run/sandbox",
        "LANG=de_DE.UTF-8",
        "LC_ALL=de_DE.UTF-8",
        "APACHE_RUN_USER=root",
        "APACHE_CONFDIR=/run/sandbox",
        "APACHE_LOG_DIR=/run/sandbox",
        "LD_LIBRARY_PATH=/run/sandbox/no-such-lib",
    };
    ServeOnly("docs");
    ExpectControl({"start"}, true, callers);
    ExpectServes("docs");
    const std::string main = server_->PidFileText();
    const std::vector<std::string> workers = server_->Children(main);
    ASSERT_FALSE(workers.empty());
    const std::string own = "LC_ALL=C\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n";
    EXPECT_EQ(Environment(*server_, main), own);
    for (const std::string &worker : workers) {
        // The map of logins starts with no environment at all, and so do
        // the login guard and the logs' keepers under the emulator, whose
        // wrapper gives none (there, their command lines name them too).
        const auto runs = [&](const std::string &program) {
            return server_->Shell("tr '\\0' '\\n' < /proc/" + worker + "/cmdline | grep -qx '" +
                                  kTarget + "/bin/" + program + ".*'") == 0;
        };
        const bool none = runs("kolvlintavo_login_name") ||
                          (test_support::kUnderEmulation && (runs("kolvlintavo_login_guard") ||
                                                             runs("kolvlintavo_log_keeper")));
        EXPECT_EQ(Environment(*server_, worker), none ? "" : own) << worker;
    }
}

// start makes the server's directories with their own modes whatever the
// caller's umask, and puts right the modes of those that are there; the
// server makes its files under the script's umask.  Under umask 077 the
// directories were root's alone, and no account could reach the lock
// database: every LOCK failed.  Under 000 anyone could have written the logs.
// The logs name every client's files: root and the log group read them, and
// nobody else.
TEST_F(ScriptEnvironmentTest, StartMakesItsDirectoriesWhateverTheUmask)
{
    const struct group *adm = getgrnam("adm");
    ASSERT_NE(adm, nullptr);
    const gid_t log_group = adm->gr_gid;
    struct Directory {
        const char *path;
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    const std::vector<Directory> directories = {
        {"var", 0755, 0, 0},           {"var/run", 0755, 0, 0},
        {"var/log", 0750, 0, log_group}, {"var/lib", 0755, 0, 0},
        {"var/empty", 0755, 0, 0},     {"var/lib/dav", 0711, 0, 0},
    };
    struct Case {
        mode_t mask;   // the caller's umask
        mode_t found;  // the mode of the directories already there; 0: none are
    };
    const std::vector<Case> cases = {{077, 0}, {000, 0}, {022, 0777}, {022, 0700}};

    ServeOnly("inbox");
    ASSERT_EQ(chown((std::string(kShares) + "inbox").c_str(), kClientUid, kClientUid), 0);
    const std::string var = std::string(kTarget) + "/var";
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.mask) + ", found " + std::to_string(c.found));
        ASSERT_EQ(server_->Shell("rm -rf " + var), 0);
        for (const Directory &directory : directories) {
            if (c.found != 0) {
                box_->MakeDirs(std::string(kTarget) + "/" + directory.path);
                chmod((std::string(kTarget) + "/" + directory.path).c_str(), c.found);
            }
        }
        const mode_t callers = umask(c.mask);
        const int status = server_->Control({"start"});
        umask(callers);
        ASSERT_EQ(status, 0) << server_->ControlOutput();

        for (const Directory &directory : directories) {
            const std::string path = std::string(kTarget) + "/" + directory.path;
            struct stat st = {};
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
            EXPECT_EQ(st.st_mode & 07777, directory.mode) << path;
            EXPECT_EQ(st.st_uid, directory.owner) << path;
            EXPECT_EQ(st.st_gid, directory.group) << path;
        }
        const std::string file = "/inbox/locked" + std::to_string(round++);
        EXPECT_EQ(server_->Request("PUT", file, "to lock\n").status, 201);
        EXPECT_EQ(server_->Request("LOCK", file, kLockInfo, {"Timeout: Second-60"}).status, 200);
        struct File {
            const char *path;
            mode_t mode;
            gid_t group;
        };
        for (const File &made : std::vector<File>{{"var/run/httpd.pid", 0644, 0},
                                                  {"var/log/httpd-error.log", 0640, log_group},
                                                  {"var/log/httpd-error.log.1", 0640, log_group},
                                                  {"var/log/httpd-access.log", 0640, log_group},
                                                  {"var/log/httpd-access.log.1", 0640, log_group}}) {
            const std::string path = std::string(kTarget) + "/" + made.path;
            struct stat st = {};
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
            EXPECT_EQ(st.st_mode & 07777, made.mode) << path;
            EXPECT_EQ(st.st_uid, 0u) << path;
            EXPECT_EQ(st.st_gid, made.group) << path;
        }
        ExpectControl({"stop"}, true);
    }
    // The alias file that start makes where there is none, which the server
    // reads as root, is root's and 0644 whatever the umask.
    ASSERT_EQ(server_->Shell(std::string("rm ") + tool_test::kAliasFile), 0);
    const mode_t callers = umask(000);
    const int status = server_->Control({"start"});
    umask(callers);
    ASSERT_EQ(status, 0) << server_->ControlOutput();
    struct stat st = {};
    ASSERT_EQ(lstat(tool_test::kAliasFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
}

// A symbolic link in place of one of the server's directories would take
// start to make directories, change modes and hand the lock database's
// directory to the package's account wherever it points, and the server to
// write there.
// start refuses it and touches nothing there.
TEST_F(ScriptEnvironmentTest, StartRefusesASymbolicLinkForADirectory)
{
    const std::string elsewhere = "/run/sandbox/elsewhere";
    for (const char *directory :
         {"var", "var/run", "var/log", "var/lib", "var/lib/dav", "var/empty"}) {
        SCOPED_TRACE(directory);
        ASSERT_EQ(server_->Shell("rm -rf " + std::string(kTarget) + "/var " + elsewhere), 0);
        box_->MakeDirs(elsewhere, 0700);
        const std::string link = std::string(kTarget) + "/" + directory;
        box_->MakeDirs(link.substr(0, link.rfind('/')));
        ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);

        ExpectControl({"start"}, false);
        ExpectControl({"status"}, false);
        struct stat st = {};
        ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(server_->Shell("ls -A " + elsewhere), 0);
        EXPECT_EQ(server_->ShellOutput(), "");
        server_->Control({"stop"});  // a server that should not have started
    }
}

}  // namespace
}  // namespace e2e
