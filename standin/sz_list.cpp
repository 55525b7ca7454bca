// sz_list.cpp - the string list.
//
// A list is two allocations however many items it holds: one block with the
// public head, the text pool's bookkeeping and an array of `capacity` 32-bit
// offsets, and one pool with every item's text, NUL-terminated, back to back.
// Growing the offsets reallocates the block, which may move the list; growing
// the pool moves the texts (they stay valid until the list is changed).

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bulk_memory.h"
#include "kolvcore_internal.h"

namespace {

struct ListBlock {
    SzList head;  // first, so that a SzList * is a ListBlock *
    uint32_t pool_used;
    uint32_t pool_size;
    char *pool;
    // followed by uint32_t offsets[head.capacity]
};

static_assert(sizeof(ListBlock) % alignof(uint32_t) == 0, "offsets follow the block");
static_assert(SIZE_MAX >= UINT32_MAX, "a pool of 32-bit offsets fits in memory sizes");

constexpr int32_t kMaxCapacity = INT32_MAX;
constexpr uint32_t kMinPool = 256;
constexpr int32_t kMinCapacity = 16;

ListBlock *Block(SzList *list)
{
    return reinterpret_cast<ListBlock *>(list);
}

const ListBlock *Block(const SzList *list)
{
    return reinterpret_cast<const ListBlock *>(list);
}

uint32_t *Offsets(ListBlock *block)
{
    return reinterpret_cast<uint32_t *>(block + 1);
}

const uint32_t *Offsets(const ListBlock *block)
{
    return reinterpret_cast<const uint32_t *>(block + 1);
}

// The bytes of a block with room for `capacity` items; false when that does
// not fit in a size_t.
bool BlockBytes(int32_t capacity, size_t *bytes)
{
    const size_t items = static_cast<size_t>(capacity);
    if (items > (SIZE_MAX - sizeof(ListBlock)) / sizeof(uint32_t)) {
        return false;
    }
    *bytes = sizeof(ListBlock) + items * sizeof(uint32_t);
    return true;
}

// Makes room for `items` items in all, possibly moving the block.  The
// capacity doubles (from kMinCapacity) until it suffices, as it does one item
// at a time.
bool GrowOffsets(SzList **list, int64_t items)
{
    ListBlock *block = Block(*list);
    const int32_t capacity = block->head.capacity;
    if (items <= capacity) {
        return true;
    }
    if (items > kMaxCapacity) {
        STANDIN_RAISE(standin::kErrTooLarge);
        return false;
    }
    int32_t wanted = capacity;
    while (wanted < items) {
        if (wanted < kMinCapacity) {
            wanted = kMinCapacity;
        } else {
            wanted = wanted > kMaxCapacity / 2 ? kMaxCapacity : wanted * 2;
        }
    }
    size_t bytes = 0;
    if (!BlockBytes(wanted, &bytes)) {
        STANDIN_RAISE(standin::kErrTooLarge);
        return false;
    }
    size_t kept = 0;
    (void)BlockBytes(block->head.count, &kept);  // fits: the block has that many bytes
    void *grown = standin::GrowBulk(block, kept, bytes);
    if (grown == nullptr) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return false;
    }
    block = static_cast<ListBlock *>(grown);
    block->head.capacity = wanted;
    *list = &block->head;
    return true;
}

// Makes room in the pool for `needed` more bytes.
bool GrowPool(ListBlock *block, size_t needed)
{
    if (needed > UINT32_MAX - block->pool_used) {
        STANDIN_RAISE(standin::kErrTooLarge);
        return false;
    }
    const uint32_t least = block->pool_used + static_cast<uint32_t>(needed);
    uint32_t wanted = block->pool_size < kMinPool ? kMinPool : block->pool_size;
    while (wanted < least) {
        wanted = wanted > UINT32_MAX / 2 ? UINT32_MAX : wanted * 2;
    }
    char *grown = static_cast<char *>(standin::GrowBulk(block->pool, block->pool_used, wanted));
    if (grown == nullptr) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return false;
    }
    block->pool = grown;
    block->pool_size = wanted;
    return true;
}

}  // namespace

SzList *NUCLSzListAlloc(int size)
{
    if (size < 0) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return nullptr;
    }
    size_t bytes = 0;
    if (!BlockBytes(size, &bytes)) {
        STANDIN_RAISE(standin::kErrTooLarge);
        return nullptr;
    }
    ListBlock *block = static_cast<ListBlock *>(standin::AllocateBulk(bytes));
    if (block == nullptr) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return nullptr;
    }
    block->head.capacity = size;
    block->head.count = 0;
    block->pool_used = 0;
    block->pool_size = 0;
    block->pool = nullptr;
    return &block->head;
}

const char *NUCLSzListGet(const SzList *list, int index)
{
    if (list == nullptr) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return nullptr;
    }
    if (index < 0 || index >= list->count) {
        STANDIN_RAISE(standin::kErrOutOfRange);
        return nullptr;
    }
    const ListBlock *block = Block(list);
    return block->pool + Offsets(block)[index];
}

void NUCLSzListFree(SzList *list)
{
    if (list == nullptr) {
        return;
    }
    ListBlock *block = Block(list);
    standin::FreeBulk(block->pool);
    standin::FreeBulk(block);
}

int NUCLSzListAdd(SzList **list, const char *text, size_t length)
{
    if (list == nullptr || *list == nullptr || (text == nullptr && length != 0)) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return -1;
    }
    if (length >= SIZE_MAX) {
        STANDIN_RAISE(standin::kErrTooLarge);
        return -1;
    }
    // The pool first: should the block then fail to grow, the list still
    // holds what it held, only with a larger pool.
    ListBlock *block = Block(*list);
    if (length + 1 > block->pool_size - block->pool_used && !GrowPool(block, length + 1)) {
        return -1;
    }
    if (block->head.count == block->head.capacity &&
        !GrowOffsets(list, static_cast<int64_t>(block->head.count) + 1)) {
        return -1;
    }
    block = Block(*list);
    char *slot = block->pool + block->pool_used;
    if (length != 0) {
        memcpy(slot, text, length);
    }
    slot[length] = '\0';
    Offsets(block)[block->head.count] = block->pool_used;
    block->pool_used += static_cast<uint32_t>(length + 1);
    block->head.count += 1;
    return 0;
}

int NUCLSzListReserve(SzList **list, int items, size_t bytes)
{
    if (list == nullptr || *list == nullptr || items < 0) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return -1;
    }
    ListBlock *block = Block(*list);
    if (bytes > block->pool_size - block->pool_used && !GrowPool(block, bytes)) {
        return -1;
    }
    return GrowOffsets(list, items) ? 0 : -1;
}

void NUCLSzListClear(SzList *list)
{
    if (list == nullptr) {
        return;
    }
    ListBlock *block = Block(list);
    block->head.count = 0;
    block->pool_used = 0;
}
