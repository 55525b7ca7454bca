// The string list: making it, filling it past its room, reading it back.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kolvcore_internal.h"

namespace {

TEST(List, AllocRejectsANegativeSize)
{
    EXPECT_EQ(NUCLSzListAlloc(-1), nullptr);
    EXPECT_EQ(NUCLErrGet(), standin::kErrInvalidArgument);
}

TEST(List, NewListIsEmptyWithTheRoomAsked)
{
    for (int size : {0, 1, 1024}) {
        SzList *list = NUCLSzListAlloc(size);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->capacity, size);
        EXPECT_EQ(list->count, 0);
        NUCLSzListFree(list);
    }
}

// Items of every length, the empty one too, added one by one to a list that
// has to grow both its items and its text many times over.
TEST(List, ItemsSurviveGrowth)
{
    for (int size : {0, 1, 7}) {
        SCOPED_TRACE("room " + std::to_string(size));
        SzList *list = NUCLSzListAlloc(size);
        ASSERT_NE(list, nullptr);
        std::vector<std::string> added;
        for (int i = 0; i < 2000; ++i) {
            added.push_back(std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26)) +
                            std::to_string(i));
            if (i % 100 == 0) {
                added.back().clear();
            }
            ASSERT_EQ(NUCLSzListAdd(&list, added.back().data(), added.back().size()), 0);
            ASSERT_EQ(list->count, i + 1);
            ASSERT_GE(list->capacity, list->count);
        }
        for (int i = 0; i < list->count; ++i) {
            const char *item = NUCLSzListGet(list, i);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item, added[static_cast<size_t>(i)]) << "item " << i;
        }
        NUCLSzListFree(list);
    }
}

// A list large enough that its items and its text move to bigger buffers
// several times, with the room doubling from what was asked.
TEST(List, LargeListSurvivesGrowth)
{
    constexpr int kItems = 300000;
    SzList *list = NUCLSzListAlloc(1024);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < kItems; ++i) {
        const std::string item = "item-" + std::to_string(i);
        ASSERT_EQ(NUCLSzListAdd(&list, item.data(), item.size()), 0);
    }
    EXPECT_EQ(list->count, kItems);
    EXPECT_EQ(list->capacity, 1024 * 512);
    int wrong = 0;
    for (int i = 0; i < list->count; ++i) {
        const char *item = NUCLSzListGet(list, i);
        wrong += item != nullptr && item == "item-" + std::to_string(i) ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
    NUCLSzListFree(list);
}

// Room made ahead grows the list as adding would, and keeps its items.
TEST(List, ReserveGrowsAsAddingWouldAndKeepsTheItems)
{
    SzList *list = NUCLSzListAlloc(5);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(NUCLSzListAdd(&list, "kept", 4), 0);
    ASSERT_EQ(NUCLSzListReserve(&list, 3, 10), 0);
    EXPECT_EQ(list->capacity, 5);
    ASSERT_EQ(NUCLSzListReserve(&list, 100, 1 << 20), 0);
    EXPECT_EQ(list->capacity, 128);
    ASSERT_EQ(list->count, 1);
    EXPECT_STREQ(NUCLSzListGet(list, 0), "kept");
    EXPECT_EQ(NUCLSzListReserve(&list, -1, 0), -1);
    EXPECT_EQ(NUCLErrGet(), standin::kErrInvalidArgument);
    EXPECT_EQ(NUCLSzListReserve(nullptr, 1, 0), -1);
    NUCLSzListFree(list);
}

// The item is the given bytes, whatever follows them.
TEST(List, AddTakesExactlyTheLengthGiven)
{
    SzList *list = NUCLSzListAlloc(4);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(NUCLSzListAdd(&list, "abcdef", 3), 0);
    ASSERT_EQ(NUCLSzListAdd(&list, "xyz", 0), 0);
    EXPECT_STREQ(NUCLSzListGet(list, 0), "abc");
    EXPECT_STREQ(NUCLSzListGet(list, 1), "");
    NUCLSzListFree(list);
}

TEST(List, ClearEmptiesTheListForRefilling)
{
    SzList *list = NUCLSzListAlloc(2);
    ASSERT_NE(list, nullptr);
    for (const char *item : {"one", "two", "three"}) {
        ASSERT_EQ(NUCLSzListAdd(&list, item, std::char_traits<char>::length(item)), 0);
    }
    NUCLSzListClear(list);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(NUCLSzListGet(list, 0), nullptr);
    ASSERT_EQ(NUCLSzListAdd(&list, "four", 4), 0);
    EXPECT_EQ(list->count, 1);
    EXPECT_STREQ(NUCLSzListGet(list, 0), "four");
    NUCLSzListFree(list);
}

// Clearing keeps the list's room for the next fill: refilled with as much as
// before, over and over, the list is not replaced, keeps its capacity, and
// its items lie where they lay the first time.
TEST(List, ClearedListReusesItsRoom)
{
    std::vector<std::string> items;
    for (int i = 0; i < 100; ++i) {
        items.push_back(std::string(static_cast<size_t>(i % 60), 'x') + std::to_string(i));
    }
    SzList *list = NUCLSzListAlloc(4);
    ASSERT_NE(list, nullptr);
    const auto fill = [&list, &items] {
        for (const std::string &item : items) {
            if (NUCLSzListAdd(&list, item.data(), item.size()) != 0) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(fill());
    const SzList *first_list = list;
    const int32_t capacity = list->capacity;
    const char *first_item = NUCLSzListGet(list, 0);
    const char *last_item = NUCLSzListGet(list, list->count - 1);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        NUCLSzListClear(list);
        ASSERT_TRUE(fill()) << "cycle " << cycle;
        ASSERT_EQ(list, first_list) << "cycle " << cycle;
        ASSERT_EQ(list->capacity, capacity) << "cycle " << cycle;
        ASSERT_EQ(NUCLSzListGet(list, 0), first_item) << "cycle " << cycle;
        ASSERT_EQ(NUCLSzListGet(list, list->count - 1), last_item) << "cycle " << cycle;
        ASSERT_EQ(list->count, static_cast<int32_t>(items.size()));
    }
    EXPECT_EQ(NUCLSzListGet(list, 99), items[99]);
    NUCLSzListFree(list);
}

TEST(List, GetRejectsANullListAndIndexesOutsideIt)
{
    EXPECT_EQ(NUCLSzListGet(nullptr, 0), nullptr);
    EXPECT_EQ(NUCLErrGet(), standin::kErrInvalidArgument);

    SzList *list = NUCLSzListAlloc(8);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(NUCLSzListAdd(&list, "a", 1), 0);
    ASSERT_EQ(NUCLSzListAdd(&list, "b", 1), 0);
    // Within the room but past the items, and outside the room.
    for (int index : {-1, 2, 7, 8, 1 << 30}) {
        NUCLErrorSet(0, "", 0);
        EXPECT_EQ(NUCLSzListGet(list, index), nullptr) << "index " << index;
        EXPECT_EQ(NUCLErrGet(), standin::kErrOutOfRange) << "index " << index;
    }
    EXPECT_STREQ(NUCLSzListGet(list, 1), "b");
    NUCLSzListFree(list);
}

TEST(List, AddRejectsAMissingList)
{
    SzList *list = nullptr;
    EXPECT_EQ(NUCLSzListAdd(&list, "a", 1), -1);
    EXPECT_EQ(NUCLErrGet(), standin::kErrInvalidArgument);
    EXPECT_EQ(NUCLSzListAdd(nullptr, "a", 1), -1);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
