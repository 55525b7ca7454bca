// lock_queue.cpp - tickets as byte locks of the companion file.
//
// A ticket's byte is held with an open-file-description (OFD) read lock: it
// belongs to the taker's open of the companion, as the run lock does, is not
// inherited across exec (the descriptor is close-on-exec) and goes when the
// taker closes the descriptor or dies.  A read lock is enough: no two takers
// ever hold one byte, since tickets are drawn one taker at a time, under a
// flock of the companion (independent of its byte locks, and held only for
// the draw).  Only the companion's owner can open it, so nobody else can take
// a ticket or hold the draw.
//
// A ticket is one past the highest byte held, so it comes after every taker
// still in the queue; a number left by one who gave up may be drawn again,
// which changes nothing about the order of those still waiting.  An empty
// queue starts again at 0.

#include "lock_queue.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "kolvcore_internal.h"
#include "lock_deadline.h"

namespace standin {
namespace {

// Far below the largest offset of a 32-bit off_t, and more takers than can
// ever be in a queue at once.
constexpr off_t kLastTicket = 0x7ffffff0;

// Calls fcntl(`fd`, `command`) on the bytes [start, start + length) (length 0:
// to the end) with a lock of `type`; `lock` receives what the kernel reports.
int ByteLock(int fd, int command, short type, off_t start, off_t length, struct flock *lock)
{
    *lock = {};
    lock->l_type = type;
    lock->l_whence = SEEK_SET;
    lock->l_start = start;
    lock->l_len = length;
    int result = 0;
    do {
        result = fcntl(fd, command, lock);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Finds a ticket held by another open in [start, start + length).  Returns
// true with the offset past that ticket in *past, or with *past = -1 when
// there is none; false when the query failed.
bool FindTicket(int fd, off_t start, off_t length, off_t *past)
{
    struct flock lock = {};
    if (ByteLock(fd, F_OFD_GETLK, F_WRLCK, start, length, &lock) != 0) {
        return false;
    }
    if (lock.l_type == F_UNLCK) {
        *past = -1;
        return true;
    }
    if (lock.l_len <= 0 || lock.l_start > kLastTicket - lock.l_len) {
        errno = ERANGE;  // no ticket of this queue
        return false;
    }
    *past = lock.l_start + lock.l_len;
    return true;
}

}  // namespace

bool JoinLockQueue(int fd, int64_t deadline, off_t *ticket)
{
    if (!FlockBefore(fd, deadline)) {  // the draw
        return false;
    }
    // Past the highest ticket held: each one found lies at or past `next`.
    off_t next = 0;
    bool ok = true;
    for (;;) {
        off_t past = 0;
        ok = FindTicket(fd, next, 0, &past);
        if (!ok || past < 0) {
            break;
        }
        next = past;
    }
    struct flock lock = {};
    ok = ok && next <= kLastTicket && ByteLock(fd, F_OFD_SETLK, F_RDLCK, next, 1, &lock) == 0;
    // Unlocking a flock of an open descriptor does not fail.
    flock(fd, LOCK_UN);
    if (!ok) {
        STANDIN_RAISE(kErrLockSystem);
        return false;
    }
    *ticket = next;
    return true;
}

bool AwaitTurn(int fd, off_t ticket, int64_t deadline)
{
    if (ticket == 0) {
        return true;  // nobody was in the queue
    }
    for (;;) {
        off_t ahead = 0;
        if (!FindTicket(fd, 0, ticket, &ahead)) {
            STANDIN_RAISE(kErrLockSystem);
            return false;
        }
        if (ahead < 0) {
            return true;
        }
        if (!NapBefore(deadline)) {
            STANDIN_RAISE(kErrLockTimeout);
            return false;
        }
    }
}

bool LeaveLockQueue(int fd)
{
    struct flock lock = {};
    return ByteLock(fd, F_OFD_SETLK, F_UNLCK, 0, 0, &lock) == 0;
}

}  // namespace standin
