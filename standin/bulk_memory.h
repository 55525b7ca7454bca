// bulk_memory.h - large buffers that are filled as soon as they are made: the
// registry's text, entries and index, a string list's offsets and pool.
//
// Memory touched the first time costs a page fault for every 4 KiB page, and
// on a virtual machine a fault costs microseconds.  So a buffer of
// kMappedBytes or more is mapped on its own:
// - from kBulkBytes up, aligned to 2 MiB and advised to be backed by
//   transparent huge pages, so that one fault fills 2 MiB; where the system
//   grants no huge page it is an ordinary mapping;
// - below that, with its pages filled at once when it is mapped, which costs
//   about half as much as taking their faults one by one (a 2 MiB page costs
//   as much as a buffer of this size in small pages).
// Smaller buffers, and any buffer whose mapping fails, come from malloc.  A
// header in front of the buffer tells which, and how many bytes it holds.
#ifndef STANDIN_BULK_MEMORY_H
#define STANDIN_BULK_MEMORY_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

namespace standin {

struct BulkHeader {
    size_t mapped;  // the bytes of the mapping, header included; 0 when from malloc
    size_t room;    // the bytes of the buffer after the header
};

static_assert(sizeof(BulkHeader) % alignof(max_align_t) == 0, "buffers stay aligned");

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kSmallPage = size_t{4} << 10;
constexpr size_t kBulkBytes = size_t{512} << 10;
constexpr size_t kMappedBytes = size_t{64} << 10;

inline BulkHeader *BulkHeaderOf(void *buffer)
{
    return static_cast<BulkHeader *>(buffer) - 1;
}

// A mapping of `bytes` after the header, its pages filled, or null.
inline void *MapPopulated(size_t bytes)
{
    if (bytes > SIZE_MAX - sizeof(BulkHeader) - kSmallPage) {
        return nullptr;
    }
    const size_t length = (sizeof(BulkHeader) + bytes + kSmallPage - 1) & ~(kSmallPage - 1);
    void *mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    BulkHeader *header = static_cast<BulkHeader *>(mapped);
    header->mapped = length;
    header->room = length - sizeof(BulkHeader);
    return header + 1;
}

// A mapping of `bytes` after the header, on huge pages where granted, or null.
inline void *MapBulk(size_t bytes)
{
    if (bytes > SIZE_MAX - sizeof(BulkHeader) - 2 * kHugePage) {
        return nullptr;
    }
    const size_t length = (sizeof(BulkHeader) + bytes + kHugePage - 1) & ~(kHugePage - 1);
    const size_t span = length + kHugePage;  // room to align the start
    void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    char *base = static_cast<char *>(mapped);
    char *start = reinterpret_cast<char *>(
        (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1));
    if (start != base) {
        munmap(base, static_cast<size_t>(start - base));
    }
    const size_t tail = static_cast<size_t>(base + span - (start + length));
    if (tail != 0) {
        munmap(start + length, tail);
    }
    (void)madvise(start, length, MADV_HUGEPAGE);  // only a hint
    BulkHeader *header = reinterpret_cast<BulkHeader *>(start);
    header->mapped = length;
    header->room = length - sizeof(BulkHeader);
    return header + 1;
}

// Room for `bytes`, zero-filled, or null when there is no memory for it.
// Released by FreeBulk.
inline void *AllocateBulk(size_t bytes)
{
    if (bytes >= kMappedBytes) {
        // A fresh mapping reads as zeros.
        void *buffer = bytes >= kBulkBytes ? MapBulk(bytes) : MapPopulated(bytes);
        if (buffer != nullptr) {
            return buffer;
        }
    }
    if (bytes > SIZE_MAX - sizeof(BulkHeader)) {
        return nullptr;
    }
    BulkHeader *header = static_cast<BulkHeader *>(calloc(1, sizeof(BulkHeader) + bytes));
    if (header == nullptr) {
        return nullptr;
    }
    header->mapped = 0;
    header->room = bytes;
    return header + 1;
}

inline void FreeBulk(void *buffer)
{
    if (buffer == nullptr) {
        return;
    }
    BulkHeader *header = BulkHeaderOf(buffer);
    if (header->mapped != 0) {
        munmap(header, header->mapped);
    } else {
        free(header);
    }
}

// Room for `bytes` in place of `buffer` (null for none), whose first `keep`
// bytes are kept; the bytes after them are unspecified.  Returns the buffer,
// which may have moved, or null when there is no memory for it; `buffer` is
// then as it was.
inline void *GrowBulk(void *buffer, size_t keep, size_t bytes)
{
    if (buffer == nullptr) {
        return AllocateBulk(bytes);
    }
    BulkHeader *header = BulkHeaderOf(buffer);
    if (header->room >= bytes) {
        return buffer;
    }
    if (header->mapped == 0 && bytes < kMappedBytes) {
        BulkHeader *grown = static_cast<BulkHeader *>(realloc(header, sizeof(BulkHeader) + bytes));
        if (grown == nullptr) {
            return nullptr;
        }
        grown->room = bytes;
        return grown + 1;
    }
    void *grown = AllocateBulk(bytes);
    if (grown == nullptr) {
        return nullptr;
    }
    memcpy(grown, buffer, keep);
    FreeBulk(buffer);
    return grown;
}

}  // namespace standin

#endif  // STANDIN_BULK_MEMORY_H
