// share_registry.h - the registry of shared folders, "/etc/kolv/shares": one
// folder a line, in list order, its name up to the first TAB and its path the
// rest of the line.
#ifndef STANDIN_SHARE_REGISTRY_H
#define STANDIN_SHARE_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

struct ShareEntry {
    uint32_t name;  // offsets into ShareRegistry::text
    uint32_t path;
};

// A slot of the index: a folder's entry + 1 (0 for a free slot) and the hash
// of its name, so that a probe reads a folder's name only when the hashes
// match.
struct IndexSlot {
    uint32_t hash;
    uint32_t entry;
};

struct ShareRegistry {
    char *text;            // the file, each name and path ended by a NUL in place
    // The folders, in file order, and after them one more entry whose name is
    // where a line after the last would start: each line starts where the one
    // before it ends, so that the next entry tells where a path ends.
    ShareEntry *entries;
    int32_t count;
    size_t name_bytes;     // the bytes of all the names, each with its NUL
    IndexSlot *index;      // open addressing by name
    size_t index_mask;     // slots - 1; the slots are a power of two
    bool unique_names;     // no two folders have the same name
};

// The registry, read at the first call that succeeds and kept until the
// process ends.  Null with the last error set when it cannot be read.
const ShareRegistry *LoadedShareRegistry();

// The entry of the first folder called `name`, or -1 when there is none.
// When no two folders share a name, entry `guess` (any number) is tried
// before the index: a caller that walks the folders in order guesses the one
// after the last it found, and is then spared the hashing and the random
// reads of the index.
int32_t FindShare(const ShareRegistry &registry, const char *name, int32_t guess);

inline const char *ShareName(const ShareRegistry &registry, int32_t i)
{
    return registry.text + registry.entries[i].name;
}

// The bytes of the name, without its NUL (which stands where the TAB was).
inline size_t ShareNameLength(const ShareRegistry &registry, int32_t i)
{
    return registry.entries[i].path - registry.entries[i].name - 1;
}

inline const char *SharePath(const ShareRegistry &registry, int32_t i)
{
    return registry.text + registry.entries[i].path;
}

// The bytes of the path, without its NUL (which stands where the LF was).
inline size_t SharePathLength(const ShareRegistry &registry, int32_t i)
{
    return registry.entries[i + 1].name - registry.entries[i].path - 1;
}

}  // namespace standin

#endif  // STANDIN_SHARE_REGISTRY_H
