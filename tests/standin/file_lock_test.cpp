// The run lock: exclusion between processes, also when holders unlink the
// lock file; the wait limit; no inheritance across exec; the lock path's
// directory and symbolic links; who may open the lock's files; unlocking.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kolvcore_internal.h"
#include "sandbox.h"

namespace {

constexpr const char kLockDir[] = "/run/lock/Lintavo";
constexpr const char kLockPath[] = "/run/lock/Lintavo/update_share_folder_alias";
constexpr const char kCompanionPath[] = "/run/lock/Lintavo/.update_share_folder_alias.lock";
constexpr int kExclusive = 1;
constexpr int kUntouched = 12345;  // what *fd holds before a call that must fail

double MonotonicSeconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool IsRegularFile(const std::string &path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Octal(mode_t mode)
{
    char text[8];
    snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode));
    return text;
}

// Waits for a child and gives its exit status, or -1 when it did not exit.
int WaitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

char ReadByte(int fd)
{
    char byte = 0;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    return byte;
}

void WriteByte(int fd, char byte)
{
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

class LockTest : public ::testing::Test {
protected:
    // Locking `path` is refused for the path itself: no lock, *fd left
    // alone, and the error says so.
    static void ExpectPathRefused(const char *path)
    {
        int fd = kUntouched;
        NUCLErrorSet(0, "", 0);
        EXPECT_EQ(NUCLFileLockTimeByFile(path, kExclusive, 0, &fd), 0);
        EXPECT_EQ(fd, kUntouched);
        EXPECT_EQ(NUCLErrGet(), standin::kErrLockPath);
    }

    sandbox::Sandbox box_;
};

TEST_F(LockTest, CreatesTheLockFileAndMissingDirectories)
{
    // After a reboot the lock's directory is gone; parents may be gone too.
    for (const char *path : {kLockPath, "/run/lock/a/b/c/run"}) {
        SCOPED_TRACE(path);
        int fd = -1;
        ASSERT_NE(NUCLFileLockTimeByFile(path, kExclusive, 0, &fd), 0)
            << "error " << NUCLErrGet();
        EXPECT_GT(fd, 0);
        EXPECT_TRUE(IsRegularFile(path));
        EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
    }
}

TEST_F(LockTest, DescriptorIsAboveZeroAndClosedOnExecWhenStandardInputIsClosed)
{
    const int saved_stdin = fcntl(0, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved_stdin, 0);
    close(0);
    int fd = -1;
    const int locked = NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd);
    const int flags = fcntl(fd, F_GETFD);
    const bool stdin_reused = fcntl(0, F_GETFD) >= 0;
    dup2(saved_stdin, 0);
    close(saved_stdin);

    ASSERT_NE(locked, 0) << "error " << NUCLErrGet();
    EXPECT_GT(fd, 0);
    EXPECT_FALSE(stdin_reused) << "a descriptor was left open at 0";
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
}

// With every standard stream closed, the lock's descriptor is still none of
// them: a run's error message would otherwise go into the lock's file, or
// a program it runs would be handed the lock as its input.
TEST_F(LockTest, DescriptorIsPastTheStandardStreamsWhenAllAreClosed)
{
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(pipe2(to_parent, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The pipes' ends move past the streams before those close.
        const int report = fcntl(to_parent[1], F_DUPFD_CLOEXEC, 10);
        const int told = fcntl(to_child[0], F_DUPFD_CLOEXEC, 10);
        for (int stream = 0; stream <= 2; ++stream) {
            close(stream);
        }
        int fd = -1;
        if (report < 0 || told < 0 || NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd) == 0) {
            _exit(1);
        }
        const int flags = fcntl(fd, F_GETFD);
        const bool streams_closed = fcntl(0, F_GETFD) < 0 && fcntl(1, F_GETFD) < 0 &&
                                    fcntl(2, F_GETFD) < 0;
        WriteByte(report, fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) != 0 && streams_closed
                              ? 'L'
                              : 'X');
        ReadByte(told);  // hold until told
        WriteByte(report, NUCLFileUnlockByFile(fd) != 0 ? 'U' : 'X');
        _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    EXPECT_EQ(ReadByte(to_parent[0]), 'L')
        << "the descriptor is a standard stream's, not close-on-exec, or opened one";
    int fd = kUntouched;
    EXPECT_EQ(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0) << "not held";
    WriteByte(to_child[1], 'R');
    EXPECT_EQ(ReadByte(to_parent[0]), 'U') << "not released";
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0) << "not released";
    if (fd != kUntouched) {
        NUCLFileUnlockByFile(fd);
    }
    close(to_parent[0]);
    close(to_child[1]);
}

TEST_F(LockTest, RefusesSymbolicLinks)
{
    box_.MakeDirs("/run/elsewhere");
    struct Case {
        const char *title;
        const char *link;    // made a symbolic link ...
        const char *target;  // ... to this
        const char *lock;    // and then this is locked
        const char *must_not_appear;
    };
    const Case cases[] = {
        {"lock file", "/run/lock/one/run", "/run/elsewhere/victim", "/run/lock/one/run",
         "/run/elsewhere/victim"},
        {"directory", "/run/lock/two", "/run/elsewhere", "/run/lock/two/run",
         "/run/elsewhere/run"},
        {"directory's parent", "/run/lock/three", "/run/elsewhere", "/run/lock/three/sub/run",
         "/run/elsewhere/sub"},
        {"companion", "/run/lock/four/.run.lock", "/run/elsewhere/held", "/run/lock/four/run",
         "/run/elsewhere/held"},
        // Only the system can write in /run/plain, yet the lock's own
        // directory is never reached through a link.
        {"directory under a parent nobody else may write", "/run/plain/link", "/run/plain/real",
         "/run/plain/link/run", "/run/plain/real/run"},
    };
    box_.MakeDirs("/run/plain/real");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const std::string link(c.link);
        box_.MakeDirs(link.substr(0, link.rfind('/')));
        ASSERT_EQ(symlink(c.target, c.link), 0);
        ExpectPathRefused(c.lock);
        EXPECT_FALSE(box_.Exists(c.must_not_appear));
    }
}

// A lock directory that someone else made, or may write to, could already
// hold their lock or their companion file.
TEST_F(LockTest, RefusesADirectoryOthersOwnOrMayWrite)
{
    box_.MakeDirs("/run/lock/theirs");
    box_.MakeDirs("/run/lock/open");
    ASSERT_EQ(chmod("/run/lock/open", 0777), 0);
    box_.MakeDirs("/run/lock/group");
    ASSERT_EQ(chmod("/run/lock/group", 0775), 0);
    const bool other_user = chown("/run/lock/theirs", 65534, 65534) == 0;
    struct Case {
        const char *title;
        const char *lock;
    };
    std::vector<Case> cases = {
        {"directly in the world-writable tree", "/run/lock/run"},
        {"world-writable directory", "/run/lock/open/run"},
        {"group-writable directory", "/run/lock/group/run"},
    };
    if (other_user) {  // not where only one user is mapped
        cases.push_back({"another user's directory", "/run/lock/theirs/run"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        ExpectPathRefused(c.lock);
        EXPECT_FALSE(box_.Exists(c.lock));
    }
}

// A link that only the system could have made, outside the world-writable
// tree, is followed.
TEST_F(LockTest, FollowsTheSystemsOwnLinksAboveTheLockDirectory)
{
    ASSERT_EQ(chmod("/run", 0755), 0);
    ASSERT_EQ(symlink("/run/lock", "/run/lock-link"), 0);
    int fd = kUntouched;
    ASSERT_NE(NUCLFileLockTimeByFile("/run/lock-link/five/run", kExclusive, 0, &fd), 0);
    EXPECT_TRUE(box_.Exists("/run/lock/five/run"));
    EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
}

// Whoever can open the companion can hold its flock, and every run would
// then wait for the lock in vain.  So only the owner may open the lock's
// files, whatever the umask, also when an earlier run left them open to all.
TEST_F(LockTest, OnlyTheOwnerMayOpenTheLockFiles)
{
    struct Case {
        const char *title;
        mode_t umask;
        mode_t left;  // the mode the files had before; 0: none were there
    };
    const Case cases[] = {
        {"umask 000", 0, 0},
        {"umask 022", 022, 0},
        {"umask 077", 077, 0},
        {"left open to all", 0, 0666},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        unlink(kLockPath);
        unlink(kCompanionPath);
        if (c.left != 0) {
            box_.WriteFile(kLockPath, "", c.left);
            box_.WriteFile(kCompanionPath, "", c.left);
        }
        const mode_t saved = umask(c.umask);
        int fd = -1;
        const int locked = NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd);
        umask(saved);
        ASSERT_NE(locked, 0) << "error " << NUCLErrGet();
        EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
        for (const char *path : {kLockPath, kCompanionPath}) {
            struct stat st = {};
            ASSERT_EQ(lstat(path, &st), 0) << path;
            EXPECT_EQ(Octal(st.st_mode & 07777), "600") << path;
        }
    }
}

// A user may have made the lock's files before the directory became the
// caller's; they stay theirs, and their owner may hold locks on them.  The
// lock replaces them with fresh files of the caller's, mode 0600.
TEST_F(LockTest, ReplacesLockFilesThatAnotherUserOwns)
{
    struct Case {
        const char *title;
        std::vector<const char *> theirs;
    };
    const Case cases[] = {
        {"lock file", {kLockPath}},
        {"companion", {kCompanionPath}},
        {"both", {kLockPath, kCompanionPath}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        unlink(kLockPath);
        unlink(kCompanionPath);
        std::vector<int> their_fds;
        std::vector<ino_t> their_inodes;
        for (const char *path : c.theirs) {
            box_.WriteFile(path, "", 0666);
            if (chown(path, 65534, 65534) != 0) {
                GTEST_SKIP() << "no other user to give files to: that needs real root";
            }
            // Their owner holds every lock there is on them.
            const int theirs = open(path, O_RDWR | O_CLOEXEC);
            ASSERT_GE(theirs, 0);
            struct flock all = {};
            all.l_type = F_WRLCK;
            all.l_whence = SEEK_SET;
            ASSERT_EQ(flock(theirs, LOCK_EX | LOCK_NB), 0);
            ASSERT_EQ(fcntl(theirs, F_OFD_SETLK, &all), 0);
            struct stat st = {};
            ASSERT_EQ(fstat(theirs, &st), 0);
            their_fds.push_back(theirs);
            their_inodes.push_back(st.st_ino);
        }

        int fd = kUntouched;
        ASSERT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0)
            << "error " << NUCLErrGet();
        for (const char *path : {kLockPath, kCompanionPath}) {
            struct stat st = {};
            ASSERT_EQ(lstat(path, &st), 0) << path;
            EXPECT_EQ(st.st_uid, geteuid()) << path;
            EXPECT_EQ(Octal(st.st_mode & 07777), "600") << path;
            for (const ino_t theirs : their_inodes) {
                EXPECT_NE(st.st_ino, theirs) << path << " is still theirs";
            }
        }
        // The lock held is that of the companion now at its name.
        struct stat held = {};
        struct stat named = {};
        ASSERT_EQ(fstat(fd, &held), 0);
        ASSERT_EQ(lstat(kCompanionPath, &named), 0);
        EXPECT_EQ(held.st_ino, named.st_ino);
        int other = kUntouched;
        EXPECT_EQ(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &other), 0);
        EXPECT_EQ(NUCLErrGet(), standin::kErrLockTimeout);
        EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
        for (const int theirs : their_fds) {
            close(theirs);
        }
    }
}

// A lock file or companion with another name could be any file of the
// caller's, linked there before; it is replaced, and that file is left alone.
TEST_F(LockTest, ReplacesLockFilesWithAnotherName)
{
    for (const char *path : {kLockPath, kCompanionPath}) {
        SCOPED_TRACE(path);
        unlink(kLockPath);
        unlink(kCompanionPath);
        const std::string precious = sandbox::Sandbox::Scratch() + "/precious";
        unlink(precious.c_str());
        box_.WriteFile(precious, "kept", 0644);
        box_.MakeDirs(kLockDir);
        ASSERT_EQ(link(precious.c_str(), path), 0);
        int fd = kUntouched;
        ASSERT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0)
            << "error " << NUCLErrGet();
        EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
        struct stat st = {};
        ASSERT_EQ(stat(precious.c_str(), &st), 0);
        EXPECT_EQ(Octal(st.st_mode & 07777), "644");
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(box_.ReadFile(precious), "kept");
    }
}

// The same seen by another user: neither file opens for them.
TEST_F(LockTest, AnotherUserCannotOpenTheLockFiles)
{
    int fd = -1;
    ASSERT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0);
    ASSERT_NE(NUCLFileUnlockByFile(fd), 0);
    constexpr int kCannotSwitch = 100;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(kCannotSwitch);
        }
        int opened = 0;  // a bit for each file that opened, 4 for another error
        const char *paths[] = {kLockPath, kCompanionPath};
        for (int i = 0; i < 2; ++i) {
            const int other = open(paths[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            opened |= other >= 0 ? 1 << i : errno != EACCES ? 4 : 0;
        }
        _exit(opened);
    }
    const int status = WaitExit(pid);
    if (status == kCannotSwitch) {
        GTEST_SKIP() << "no other user to become: that needs real root";
    }
    EXPECT_EQ(status, 0) << "1: the lock file opened, 2: the companion, 4: another error";
}

TEST_F(LockTest, RejectsOtherModesAndANegativeWait)
{
    struct Case {
        int mode;
        int wait;
    };
    for (const Case c : {Case{0, 0}, Case{2, 0}, Case{-1, 0}, Case{kExclusive, -1}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " wait " + std::to_string(c.wait));
        int fd = kUntouched;
        EXPECT_EQ(NUCLFileLockTimeByFile(kLockPath, c.mode, c.wait, &fd), 0);
        EXPECT_EQ(fd, kUntouched);
        EXPECT_EQ(NUCLErrGet(), standin::kErrInvalidArgument);
    }
}

TEST_F(LockTest, GivesUpAfterTheWaitLimit)
{
    int held = -1;
    ASSERT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &held), 0);

    int fd = kUntouched;
    NUCLErrorSet(0, "", 0);
    EXPECT_EQ(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0);
    EXPECT_EQ(fd, kUntouched);
    EXPECT_EQ(NUCLErrGet(), standin::kErrLockTimeout);

    NUCLErrorSet(0, "", 0);
    const double start = MonotonicSeconds();
    EXPECT_EQ(NUCLFileLockTimeByFile(kLockPath, kExclusive, 1, &fd), 0);
    EXPECT_GE(MonotonicSeconds() - start, 1.0);
    EXPECT_EQ(fd, kUntouched);
    EXPECT_EQ(NUCLErrGet(), standin::kErrLockTimeout);

    EXPECT_NE(NUCLFileUnlockByFile(held), 0);
    EXPECT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0);
    EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
}

// A releases; B, waiting, gets the lock; A unlinks the lock file as the tool
// does; C then finds no file at the path, makes a new one, and must still be
// kept out while B holds the lock.
TEST_F(LockTest, StaysExclusiveWhenTheLockFileIsUnlinkedAfterRelease)
{
    int a = -1;
    ASSERT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &a), 0);
    int to_parent[2];
    int to_b[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_b), 0);
    const pid_t b = fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
        close(to_parent[0]);
        close(to_b[1]);
        int fd = -1;
        if (NUCLFileLockTimeByFile(kLockPath, kExclusive, 30, &fd) == 0) {
            _exit(1);
        }
        WriteByte(to_parent[1], 'B');
        ReadByte(to_b[0]);  // hold until told
        _exit(NUCLFileUnlockByFile(fd) != 0 ? 0 : 2);
    }
    close(to_parent[1]);
    close(to_b[0]);
    ASSERT_NE(NUCLFileUnlockByFile(a), 0);
    EXPECT_EQ(ReadByte(to_parent[0]), 'B') << "B did not get the lock";
    ASSERT_EQ(unlink(kLockPath), 0);

    int c = kUntouched;
    EXPECT_EQ(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &c), 0)
        << "C got the lock while B held it";
    EXPECT_EQ(NUCLErrGet(), standin::kErrLockTimeout);

    WriteByte(to_b[1], 'R');
    EXPECT_EQ(WaitExit(b), 0);
    c = kUntouched;
    EXPECT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &c), 0);
    EXPECT_NE(NUCLFileUnlockByFile(c), 0);
    close(to_parent[0]);
    close(to_b[1]);
}

// Many processes take the lock in turn the way the tool does, unlinking the
// lock file after each release.  Inside, each makes a marker file that must
// not exist yet.
TEST_F(LockTest, ManyProcessesNeverHoldItAtOnce)
{
    constexpr int kProcesses = 20;
    constexpr int kRounds = 25;
    const std::string marker = sandbox::Sandbox::Scratch() + "/inside";
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            for (int round = 0; round < kRounds && status == 0; ++round) {
                int fd = -1;
                if (NUCLFileLockTimeByFile(kLockPath, kExclusive, 60, &fd) == 0) {
                    status = 1;
                    break;
                }
                const int inside = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (inside < 0) {
                    status = 2;  // another process is inside
                } else {
                    close(inside);
                    sched_yield();
                    unlink(marker.c_str());
                }
                if (NUCLFileUnlockByFile(fd) == 0) {
                    status = 3;
                }
                unlink(kLockPath);
            }
            _exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        EXPECT_EQ(WaitExit(pid), 0) << "1: no lock, 2: two inside at once, 3: no unlock";
    }
}

// The holder runs a program that leaves a daemon behind, then releases the
// lock, or is killed before it can.  Either way the daemon must not keep the
// lock: every later run would wait for it in vain.
TEST_F(LockTest, ProgramsStartedByTheHolderDoNotInheritIt)
{
    const std::string pid_file = sandbox::Sandbox::Scratch() + "/sleeper.pid";
    const std::string script = "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " + pid_file;
    for (const bool unlocks : {true, false}) {
        SCOPED_TRACE(unlocks ? "the holder unlocks" : "the holder dies holding it");
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            int fd = -1;
            if (NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd) == 0 ||
                NUCLExec("/bin/sh", "-c", script.c_str(), nullptr, nullptr) != 0) {
                _exit(1);
            }
            if (unlocks && NUCLFileUnlockByFile(fd) == 0) {
                _exit(2);
            }
            unlink(kLockPath);
            _exit(0);
        }
        ASSERT_EQ(WaitExit(holder), 0);
        // Its pid is the sandbox's, so it is looked for there; the sandbox's
        // end ends it.
        ASSERT_EQ(box_.Run({"/bin/sh", "-c", "kill -0 \"$(cat \"$1\")\"", "sh", pid_file}), 0)
            << "the daemon is not running";

        int fd = kUntouched;
        EXPECT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0)
            << "the daemon kept the lock";
        if (fd != kUntouched) {
            NUCLFileUnlockByFile(fd);
        }
    }
}

// Waiters queue up behind a holder one at a time, each once the one before
// has begun to wait; each writes its mark into a pipe while it holds
// the lock, so the pipe gives the order in which they had it.
class LockQueueTest : public LockTest {
protected:
    // Seconds, for the waiters that must get it: as long as starting them
    // all may take under an emulator on a busy machine.
    static constexpr int kWaitedAll = 30;
    static constexpr int kGaveUp = 1;      // exit status of a waiter that gave up

    void SetUp() override
    {
        ASSERT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &held_), 0);
        ASSERT_EQ(pipe2(order_, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(linger_, O_CLOEXEC), 0);
    }

    void TearDown() override
    {
        for (int fd : {order_[0], order_[1], linger_[0], linger_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Starts a waiter with `mark` that waits up to `wait` seconds, and returns
    // once it has begun to wait.  One that gets the lock writes
    // its mark, holds the lock a moment, releases it, unlinks the lock file as
    // the tool does and exits 0.  One that gives up writes its mark in lower
    // case and exits kGaveUp; with `lingers`, only once the linger pipe is
    // closed, so that whatever it still held would keep holding meanwhile.
    pid_t StartWaiter(char mark, int wait, bool lingers = false)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return -1;
        }
        const int tickets = Tickets();
        const pid_t pid = fork();
        if (pid == 0) {
            close(held_);  // the lock stays the test's: it keeps its own descriptor
            close(ready[0]);
            close(order_[0]);
            close(linger_[1]);
            WriteByte(ready[1], 'r');
            int fd = -1;
            if (NUCLFileLockTimeByFile(kLockPath, kExclusive, wait, &fd) == 0) {
                if (NUCLErrGet() != standin::kErrLockTimeout) {
                    _exit(2);
                }
                WriteByte(order_[1], static_cast<char>(tolower(mark)));
                if (lingers) {
                    ReadByte(linger_[0]);  // till the test closes it
                }
                _exit(kGaveUp);
            }
            WriteByte(order_[1], mark);
            const struct timespec moment = {0, 5 * 1000 * 1000};
            nanosleep(&moment, nullptr);
            const bool unlocked = NUCLFileUnlockByFile(fd) != 0;
            unlink(kLockPath);
            _exit(unlocked ? 0 : 2);
        }
        close(ready[1]);
        if (pid > 0) {
            ReadByte(ready[0]);
            // It waits once it holds its ticket, a lock on the companion.
            for (int tries = 0; tries < 10000 && Tickets() <= tickets; ++tries) {
                const struct timespec moment = {0, 1000 * 1000};
                nanosleep(&moment, nullptr);
            }
        }
        close(ready[0]);
        return pid;
    }

    // The byte locks on the lock's companion file, one for each taker in its
    // queue, as the kernel lists them.
    static int Tickets()
    {
        struct stat st = {};
        if (stat("/run/lock/Lintavo/.update_share_folder_alias.lock", &st) != 0) {
            return 0;
        }
        char file[64];
        snprintf(file, sizeof file, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                 static_cast<unsigned long>(st.st_ino));
        std::ifstream locks("/proc/locks");
        int count = 0;
        for (std::string line; std::getline(locks, line);) {
            std::istringstream fields(line);
            std::string number, kind, advisory, mode, pid, id;
            fields >> number >> kind >> advisory >> mode >> pid >> id;
            count += kind == "OFDLCK" && id == file;
        }
        return count;
    }

    // The marks written so far, once every writer has gone.
    std::string Order()
    {
        close(order_[1]);
        order_[1] = -1;
        std::string order;
        char byte = 0;
        while (read(order_[0], &byte, 1) == 1) {
            order += byte;
        }
        return order;
    }

    int held_ = -1;
    int order_[2] = {-1, -1};
    int linger_[2] = {-1, -1};
};

TEST_F(LockQueueTest, WaitersGetTheLockInTheOrderTheyCame)
{
    const std::string marks = "ABCDEF";
    std::vector<pid_t> waiters;
    for (char mark : marks) {
        const pid_t pid = StartWaiter(mark, kWaitedAll);
        ASSERT_GT(pid, 0);
        waiters.push_back(pid);
    }
    ASSERT_NE(NUCLFileUnlockByFile(held_), 0);
    for (pid_t pid : waiters) {
        EXPECT_EQ(WaitExit(pid), 0) << kGaveUp << ": gave up, 2: another failure";
    }
    EXPECT_EQ(Order(), marks);
}

// C gives up while the test still holds the lock, and lives on; D is killed
// while it waits.  Neither may hold up those that came after them.
TEST_F(LockQueueTest, AWaiterThatGivesUpOrDiesHoldsUpNobody)
{
    const pid_t a = StartWaiter('A', kWaitedAll);
    const pid_t b = StartWaiter('B', kWaitedAll);
    const pid_t c = StartWaiter('C', 1, true);
    const pid_t d = StartWaiter('D', kWaitedAll);
    const pid_t e = StartWaiter('E', kWaitedAll);
    const pid_t f = StartWaiter('F', kWaitedAll);
    const pid_t g = StartWaiter('G', kWaitedAll);
    ASSERT_TRUE(a > 0 && b > 0 && c > 0 && d > 0 && e > 0 && f > 0 && g > 0);
    EXPECT_EQ(ReadByte(order_[0]), 'c') << "C did not give up first";
    ASSERT_EQ(kill(d, SIGKILL), 0);
    EXPECT_EQ(WaitExit(d), -1);

    ASSERT_NE(NUCLFileUnlockByFile(held_), 0);
    for (pid_t pid : {a, b, e, f, g}) {
        EXPECT_EQ(WaitExit(pid), 0) << kGaveUp << ": gave up, 2: another failure";
    }
    close(linger_[1]);
    linger_[1] = -1;
    EXPECT_EQ(WaitExit(c), kGaveUp);
    EXPECT_EQ(Order(), "ABEFG");
}

TEST_F(LockTest, HolderThatDiesReleasesIt)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = -1;
        _exit(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd) != 0 ? 0 : 1);
    }
    ASSERT_EQ(WaitExit(pid), 0);
    int fd = kUntouched;
    EXPECT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &fd), 0);
    EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
}

TEST_F(LockTest, UnlockFailsForADescriptorWithoutTheLock)
{
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    int lock = -1;
    ASSERT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &lock), 0);
    ASSERT_NE(NUCLFileUnlockByFile(lock), 0);
    const int closed = lock;  // unlocked and closed just now

    for (const int fd : {-1, closed, other}) {
        SCOPED_TRACE("descriptor " + std::to_string(fd));
        NUCLErrorSet(0, "", 0);
        EXPECT_EQ(NUCLFileUnlockByFile(fd), 0);
        EXPECT_EQ(NUCLErrGet(), standin::kErrNotLocked);
    }
    EXPECT_GE(fcntl(other, F_GETFD), 0) << "the other descriptor was closed";
    close(other);
}

// A lock descriptor the caller closed itself, whose number then went to
// another file, is not taken for the lock.
TEST_F(LockTest, UnlockFailsForAReusedDescriptorNumber)
{
    int lock = -1;
    ASSERT_NE(NUCLFileLockTimeByFile(kLockPath, kExclusive, 0, &lock), 0);
    close(lock);
    const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(reused, lock);
    EXPECT_EQ(NUCLFileUnlockByFile(reused), 0);
    EXPECT_EQ(NUCLErrGet(), standin::kErrNotLocked);
    EXPECT_GE(fcntl(reused, F_GETFD), 0);
    close(reused);
}

}  // namespace
