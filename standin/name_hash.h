// name_hash.h - the hash of a folder's name by which the registry's index
// places it.
#ifndef STANDIN_NAME_HASH_H
#define STANDIN_NAME_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace standin {

// The hash of the `length` bytes at `name`, taken eight bytes at a time (names
// are short, and a byte at a time would cost as much as all the rest of a
// lookup), then mixed so that every byte bears on the low bits, which pick
// the slot: names that differ only in their last bytes, as numbered names do,
// must not crowd into a few slots.
inline uint32_t HashName(const char *name, size_t length)
{
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    uint64_t hash = length * kMultiplier;
    uint64_t word = 0;
    for (; length >= sizeof word; length -= sizeof word, name += sizeof word) {
        memcpy(&word, name, sizeof word);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 32;
    }
    word = 0;
    memcpy(&word, name, length);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
    hash *= kMultiplier;
    hash ^= hash >> 29;
    return static_cast<uint32_t>(hash);
}

}  // namespace standin

#endif  // STANDIN_NAME_HASH_H
