// held_locks.cpp - the lock descriptors this process holds, in a vector
// guarded by a mutex: a process holds a few locks at most.

#include "held_locks.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace standin {
namespace {

struct HeldLock {
    int fd;
    dev_t dev;
    ino_t ino;
};

std::mutex held_mutex;
std::vector<HeldLock> held;

std::vector<HeldLock>::iterator Find(int fd)
{
    return std::find_if(held.begin(), held.end(),
                        [fd](const HeldLock &lock) { return lock.fd == fd; });
}

}  // namespace

bool NoteHeldLock(int fd, dev_t dev, ino_t ino)
{
    const std::lock_guard<std::mutex> hold(held_mutex);
    const auto note = Find(fd);
    if (note != held.end()) {
        *note = HeldLock{fd, dev, ino};
        return true;
    }
    try {
        held.push_back(HeldLock{fd, dev, ino});
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool IsHeldLock(int fd, dev_t dev, ino_t ino)
{
    const std::lock_guard<std::mutex> hold(held_mutex);
    const auto note = Find(fd);
    if (note == held.end()) {
        return false;
    }
    if (note->dev != dev || note->ino != ino) {
        held.erase(note);  // `fd` was closed and now names another file
        return false;
    }
    return true;
}

void DropHeldLock(int fd)
{
    const std::lock_guard<std::mutex> hold(held_mutex);
    const auto note = Find(fd);
    if (note != held.end()) {
        held.erase(note);
    }
}

}  // namespace standin
