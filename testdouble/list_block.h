// list_block.h - the double's string list: the public head first, then the
// items it really holds, which the head's count need not tell truly.
#ifndef TESTDOUBLE_LIST_BLOCK_H
#define TESTDOUBLE_LIST_BLOCK_H

#include <cstdint>

#include "kolvcore.h"

namespace testdouble {

struct ListBlock {
    SzList head;          // the caller's view; must stay the first member
    std::int32_t held;    // items in `items`
    char **items;         // `held` heap texts, or null when none
};

// An empty list whose head says `capacity` and 0.
ListBlock *NewList(std::int32_t capacity);

// The list behind a head that NewList() made.
ListBlock *AsList(SzList *head);
const ListBlock *AsList(const SzList *head);

// Makes `items` (`count` heap texts in a heap array, or null for none) the
// items of `list`, releasing the ones it held; the head then says `count`
// items and room for at least as many.
void PutItems(ListBlock *list, char **items, std::int32_t count);

// Item `index`, or null when the list does not hold one there.
const char *ItemAt(const ListBlock *list, int index);

// Releases the list and its items.
void DeleteList(ListBlock *list);

}  // namespace testdouble

#endif  // TESTDOUBLE_LIST_BLOCK_H
