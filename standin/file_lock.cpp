// file_lock.cpp - the timed, exclusive lock named by a path.
//
// What is locked is not the file at the path but a companion file beside it,
// ".<name>.lock" in the same directory, which nobody removes.  The lock file
// itself is still created, for those who look for it, but holders unlink it
// after releasing, and a lock on it would then belong to a file that is no
// longer at the path: a waiter would get the lock on the old file while the
// next run made a new one and locked that, and both would hold the lock.  The
// companion stays, so every taker locks the same file.  (Checking after the
// lock that the path still names the locked file cannot help: the unlink
// comes after the release.)
//
// The lock is a flock() on the companion's open file description, so it is
// released when the holder closes its descriptor or dies.  The descriptor is
// close-on-exec: a program the holder starts, or a daemon that one leaves
// behind, never keeps the lock.  Waiting is polling: a non-blocking try every
// 10 ms until a CLOCK_MONOTONIC deadline, with no signals or timers.  The
// directory, the lock file and the companion are opened without following
// symbolic links, since the lock directories are world-writable.  The lock
// file and the companion are mode 0600, whatever the umask and whatever mode
// an earlier run left: a user who could open the companion could hold its
// flock, and every run of its owner would then wait in vain.

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "held_locks.h"
#include "kolvcore_internal.h"
#include "lock_directory.h"

namespace {

constexpr int kExclusiveMode = 1;
constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kPollNanoseconds = 10 * 1000 * 1000;
constexpr int kFileFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr mode_t kFileMode = 0600;
constexpr int kFirstFreeDescriptor = 3;  // past the standard streams

int64_t NowNanoseconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// Opens the file `name` in `dir_fd`, making it when it is missing, and gives
// it mode 0600.  Returns the descriptor, or -1.
int OpenPrivate(int dir_fd, const char *name)
{
    const int fd = openat(dir_fd, name, kFileFlags, kFileMode);
    if (fd >= 0 && fchmod(fd, kFileMode) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Makes the lock file `name` in `dir_fd` and opens its companion.  Returns a
// close-on-exec descriptor of the companion, a regular file, numbered past
// the standard streams; or -1 with the last error set.
int OpenCompanion(int dir_fd, const char *name, struct stat *st)
{
    const int named = OpenPrivate(dir_fd, name);
    if (named < 0) {
        STANDIN_RAISE(standin::kErrLockPath);
        return -1;
    }
    close(named);

    const size_t length = strlen(name) + sizeof(".") + sizeof(".lock");
    char *companion = static_cast<char *>(malloc(length));
    if (companion == nullptr) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return -1;
    }
    snprintf(companion, length, ".%s.lock", name);
    int fd = OpenPrivate(dir_fd, companion);
    free(companion);
    if (fd < 0) {
        STANDIN_RAISE(standin::kErrLockPath);
        return -1;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        STANDIN_RAISE(standin::kErrLockPath);
        return -1;
    }
    if (fd < kFirstFreeDescriptor) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
        close(fd);
        if (high < 0) {
            STANDIN_RAISE(standin::kErrLockSystem);
            return -1;
        }
        fd = high;
    }
    return fd;
}

// Takes the flock on `fd`, trying until `wait` seconds have passed.
bool LockWithin(int fd, int wait)
{
    const int64_t deadline = NowNanoseconds() + wait * kNanosecondsPerSecond;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            STANDIN_RAISE(standin::kErrLockSystem);
            return false;
        }
        const int64_t now = NowNanoseconds();
        if (now >= deadline) {
            STANDIN_RAISE(standin::kErrLockTimeout);
            return false;
        }
        const int64_t nap = deadline - now < kPollNanoseconds ? deadline - now : kPollNanoseconds;
        const struct timespec pause = {0, static_cast<long>(nap)};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

int NUCLFileLockTimeByFile(const char *path, int mode, int wait, int *fd)
{
    if (path == nullptr || fd == nullptr || mode != kExclusiveMode || wait < 0) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return 0;
    }
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    if (*name == '\0') {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return 0;
    }
    char *dir = slash == nullptr ? strdup(".")
                : slash == path  ? strdup("/")
                                 : strndup(path, static_cast<size_t>(slash - path));
    if (dir == nullptr) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return 0;
    }
    const int dir_fd = standin::OpenLockDirectory(dir);
    free(dir);
    if (dir_fd < 0) {
        return 0;
    }
    struct stat st = {};
    const int lock_fd = OpenCompanion(dir_fd, name, &st);
    close(dir_fd);
    if (lock_fd < 0) {
        return 0;
    }
    if (!LockWithin(lock_fd, wait)) {
        close(lock_fd);
        return 0;
    }
    if (!standin::NoteHeldLock(lock_fd, st.st_dev, st.st_ino)) {
        close(lock_fd);
        STANDIN_RAISE(standin::kErrNoMemory);
        return 0;
    }
    *fd = lock_fd;
    return 1;
}

int NUCLFileUnlockByFile(int fd)
{
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0 || !standin::IsHeldLock(fd, st.st_dev, st.st_ino)) {
        STANDIN_RAISE(standin::kErrNotLocked);
        return 0;
    }
    if (flock(fd, LOCK_UN) != 0) {
        STANDIN_RAISE(standin::kErrLockSystem);
        return 0;
    }
    standin::DropHeldLock(fd);
    close(fd);
    return 1;
}
