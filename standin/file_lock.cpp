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
// Takers queue on the companion, first come, first served (lock_queue.h), and
// the lock is released when the holder leaves the queue, closes its
// descriptor or dies.  The descriptor is close-on-exec: a program the holder
// starts, or a daemon that one leaves behind, never keeps the lock.  The
// whole call, the wait included, ends by a CLOCK_MONOTONIC deadline, with no
// signals or timers.
//
// The directory, the lock file and the companion are opened without following
// symbolic links, since the lock directories are world-writable.  The lock
// file and the companion are the caller's and mode 0600, whatever the umask
// and whatever mode an earlier run left: a user who could open the companion
// could hold its locks, and every run of its owner would then wait in vain.
// A file of another user's there (left from before the directory became the
// caller's, who alone may write in it now) is replaced by a fresh one.

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "held_locks.h"
#include "kolvcore_internal.h"
#include "lock_deadline.h"
#include "lock_directory.h"
#include "lock_queue.h"

namespace {

constexpr int kExclusiveMode = 1;
// Whatever someone planted at the name, a link, a FIFO or a terminal, is not
// followed, waited on or made the caller's terminal.
constexpr int kFileFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr mode_t kFileMode = 0600;  // whoever opens the companion can hold its locks
constexpr int kFirstFreeDescriptor = 3;  // past the standard streams

// What the file at a lock's name turned out to be.
enum class Found { kOwn, kOthers, kUnfit };

// Opens the file `name` in `dir_fd`, making it when it is missing, and tells
// whether it is a regular file of the caller's with no other name (one with
// another could be any file of the caller's, linked there before).  Returns
// the descriptor of a file of the caller's, or -1.
int OpenIfOwn(int dir_fd, const char *name, Found *found)
{
    *found = Found::kUnfit;
    const int fd = openat(dir_fd, name, kFileFlags, kFileMode);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    if (st.st_uid != geteuid() || st.st_nlink != 1) {
        *found = Found::kOthers;
        close(fd);
        return -1;
    }
    *found = Found::kOwn;
    return fd;
}

// Opens the file `name` in `dir_fd` as OpenIfOwn() does, replacing a regular
// file that is someone else's, and gives it mode 0600.  Returns the
// descriptor, or -1 with the last error set.
int OpenPrivate(int dir_fd, const char *name, int64_t deadline)
{
    Found found = Found::kUnfit;
    int fd = OpenIfOwn(dir_fd, name, &found);
    if (found == Found::kOthers) {
        // The directory's flock keeps two takers from replacing one file at
        // once, the second removing the first's new file.  Anyone may open
        // the directory and hold it, which only delays a replacement.
        if (!standin::FlockBefore(dir_fd, deadline)) {
            return -1;
        }
        // Looked at again under the flock: another taker may have replaced it.
        fd = OpenIfOwn(dir_fd, name, &found);
        if (found == Found::kOthers && unlinkat(dir_fd, name, 0) == 0) {
            fd = OpenIfOwn(dir_fd, name, &found);
        }
        flock(dir_fd, LOCK_UN);
    }
    if (fd >= 0 && fchmod(fd, kFileMode) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        STANDIN_RAISE(standin::kErrLockPath);
    }
    return fd;
}

// Makes the lock file `name` in `dir_fd` and opens its companion.  Returns a
// close-on-exec descriptor of the companion, a regular file, numbered past
// the standard streams, with its identity in *st; or -1 with the last error
// set.
int OpenCompanion(int dir_fd, const char *name, int64_t deadline, struct stat *st)
{
    const int named = OpenPrivate(dir_fd, name, deadline);
    if (named < 0) {
        return -1;
    }
    close(named);

    std::string companion;
    try {
        companion.append(".").append(name).append(".lock");
    } catch (const std::bad_alloc &) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return -1;
    }
    int fd = OpenPrivate(dir_fd, companion.c_str(), deadline);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, st) != 0) {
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

}  // namespace

int NUCLFileLockTimeByFile(const char *path, int mode, int wait, int *fd)
{
    if (path == nullptr || fd == nullptr || mode != kExclusiveMode || wait < 0) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return 0;
    }
    const int64_t deadline = standin::LockDeadline(wait);
    const char *slash = strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    if (*name == '\0') {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return 0;
    }
    std::string dir;
    try {
        dir = slash == nullptr ? std::string(".")
              : slash == path  ? std::string("/")
                               : std::string(path, static_cast<size_t>(slash - path));
    } catch (const std::bad_alloc &) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return 0;
    }
    const int dir_fd = standin::OpenLockDirectory(dir.c_str());
    if (dir_fd < 0) {
        return 0;
    }
    struct stat st = {};
    const int lock_fd = OpenCompanion(dir_fd, name, deadline, &st);
    close(dir_fd);
    if (lock_fd < 0) {
        return 0;
    }
    off_t ticket = 0;
    if (!standin::JoinLockQueue(lock_fd, deadline, &ticket) ||
        !standin::AwaitTurn(lock_fd, ticket, deadline)) {
        close(lock_fd);  // leaves the queue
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
    if (!standin::LeaveLockQueue(fd)) {
        STANDIN_RAISE(standin::kErrLockSystem);
        return 0;
    }
    standin::DropHeldLock(fd);
    close(fd);
    return 1;
}
