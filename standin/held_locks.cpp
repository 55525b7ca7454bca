// held_locks.cpp - the lock descriptors this process holds: a small array,
// guarded by a mutex, released when the last lock is.

#include "held_locks.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

namespace standin {
namespace {

struct HeldLock {
    int fd;
    dev_t dev;
    ino_t ino;
};

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
HeldLock *held = nullptr;
size_t held_count = 0;
size_t held_room = 0;

// The index of `fd` in the array, or held_count when it is not there.
size_t Find(int fd)
{
    size_t i = 0;
    while (i < held_count && held[i].fd != fd) {
        ++i;
    }
    return i;
}

void RemoveAt(size_t i)
{
    held[i] = held[held_count - 1];
    held_count -= 1;
    if (held_count == 0) {
        free(held);
        held = nullptr;
        held_room = 0;
    }
}

}  // namespace

bool NoteHeldLock(int fd, dev_t dev, ino_t ino)
{
    pthread_mutex_lock(&mutex);
    size_t i = Find(fd);
    bool noted = true;
    if (i == held_count) {
        if (held_count == held_room) {
            const size_t room = held_room == 0 ? 4 : held_room * 2;
            void *grown = room <= SIZE_MAX / sizeof(HeldLock)
                              ? realloc(held, room * sizeof(HeldLock))
                              : nullptr;
            if (grown == nullptr) {
                noted = false;
            } else {
                held = static_cast<HeldLock *>(grown);
                held_room = room;
            }
        }
        if (noted) {
            held_count += 1;
        }
    }
    if (noted) {
        held[i] = HeldLock{fd, dev, ino};
    }
    pthread_mutex_unlock(&mutex);
    return noted;
}

bool IsHeldLock(int fd, dev_t dev, ino_t ino)
{
    pthread_mutex_lock(&mutex);
    const size_t i = Find(fd);
    bool is_held = false;
    if (i < held_count) {
        is_held = held[i].dev == dev && held[i].ino == ino;
        if (!is_held) {
            RemoveAt(i);
        }
    }
    pthread_mutex_unlock(&mutex);
    return is_held;
}

void DropHeldLock(int fd)
{
    pthread_mutex_lock(&mutex);
    const size_t i = Find(fd);
    if (i < held_count) {
        RemoveAt(i);
    }
    pthread_mutex_unlock(&mutex);
}

}  // namespace standin
