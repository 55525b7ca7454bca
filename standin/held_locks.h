// held_locks.h - the lock descriptors this process holds, so that an unlock
// can tell a lock descriptor from any other descriptor.
#ifndef STANDIN_HELD_LOCKS_H
#define STANDIN_HELD_LOCKS_H

#include <sys/types.h>

namespace standin {

// Notes that `fd` holds the lock of the file (dev, ino).  False when there is
// no memory for the note.
bool NoteHeldLock(int fd, dev_t dev, ino_t ino);

// True when `fd` was noted as holding the lock of the file (dev, ino).  A note
// for `fd` of another file (the descriptor was closed and reused) is dropped.
bool IsHeldLock(int fd, dev_t dev, ino_t ino);

// Drops the note of `fd`, if any.
void DropHeldLock(int fd);

}  // namespace standin

#endif  // STANDIN_HELD_LOCKS_H
