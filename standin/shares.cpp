// shares.cpp - the shared folders: their names into a string list, and the
// record of one folder by name.

#include <stdlib.h>
#include <string.h>

#include "kolvcore_internal.h"
#include "share_registry.h"

#pragma GCC visibility push(default)
#include "kolvsdk.h"
#pragma GCC visibility pop

namespace {

// A record, the room of its two buffers, which later lookups reuse, and the
// registry entry it holds, after which the next lookup looks first.
struct ShareRecord {
    KOLVShare share;  // first, so that a KOLVShare * is a ShareRecord *
    size_t name_room;
    size_t path_room;
    int32_t entry;    // -1 while it holds none
};

// Gives `*buffer` room for `needed` bytes.  On failure the buffer is as it was.
bool Fit(char **buffer, size_t *room, size_t needed)
{
    if (*room >= needed) {
        return true;
    }
    char *grown = static_cast<char *>(realloc(*buffer, needed));
    if (grown == nullptr) {
        return false;
    }
    *buffer = grown;
    *room = needed;
    return true;
}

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
    NUCLSzListClear(*list);
    // All the room at once: the list ends as large as adding one by one makes it.
    if (NUCLSzListReserve(list, registry->count, registry->name_bytes) != 0) {
        return -1;
    }
    for (int32_t i = 0; i < registry->count; ++i) {
        if (NUCLSzListAdd(list, standin::ShareName(*registry, i),
                          standin::ShareNameLength(*registry, i)) != 0) {
            NUCLSzListClear(*list);
            return -1;
        }
    }
    return registry->count;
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
    const bool fresh = *share == nullptr;
    const int32_t guess = fresh ? 0 : reinterpret_cast<ShareRecord *>(*share)->entry + 1;
    const int32_t i = standin::FindShare(*registry, name, guess);
    if (i < 0) {
        STANDIN_RAISE(standin::kErrShareNotFound);
        return -1;
    }
    const char *found_name = standin::ShareName(*registry, i);
    const size_t name_bytes = standin::ShareNameLength(*registry, i) + 1;
    const char *found_path = standin::SharePath(*registry, i);
    const size_t path_bytes = standin::SharePathLength(*registry, i) + 1;

    ShareRecord *record = fresh ? static_cast<ShareRecord *>(calloc(1, sizeof(ShareRecord)))
                                : reinterpret_cast<ShareRecord *>(*share);
    if (record == nullptr) {
        STANDIN_RAISE(standin::kErrNoMemory);
        return -1;
    }
    if (fresh) {
        record->entry = -1;
    }
    if (!Fit(&record->share.name, &record->name_room, name_bytes) ||
        !Fit(&record->share.path, &record->path_room, path_bytes)) {
        if (fresh) {
            KOLVShareFree(&record->share);
        }
        STANDIN_RAISE(standin::kErrNoMemory);
        return -1;
    }
    memcpy(record->share.name, found_name, name_bytes);
    memcpy(record->share.path, found_path, path_bytes);
    record->entry = i;
    *share = &record->share;
    return 0;
}

void KOLVShareFree(KOLVShare *share)
{
    if (share == nullptr) {
        return;
    }
    free(share->name);
    free(share->path);
    free(reinterpret_cast<ShareRecord *>(share));
}
