// shares.cpp - the shared folders: their names into a string list, and the
// record of one folder by name.

#include <memory>
#include <new>
#include <string>

#include "kolvcore_internal.h"
#include "share_registry.h"

#pragma GCC visibility push(default)
#include "kolvsdk.h"
#pragma GCC visibility pop

namespace {

// The record behind a KOLVShare: `name` and `path` point into the strings,
// whose room the next lookup into the same holder reuses.
struct ShareRecord : KOLVShare {
    std::string name_text;
    std::string path_text;

    // Points `name` and `path` at the strings again; after any change to them.
    void Point()
    {
        name = name_text.data();
        path = path_text.data();
    }
};

}  // namespace

// Every registered folder is listed, whatever `flags` selects.
int KOLVShareEnum(SzList **list, int flags)
{
    (void)flags;
    if (list == nullptr || *list == nullptr) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return -1;
    }
    const standin::ShareRegistry *registry = standin::LoadedShareRegistry();
    if (registry == nullptr) {
        return -1;
    }
    const int count = static_cast<int>(registry->shares.size());
    NUCLSzListClear(*list);
    // All the room at once: the list ends as large as adding one by one makes it.
    if (NUCLSzListReserve(list, count, registry->name_bytes) != 0) {
        return -1;
    }
    for (const standin::Share &share : registry->shares) {
        if (NUCLSzListAdd(list, share.name.data(), share.name.size()) != 0) {
            NUCLSzListClear(*list);
            return -1;
        }
    }
    return count;
}

int KOLVShareGet(const char *name, KOLVShare **share)
{
    if (name == nullptr || share == nullptr) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return -1;
    }
    const standin::ShareRegistry *registry = standin::LoadedShareRegistry();
    if (registry == nullptr) {
        return -1;
    }
    const standin::Share *found = standin::FindShare(*registry, name);
    if (found == nullptr) {
        STANDIN_RAISE(standin::kErrShareNotFound);
        return -1;
    }
    // Every KOLVShare handed out is the base of a ShareRecord.
    ShareRecord *record = static_cast<ShareRecord *>(*share);
    std::unique_ptr<ShareRecord> fresh;
    try {
        if (record == nullptr) {
            fresh = std::make_unique<ShareRecord>();
            record = fresh.get();
        }
        record->name_text.assign(found->name);
        record->path_text.assign(found->path);
    } catch (const std::bad_alloc &) {
        // A held record may have got its new name but not its path; it stays
        // one that KOLVShareFree accepts.  A fresh one goes with `fresh`.
        if (record != nullptr) {
            record->Point();
        }
        STANDIN_RAISE(standin::kErrNoMemory);
        return -1;
    }
    record->Point();
    fresh.release();
    *share = record;
    return 0;
}

void KOLVShareFree(KOLVShare *share)
{
    delete static_cast<ShareRecord *>(share);
}
