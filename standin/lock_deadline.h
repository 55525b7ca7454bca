// lock_deadline.h - the deadline of a lock call, on CLOCK_MONOTONIC, and the
// short naps of its waits.  The caller sees no signal and no timer: a wait is
// a try, a nap, and another try, until the lock is had or the deadline passes.
#ifndef STANDIN_LOCK_DEADLINE_H
#define STANDIN_LOCK_DEADLINE_H

#include <errno.h>
#include <stdint.h>
#include <sys/file.h>
#include <time.h>

#include "kolvcore_internal.h"

namespace standin {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
// 2 ms: a waiter notices a free lock soon, without spinning on it.
constexpr int64_t kLockNapNanoseconds = 2 * 1000 * 1000;

// The time on CLOCK_MONOTONIC, which no change of the clock moves.
inline int64_t MonotonicNanoseconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// The moment `seconds` (0 or more) from now.
inline int64_t LockDeadline(int seconds)
{
    return MonotonicNanoseconds() + seconds * kNanosecondsPerSecond;
}

// Sleeps for a nap, or until `deadline` when that comes sooner.  Returns false,
// without sleeping, once the deadline has passed: the wait is over.
inline bool NapBefore(int64_t deadline)
{
    const int64_t left = deadline - MonotonicNanoseconds();
    if (left <= 0) {
        return false;
    }
    const int64_t nap = left < kLockNapNanoseconds ? left : kLockNapNanoseconds;
    const struct timespec pause = {0, static_cast<long>(nap)};
    nanosleep(&pause, nullptr);
    return true;
}

// Takes the exclusive flock of `fd`, trying until `deadline`.  Returns false
// with the last error set (kErrLockTimeout, kErrLockSystem) when it is not had.
inline bool FlockBefore(int fd, int64_t deadline)
{
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EINTR && errno != EWOULDBLOCK) {
            STANDIN_RAISE(kErrLockSystem);
            return false;
        }
        if (errno == EWOULDBLOCK && !NapBefore(deadline)) {
            STANDIN_RAISE(kErrLockTimeout);
            return false;
        }
    }
}

}  // namespace standin

#endif  // STANDIN_LOCK_DEADLINE_H
