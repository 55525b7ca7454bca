// share_registry.h - the registry of shared folders, "/etc/kolv/shares": one
// folder a line, NAME <TAB> PATH <LF>, the last LF optional.
//
// Life cycle: the first call of LoadedShareRegistry() that succeeds reads the
// file, and the registry then stays as read until the library is unloaded; a
// read that fails is not kept, so the next call tries again.
#ifndef STANDIN_SHARE_REGISTRY_H
#define STANDIN_SHARE_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Share {
    std::string_view name;  // the bytes before the line's first TAB
    std::string_view path;  // the rest of the line, without its LF
};

struct ShareRegistry {
    ShareRegistry() = default;
    // The views point into `text`, which must therefore never move.
    ShareRegistry(const ShareRegistry &) = delete;
    ShareRegistry &operator=(const ShareRegistry &) = delete;

    std::string text;             // the file as read
    std::vector<Share> shares;    // in file order
    // A hash index by name with linear probing: each slot 0 (empty) or one
    // more than an index into `shares`, the first folder of its name; at
    // least twice as many slots as folders, a power of two.
    std::vector<uint32_t> by_name;
    size_t name_bytes = 0;        // all the names with a NUL each
};

// The registry, or null with the last error set when it cannot be read (a
// missing file, a line without a TAB, a NUL byte, no memory).  Safe to call
// from several threads.
const ShareRegistry *LoadedShareRegistry();

// The first folder called `name`, or null when there is none.
const Share *FindShare(const ShareRegistry &registry, std::string_view name);

}  // namespace standin

#endif  // STANDIN_SHARE_REGISTRY_H
