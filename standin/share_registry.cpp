// share_registry.cpp - reads the registry of shared folders once, into one
// buffer: each TAB after a name and each LF after a path becomes a NUL in
// place, and the folders are entries of two 32-bit offsets into it.  Names are
// found through an open-addressing hash index of entry numbers and hashes,
// kept at most half full.  Any line without a TAB (an empty one too) or any NUL
// byte makes the whole registry unreadable; a missing registry is an error,
// an empty one lists no folders.

#include "share_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "bulk_memory.h"
#include "kolvcore_internal.h"
#include "name_hash.h"

namespace standin {
namespace {

constexpr const char kRegistryPath[] = "/etc/kolv/shares";
// Offsets, the count and the text's size with its final NUL all fit in 31 bits.
constexpr size_t kMaxRegistryBytes = 0x7FFFFFFE;

pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;
// Set once, under the mutex, when the registry has been read; read without the
// mutex once set (a lookup of every folder would otherwise take it each time).
// Only the destructor, which no call may overlap, clears it.
std::atomic<ShareRegistry *> loaded_registry{nullptr};

// True when entry `i` is called `name`, of `length` bytes.
bool IsNamed(const ShareRegistry &registry, int32_t i, const char *name, size_t length)
{
    return ShareNameLength(registry, i) == length &&
           memcmp(ShareName(registry, i), name, length) == 0;
}

void FreeRegistry(ShareRegistry *registry)
{
    if (registry != nullptr) {
        FreeBulk(registry->text);
        FreeBulk(registry->entries);
        FreeBulk(registry->index);
        free(registry);
    }
}

// Reads the whole file into registry->text, NUL-terminated; *size gets its
// length without the NUL.
bool ReadText(ShareRegistry *registry, size_t *size)
{
    const int fd = open(kRegistryPath, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            STANDIN_RAISE(kErrRegistryMissing);
        } else {
            STANDIN_RAISE(kErrRegistryRead);
        }
        return false;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        STANDIN_RAISE(kErrRegistryRead);
        return false;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxRegistryBytes) {
        close(fd);
        STANDIN_RAISE(kErrTooLarge);
        return false;
    }
    // Room for the file as it stands, its NUL and one byte to see the end.
    size_t room = static_cast<size_t>(st.st_size) + 2;
    size_t used = 0;
    char *text = static_cast<char *>(AllocateBulk(room));
    bool ok = text != nullptr;
    if (!ok) {
        STANDIN_RAISE(kErrNoMemory);
    }
    while (ok) {
        if (used == room - 1) {
            if (used >= kMaxRegistryBytes) {
                STANDIN_RAISE(kErrTooLarge);
                ok = false;
                break;
            }
            const size_t wanted = room > kMaxRegistryBytes / 2 ? kMaxRegistryBytes + 1 : room * 2;
            char *grown = static_cast<char *>(GrowBulk(text, used, wanted));
            if (grown == nullptr) {
                STANDIN_RAISE(kErrNoMemory);
                ok = false;
                break;
            }
            text = grown;
            room = wanted;
        }
        const ssize_t got = read(fd, text + used, room - 1 - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            STANDIN_RAISE(kErrRegistryRead);
            ok = false;
        } else if (got == 0) {
            break;
        } else {
            used += static_cast<size_t>(got);
        }
    }
    close(fd);
    if (!ok) {
        FreeBulk(text);
        return false;
    }
    text[used] = '\0';
    registry->text = text;
    *size = used;
    return true;
}

size_t CountLineFeeds(const char *text, size_t size)
{
    size_t count = 0;
    const char *const end = text + size;
    for (const char *p = text; p < end; ++p, ++count) {
        p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (p == nullptr) {
            break;
        }
    }
    return count;
}

// Cuts the text into entries.
bool ParseLines(ShareRegistry *registry, size_t size)
{
    char *text = registry->text;
    if (memchr(text, '\0', size) != nullptr) {
        STANDIN_RAISE(kErrRegistryFormat);
        return false;
    }
    size_t lines = CountLineFeeds(text, size);
    if (size > 0 && text[size - 1] != '\n') {
        ++lines;  // the last line lacks its LF
    }
    if (lines >= SIZE_MAX / sizeof(ShareEntry)) {
        STANDIN_RAISE(kErrTooLarge);
        return false;
    }
    registry->entries = static_cast<ShareEntry *>(AllocateBulk((lines + 1) * sizeof(ShareEntry)));
    if (registry->entries == nullptr) {
        STANDIN_RAISE(kErrNoMemory);
        return false;
    }
    size_t start = 0;
    int32_t count = 0;
    while (start < size) {
        const char *lf = static_cast<const char *>(memchr(text + start, '\n', size - start));
        const size_t end = lf != nullptr ? static_cast<size_t>(lf - text) : size;
        const char *tab = static_cast<const char *>(memchr(text + start, '\t', end - start));
        if (tab == nullptr) {
            STANDIN_RAISE(kErrRegistryFormat);
            return false;
        }
        const size_t path = static_cast<size_t>(tab - text) + 1;
        text[path - 1] = '\0';
        text[end] = '\0';  // the LF, or the NUL after the text
        registry->entries[count] = ShareEntry{static_cast<uint32_t>(start), static_cast<uint32_t>(path)};
        registry->name_bytes += path - start;
        ++count;
        start = end + 1;
    }
    registry->entries[count].name = static_cast<uint32_t>(start);
    registry->count = count;
    return true;
}

// Builds the hash index; of folders of one name the first is indexed.  Slots
// are reached in no order, and a large index is far from the cache: each name
// is hashed some folders ahead and its slot fetched while those before it go
// in.
bool BuildIndex(ShareRegistry *registry)
{
    // At most half the slots are used; the slots' bytes must fit a size_t.
    if (static_cast<size_t>(registry->count) > SIZE_MAX / (4 * sizeof(IndexSlot))) {
        STANDIN_RAISE(kErrTooLarge);
        return false;
    }
    const size_t wanted = static_cast<size_t>(registry->count) * 2;
    size_t slots = 1;
    while (slots < wanted) {
        slots *= 2;
    }
    registry->index = static_cast<IndexSlot *>(AllocateBulk(slots * sizeof(IndexSlot)));
    if (registry->index == nullptr) {
        STANDIN_RAISE(kErrNoMemory);
        return false;
    }
    registry->index_mask = slots - 1;
    registry->unique_names = true;
    constexpr int32_t kAhead = 16;
    uint32_t hashes[kAhead];  // hashes[i % kAhead]: the hash of folder i's name
    for (int32_t i = 0; i < registry->count && i < kAhead; ++i) {
        hashes[i] = HashName(ShareName(*registry, i), ShareNameLength(*registry, i));
        __builtin_prefetch(&registry->index[hashes[i] & registry->index_mask]);
    }
    for (int32_t i = 0; i < registry->count; ++i) {
        const char *name = ShareName(*registry, i);
        const size_t length = ShareNameLength(*registry, i);
        const uint32_t hash = hashes[i % kAhead];
        size_t slot = hash & registry->index_mask;
        if (i + kAhead < registry->count) {
            const int32_t next = i + kAhead;
            const uint32_t ahead =
                HashName(ShareName(*registry, next), ShareNameLength(*registry, next));
            hashes[i % kAhead] = ahead;
            __builtin_prefetch(&registry->index[ahead & registry->index_mask]);
        }
        bool seen = false;
        while (registry->index[slot].entry != 0 && !seen) {
            const IndexSlot taken = registry->index[slot];
            seen = taken.hash == hash &&
                   IsNamed(*registry, static_cast<int32_t>(taken.entry - 1), name, length);
            slot = (slot + 1) & registry->index_mask;
        }
        if (!seen) {
            registry->index[slot] = IndexSlot{hash, static_cast<uint32_t>(i) + 1};
        } else {
            registry->unique_names = false;
        }
    }
    return true;
}

ShareRegistry *ReadRegistry()
{
    ShareRegistry *registry = static_cast<ShareRegistry *>(calloc(1, sizeof(ShareRegistry)));
    if (registry == nullptr) {
        STANDIN_RAISE(kErrNoMemory);
        return nullptr;
    }
    size_t size = 0;
    if (!ReadText(registry, &size) || !ParseLines(registry, size) || !BuildIndex(registry)) {
        FreeRegistry(registry);
        return nullptr;
    }
    return registry;
}

// Gives the registry's memory back when the library is unloaded or the
// process exits.
__attribute__((destructor)) void ReleaseLoadedRegistry()
{
    pthread_mutex_lock(&registry_mutex);
    FreeRegistry(loaded_registry.load());
    loaded_registry.store(nullptr);
    pthread_mutex_unlock(&registry_mutex);
}

}  // namespace

const ShareRegistry *LoadedShareRegistry()
{
    const ShareRegistry *registry = loaded_registry.load(std::memory_order_acquire);
    if (registry != nullptr) {
        return registry;
    }
    pthread_mutex_lock(&registry_mutex);
    if (loaded_registry.load(std::memory_order_relaxed) == nullptr) {
        loaded_registry.store(ReadRegistry(), std::memory_order_release);
    }
    registry = loaded_registry.load(std::memory_order_relaxed);
    pthread_mutex_unlock(&registry_mutex);
    return registry;
}

int32_t FindShare(const ShareRegistry &registry, const char *name, int32_t guess)
{
    if (registry.unique_names && guess >= 0 && guess < registry.count &&
        strcmp(ShareName(registry, guess), name) == 0) {
        return guess;
    }
    const size_t length = strlen(name);
    const uint32_t hash = HashName(name, length);
    size_t slot = hash & registry.index_mask;
    while (registry.index[slot].entry != 0) {
        const IndexSlot taken = registry.index[slot];
        const int32_t i = static_cast<int32_t>(taken.entry - 1);
        if (taken.hash == hash && IsNamed(registry, i, name, length)) {
            return i;
        }
        slot = (slot + 1) & registry.index_mask;
    }
    return -1;
}

}  // namespace standin
