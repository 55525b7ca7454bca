// lock_queue.h - the queue of a run lock, first come, first served.
//
// Every taker of a lock opens the lock's companion file and joins the queue
// kept there in its locks: it draws a ticket, a number, and holds a lock on
// the byte of the companion at that offset for as long as it waits and then
// holds the run lock.  The run lock is the taker's once no byte below its
// ticket is locked, that is once everyone who came before it has had the lock
// and let it go, or has given up.
//
// Life cycle: JoinLockQueue() once on a descriptor of the companion of its
// own open (the queue's locks belong to the open file description), then
// AwaitTurn() with the ticket drawn; LeaveLockQueue() gives the lock to the
// next in the queue.  Closing the descriptor, or dying, leaves the queue too,
// whether waiting or holding: the kernel drops the byte's lock.
#ifndef STANDIN_LOCK_QUEUE_H
#define STANDIN_LOCK_QUEUE_H

#include <stdint.h>
#include <sys/types.h>

namespace standin {

// Draws a ticket behind every taker already in the queue of the companion
// open at `fd` (read-only will do) and holds its byte.  Returns true with the
// ticket in *ticket.  Returns false with the last error set (kErrLockTimeout
// when the draw could not be had before `deadline`, kErrLockSystem when a lock
// call failed); the caller then holds no ticket.
bool JoinLockQueue(int fd, int64_t deadline, off_t *ticket);

// Waits until every taker ahead of `ticket` has left the queue.  Returns true
// when the lock is the caller's; false with the last error set (kErrLockTimeout
// at `deadline`, kErrLockSystem), the ticket still held: the caller closes
// `fd` to leave.
bool AwaitTurn(int fd, off_t ticket, int64_t deadline);

// Gives up the ticket held at `fd`.  Returns false with errno set when the
// lock call failed.
bool LeaveLockQueue(int fd);

}  // namespace standin

#endif  // STANDIN_LOCK_QUEUE_H
