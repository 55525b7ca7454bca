#include "list_block.h"

#include <cstdlib>
#include <type_traits>

#include "allocation.h"

namespace testdouble {

namespace {

static_assert(std::is_standard_layout<ListBlock>::value, "the head is at the list's address");

void FreeItems(char **items, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        std::free(items[i]);
    }
    std::free(items);
}

}  // namespace

ListBlock *NewList(std::int32_t capacity)
{
    ListBlock *list = static_cast<ListBlock *>(Allocate(sizeof(ListBlock)));
    list->head.capacity = capacity;
    list->head.count = 0;
    list->held = 0;
    list->items = nullptr;
    return list;
}

ListBlock *AsList(SzList *head)
{
    return reinterpret_cast<ListBlock *>(head);
}

const ListBlock *AsList(const SzList *head)
{
    return reinterpret_cast<const ListBlock *>(head);
}

void PutItems(ListBlock *list, char **items, std::int32_t count)
{
    FreeItems(list->items, list->held);
    list->items = items;
    list->held = count;
    list->head.count = count;
    if (list->head.capacity < count) {
        list->head.capacity = count;
    }
}

const char *ItemAt(const ListBlock *list, int index)
{
    if (index < 0 || index >= list->held) {
        return nullptr;
    }
    return list->items[index];
}

void DeleteList(ListBlock *list)
{
    FreeItems(list->items, list->held);
    std::free(list);
}

}  // namespace testdouble
