// The run lock's directory as the system makes it at boot from the package's
// tmpfiles.d entry (which the appliance links into /usr/lib/tmpfiles.d):
// root's and 0755, before any user can make it, and even when one made it
// first; the platform's lock then takes it.  And as the package's own
// integration script makes it before that first boot, whatever a user left
// at its place.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kolvcore.h"
#include "package_install.h"
#include "sandbox.h"
#include "target_command.h"

namespace package_test {
namespace {

// Debian's systemd or systemd-standalone-tmpfiles; "" when neither is there.
std::string TmpfilesCommand()
{
    for (const char *path : {"/usr/bin/systemd-tmpfiles", "/bin/systemd-tmpfiles"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// Checks that `path` is a directory itself (no link), root's, mode 0755.
void ExpectRootsDirectory(const std::string &path)
{
    struct stat st = {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_gid, 0u) << path;
}

TEST(TmpfilesTest, TheEntryMakesALockDirectoryOfRootsThatTheLockTakes)
{
    const std::string tmpfiles = TmpfilesCommand();
    if (tmpfiles.empty()) {
        GTEST_SKIP() << "systemd-tmpfiles is not installed (Debian's systemd-standalone-tmpfiles "
                        "or systemd has it)";
    }
    for (const bool made_first : {false, true}) {
        SCOPED_TRACE(made_first ? "another user made it first" : "missing, as after a boot");
        sandbox::Sandbox box;
        ASSERT_TRUE(Install(box, 022));
        const std::string entry = std::string(kTarget) + "/etc/tmpfiles.d/lintavo.conf";
        ASSERT_TRUE(box.Exists(entry));

        // A root of its own, with /run/lock as at boot and the entry linked in.
        const std::string root = sandbox::Sandbox::Scratch() + "/root";
        const std::string lock_dir = root + "/run/lock/Lintavo";
        box.MakeDirs(root + "/run/lock");
        ASSERT_EQ(chmod((root + "/run/lock").c_str(), 01777), 0);
        box.WriteFile(root + "/usr/lib/tmpfiles.d/lintavo.conf", box.ReadFile(entry));
        if (made_first) {
            box.MakeDirs(lock_dir);
            ASSERT_EQ(chmod(lock_dir.c_str(), 0777), 0);
            if (chown(lock_dir.c_str(), 65534, 65534) != 0) {
                GTEST_SKIP() << "no other user to own the directory: that needs real root";
            }
        }

        const std::string output = sandbox::Sandbox::Scratch() + "/tmpfiles.out";
        sandbox::RunOptions options;
        options.output_file = output;
        EXPECT_EQ(box.Run({tmpfiles, "--create", "--root=" + root}, options), 0)
            << box.ReadFile(output);
        ExpectRootsDirectory(lock_dir);

        int fd = -1;
        const std::string lock = lock_dir + "/update_share_folder_alias";
        ASSERT_NE(NUCLFileLockTimeByFile(lock.c_str(), 1, 0, &fd), 0) << "error " << NUCLErrGet();
        EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
    }
}

// Runs `command` with /bin/sh in `box`; its exit status, and what it wrote in
// `output`.
int Shell(sandbox::Sandbox &box, const std::string &command, std::string *output = nullptr)
{
    const std::string file = sandbox::Sandbox::Scratch() + "/shell.out";
    sandbox::RunOptions options;
    options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    options.output_file = file;
    box.WriteFile(file, "");
    const int status = box.Run({"/bin/sh", "-c", command}, options);
    if (output != nullptr) {
        *output = box.ReadFile(file);
    }
    return status;
}

const std::string kLockDir = "/run/lock/Lintavo";
const std::string kUsers = "/run/sandbox/users";  // a directory of user 65534's own

// Installs the package in `box` for the integration script to run there: the
// system's tmpfiles.d directory of the sandbox's own, and kUsers with a file
// in it.  Under emulation the script cannot start the package's program for
// the target by itself, so a wrapper at its place runs it through the
// emulator.
void SetUpIntegration(sandbox::Sandbox &box)
{
    ASSERT_TRUE(Install(box, 022));
    std::string output;
    ASSERT_EQ(Shell(box, "mkdir -p /run/sandbox/tmpfiles.d && "
                         "mount --bind /run/sandbox/tmpfiles.d /usr/lib/tmpfiles.d", &output),
              0)
        << output;
    box.MakeDirs(kUsers + "/inside");
    box.WriteFile(kUsers + "/inside/file", "the user's\n");
    ASSERT_EQ(Shell(box, "chown -R 65534:65534 " + kUsers, &output), 0) << output;
    if (test_support::kUnderEmulation) {
        const std::string program = std::string(kTarget) + "/bin/kolvlintavo_lock_dir";
        const std::string moved = program + ".target";
        ASSERT_EQ(rename(program.c_str(), moved.c_str()), 0);
        box.WriteFile(program, test_support::EmulatorWrapper(moved), 0755);
    }
}

// What the integration must leave, whatever a user did: the script's
// success, silent; the entry linked in; root's 0755 directory at kLockDir,
// holding `kept` alone ("" or names each on a line), as the only entry of
// /run/lock; kUsers as it was; and a lock that a run can take there.
void ExpectTheLockDirectory(sandbox::Sandbox &box, int status, const std::string &script_output,
                            const std::string &kept)
{
    EXPECT_EQ(status, 0);
    EXPECT_EQ(script_output, "");
    std::string output;
    EXPECT_EQ(Shell(box, "readlink /usr/lib/tmpfiles.d/lintavo.conf", &output), 0);
    EXPECT_EQ(output, std::string(kTarget) + "/etc/tmpfiles.d/lintavo.conf\n");
    // The web server's PAM service, in /etc/pam.d where PAM finds it.
    EXPECT_EQ(Shell(box, "readlink /etc/pam.d/lintavo-webdav", &output), 0);
    EXPECT_EQ(output, std::string(kTarget) + "/etc/pam.d/lintavo-webdav\n");
    ExpectRootsDirectory(kLockDir);
    EXPECT_EQ(Shell(box, "ls -A " + kLockDir, &output), 0);
    EXPECT_EQ(output, kept);
    EXPECT_EQ(Shell(box, "ls -A /run/lock", &output), 0);
    EXPECT_EQ(output, "Lintavo\n");
    EXPECT_EQ(Shell(box, "find " + kUsers + " -printf '%u %p\\n' | sort", &output), 0);
    EXPECT_EQ(output, "nobody " + kUsers + "\nnobody " + kUsers + "/inside\nnobody " + kUsers +
                          "/inside/file\n");

    int fd = -1;
    const std::string lock = kLockDir + "/update_share_folder_alias";
    ASSERT_NE(NUCLFileLockTimeByFile(lock.c_str(), 1, 0, &fd), 0) << "error " << NUCLErrGet();
    EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
}

// Until the first boot after the install, the integration script links the
// entry in and applies it.  Whatever a user made at the lock directory's
// place in the world-writable /run/lock, a root directory of 0755 is there
// afterwards, which the lock takes, and what a link pointed to is left as
// it was.  A directory of root's, where a run may hold the lock, is kept.
TEST(TmpfilesTest, TheIntegrationLeavesALockDirectoryOfRootsWhateverWasThere)
{
    if (TmpfilesCommand().empty()) {
        GTEST_SKIP() << "systemd-tmpfiles is not installed (Debian's systemd-standalone-tmpfiles "
                        "or systemd has it)";
    }
    const std::string as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    struct Case {
        const char *what;
        std::string make;  // run as root before the script
    };
    const std::vector<Case> cases = {
        {"nothing, as after a boot", ""},
        {"a symbolic link to a directory of the user's",
         as_user + "ln -s " + kUsers + " " + kLockDir},
        // A directory of root's that a link names is no directory of root's
        // at the path: kept, it would fail every run (the lock refuses the
        // world-writable /tmp).
        {"a symbolic link to /tmp", as_user + "ln -s /tmp " + kLockDir},
        {"a file of the user's", as_user + "sh -c 'echo x > " + kLockDir + "'"},
        // The user holds the lock's companion file locked: a run that took
        // the directory as it is would wait for it in vain.
        {"a directory of the user's with files in it, one held locked",
         as_user + "sh -c 'mkdir -m 0777 " + kLockDir + " && touch " + kLockDir +
             "/update_share_folder_alias && (flock " + kLockDir +
             "/.update_share_folder_alias.lock sleep 60 > /dev/null 2>&1 &) && "
             "for try in $(seq 500); do [ -e " + kLockDir +
             "/.update_share_folder_alias.lock ] && break; sleep 0.01; done'"},
        {"a directory of root's with the wrong mode and a file in it",
         "mkdir -m 0775 " + kLockDir + " && touch " + kLockDir + "/kept"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        SetUpIntegration(box);
        if (HasFatalFailure()) {
            return;
        }
        std::string output;
        if (!c.make.empty()) {
            ASSERT_EQ(Shell(box, c.make, &output), 0) << output;
        }

        const int status =
            Shell(box, std::string(kTarget) + "/scripts/kolvlintavo_package_hooks.sh install", &output);
        ExpectTheLockDirectory(box, status, output, c.make.rfind("mkdir", 0) == 0 ? "kept\n" : "");
    }
}

// As the package goes, the integration removes what it made: its two links
// and the lock directory, and nothing that is not its own (a PAM service of
// that name that the system's administrator put there).
TEST(TmpfilesTest, RemoveTakesAwayTheIntegrationsOwnLinksAlone)
{
    if (TmpfilesCommand().empty()) {
        GTEST_SKIP() << "systemd-tmpfiles is not installed (Debian's systemd-standalone-tmpfiles "
                        "or systemd has it)";
    }
    for (const bool own_pam : {true, false}) {
        SCOPED_TRACE(own_pam ? "the package's PAM link" : "the administrator's PAM file");
        sandbox::Sandbox box;
        SetUpIntegration(box);
        if (HasFatalFailure()) {
            return;
        }
        const std::string script = std::string(kTarget) + "/scripts/kolvlintavo_package_hooks.sh";
        std::string output;
        ASSERT_EQ(Shell(box, script + " install", &output), 0) << output;
        if (!own_pam) {
            ASSERT_EQ(Shell(box, "rm /etc/pam.d/lintavo-webdav && echo 'auth required pam_deny.so' > "
                                 "/etc/pam.d/lintavo-webdav", &output),
                      0)
                << output;
        }
        ASSERT_EQ(Shell(box, script + " remove", &output), 0) << output;
        EXPECT_EQ(output, "");
        struct stat st = {};
        EXPECT_NE(lstat("/usr/lib/tmpfiles.d/lintavo.conf", &st), 0);
        EXPECT_NE(lstat(kLockDir.c_str(), &st), 0);
        EXPECT_EQ(lstat("/etc/pam.d/lintavo-webdav", &st) == 0, !own_pam);
        EXPECT_TRUE(own_pam || box.ReadFile("/etc/pam.d/lintavo-webdav") == "auth required pam_deny.so\n");
    }
}

// Forks a process of user 65534 that makes kLockDir again whenever it is
// missing, as fast as it can, until it is killed (or a minute has passed):
// a directory with a file in it, or a symbolic link to kUsers.  Returns its
// pid once kLockDir is there, or -1 when it never came.
pid_t StartUserWhoKeepsMakingIt(bool link)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const std::string file = kLockDir + "/held";
        const time_t end = time(nullptr) + 60;
        while (time(nullptr) < end) {
            if (link) {
                symlink(kUsers.c_str(), kLockDir.c_str());
            } else if (mkdir(kLockDir.c_str(), 0777) == 0) {
                close(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
            }
        }
        _exit(0);
    }
    struct stat st = {};
    for (int try_ = 0; pid > 0 && try_ < 5000; try_++) {
        if (lstat(kLockDir.c_str(), &st) == 0) {
            return pid;
        }
        usleep(1000);
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

// A user who keeps making the lock directory's place theirs while the
// integration script runs gets no moment in which it is free: the script
// replaces what it finds in one rename, round after round.
TEST(TmpfilesTest, TheIntegrationWinsAgainstAUserWhoKeepsMakingTheLockDirectory)
{
    if (TmpfilesCommand().empty()) {
        GTEST_SKIP() << "systemd-tmpfiles is not installed (Debian's systemd-standalone-tmpfiles "
                        "or systemd has it)";
    }
    sandbox::Sandbox box;
    SetUpIntegration(box);
    if (HasFatalFailure()) {
        return;
    }
    for (int round = 0; round < 20; round++) {
        const bool link = round % 2 == 1;
        SCOPED_TRACE(std::string(link ? "a symbolic link" : "a directory with a file in it") +
                     ", round " + std::to_string(round));
        std::string output;
        ASSERT_EQ(Shell(box, "rm -rf " + kLockDir, &output), 0) << output;
        const pid_t user = StartUserWhoKeepsMakingIt(link);
        ASSERT_GT(user, 0) << "the user made nothing at " << kLockDir;
        const int status =
            Shell(box, std::string(kTarget) + "/scripts/kolvlintavo_package_hooks.sh install", &output);
        kill(user, SIGKILL);
        waitpid(user, nullptr, 0);
        ExpectTheLockDirectory(box, status, output, "");
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
}  // namespace package_test
