// sz_list.cpp - the string list: the public head, and behind it every item's
// text back to back and where each item starts.

#include <stdint.h>

#include <memory>
#include <new>
#include <vector>

#include "kolvcore_internal.h"

namespace {

// The head stays where it was made, so no call ever replaces a list.
struct List : SzList {
    std::vector<char> text;      // every item, each with its NUL
    std::vector<size_t> starts;  // where each item begins in `text`
};

// The least room a list grows to, so that its first items do not each move it.
constexpr int32_t kMinCapacity = 16;

// Every SzList handed out is the head of a List.
List *ListOf(SzList *list)
{
    return static_cast<List *>(list);
}

// True when `items` items fit the 32-bit count and a vector's size.
bool CanHold(const List &list, int64_t items)
{
    return items <= INT32_MAX && static_cast<uint64_t>(items) <= list.starts.max_size();
}

// Gives the list room for `items` items in all; `starts` always has room for
// `capacity`.  The capacity doubles (from kMinCapacity) until it suffices, as
// adding one item at a time makes it.  May throw std::bad_alloc.
bool GrowCapacity(List *list, int64_t items)
{
    if (items <= list->capacity) {
        return true;
    }
    if (!CanHold(*list, items)) {
        STANDIN_RAISE(standin::kErrTooLarge);
        return false;
    }
    int64_t wanted = list->capacity < kMinCapacity ? kMinCapacity : list->capacity;
    while (wanted < items) {
        wanted *= 2;
    }
    if (!CanHold(*list, wanted)) {
        wanted = items;
    }
    list->starts.reserve(static_cast<size_t>(wanted));
    list->capacity = static_cast<int32_t>(wanted);
    return true;
}

}  // namespace

SzList *NUCLSzListAlloc(int size)
{
    if (size < 0) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return nullptr;
    }
    try {
        auto list = std::make_unique<List>();
        if (!CanHold(*list, size)) {
            STANDIN_RAISE(standin::kErrTooLarge);
            return nullptr;
        }
        list->capacity = size;
        list->count = 0;
        list->starts.reserve(static_cast<size_t>(size));
        return list.release();
    } catch (const std::bad_alloc &) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return nullptr;
    }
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
    const List *items = static_cast<const List *>(list);
    return items->text.data() + items->starts[static_cast<size_t>(index)];
}

void NUCLSzListFree(SzList *list)
{
    delete ListOf(list);
}

int NUCLSzListAdd(SzList **list, const char *text, size_t length)
{
    if (list == nullptr || *list == nullptr || (text == nullptr && length != 0)) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return -1;
    }
    List *items = ListOf(*list);
    const size_t start = items->text.size();
    if (length >= items->text.max_size() - start) {
        STANDIN_RAISE(standin::kErrTooLarge);
        return -1;
    }
    try {
        if (!GrowCapacity(items, int64_t{items->count} + 1)) {
            return -1;
        }
        items->text.insert(items->text.end(), text, text + length);
        items->text.push_back('\0');
    } catch (const std::bad_alloc &) {
        items->text.resize(start);  // drops what came of the item; the list is as it was
        STANDIN_RAISE(standin::kErrNoMemory);
        return -1;
    }
    items->starts.push_back(start);  // cannot allocate: it has room for `capacity`
    items->count += 1;
    return 0;
}

int NUCLSzListReserve(SzList **list, int items, size_t bytes)
{
    if (list == nullptr || *list == nullptr || items < 0) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return -1;
    }
    List *target = ListOf(*list);
    if (bytes > target->text.max_size() - target->text.size()) {
        STANDIN_RAISE(standin::kErrTooLarge);
        return -1;
    }
    try {
        target->text.reserve(target->text.size() + bytes);
        return GrowCapacity(target, items) ? 0 : -1;
    } catch (const std::bad_alloc &) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return -1;
    }
}

void NUCLSzListClear(SzList *list)
{
    if (list == nullptr) {
        return;
    }
    List *items = ListOf(list);
    items->text.clear();
    items->starts.clear();
    items->count = 0;
}
