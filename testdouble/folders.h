// folders.h - the shared folders a scenario lists: their order, the lookup
// of a list item, and the texts of the bulk folders, which are made when
// asked for rather than held.
#ifndef TESTDOUBLE_FOLDERS_H
#define TESTDOUBLE_FOLDERS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "script.h"

namespace testdouble {

// A folder found by its list item: one of the scenario's "folder" lines, or
// else bulk folder number `bulk`.
struct FolderRef {
    const Folder *folder = nullptr;
    std::int32_t bulk = -1;
};

class Folders {
public:
    // Keeps a reference to `script`, which must outlive it.
    explicit Folders(const Script &script);
    ~Folders();
    Folders(const Folders &) = delete;
    Folders &operator=(const Folders &) = delete;

    // The folders listed: the scenario's "folder" lines and the bulk ones.
    std::int32_t Count() const;

    // The list item of the folder at `index` (0 <= index < Count()).
    std::string Item(std::int32_t index) const;

    // True, with the folder in *ref, when one is listed as `item`; a
    // "folder" line comes before a bulk folder of the same item, and the
    // first of such lines before the rest.  *ref is left alone otherwise.
    bool Find(const char *item, FolderRef *ref) const;

    // The item and name of bulk folder `number`.
    static std::string BulkName(std::int32_t number);

    // The path every bulk folder shares, made at the first call and owned
    // by this object.
    char *BulkPath();

private:
    const Script &script_;
    std::unordered_map<std::string_view, const Folder *> by_item_;
    char *bulk_path_ = nullptr;
};

}  // namespace testdouble

#endif  // TESTDOUBLE_FOLDERS_H
