// The hash that places a folder's name in the registry's index: names that
// differ only in a byte or two, as numbered and lettered names do, spread
// over the slots as random ones would, whatever their length.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "name_hash.h"

namespace {

constexpr char kSymbols[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kSymbolCount = sizeof kSymbols - 1;

// The slots, of `slots` (a power of two), that the names take, as the index
// picks them: by the low bits of the hash.
size_t SlotsTaken(const std::set<std::string> &names, uint32_t slots)
{
    std::set<uint32_t> taken;
    for (const std::string &name : names) {
        taken.insert(standin::HashName(name.data(), name.size()) & (slots - 1));
    }
    return taken.size();
}

TEST(NameHash, NamesThatDifferInTwoBytesSpreadOverTheSlots)
{
    // 3,844 names in 8,192 slots: random hashes take about 3,070 of them.
    constexpr uint32_t kSlots = 8192;
    for (size_t length = 2; length <= 26; ++length) {
        for (const size_t place : {size_t{0}, (length - 2) / 2, length - 2}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", bytes " + std::to_string(place) +
                         " and " + std::to_string(place + 1));
            std::set<std::string> names;
            for (int a = 0; a < kSymbolCount; ++a) {
                for (int b = 0; b < kSymbolCount; ++b) {
                    std::string name(length, '_');
                    name[place] = kSymbols[a];
                    name[place + 1] = kSymbols[b];
                    names.insert(name);
                }
            }
            EXPECT_GT(SlotsTaken(names, kSlots), 2900u);
        }
    }
}

TEST(NameHash, DependsOnTheLengthAndOnlyOnTheBytesGiven)
{
    const char text[] = "share\0share";
    EXPECT_NE(standin::HashName(text, 5), standin::HashName(text, 6));
    EXPECT_EQ(standin::HashName(text, 5), standin::HashName(text + 6, 5));
    EXPECT_EQ(standin::HashName("abcdefghij", 9), standin::HashName("abcdefghiX", 9));
    EXPECT_NE(standin::HashName("", 0), standin::HashName(text + 5, 1));
}

}  // namespace
