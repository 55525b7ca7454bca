/*
 * kolvsdk.h - the appliance's SDK library, libkolvsdk: the shared folders.
 *
 * Calling sequence
 * ----------------
 *   SzList *names = NUCLSzListAlloc(1024);          (kolvcore.h)
 *   KOLVShare *share = NULL;
 *   KOLVShareEnum(&names, flags);                   names of the folders
 *   for each item i of names:
 *       KOLVShareGet(NUCLSzListGet(names, i), &share);
 *       ... read share->name and share->path ...
 *   NUCLSzListFree(names);
 *   KOLVShareFree(share);                           once, for every lookup
 *
 * One record holder serves a whole walk: a lookup fills the record that the
 * holder already holds, or releases it and leaves a new one in its place, so
 * one KOLVShareFree() at the end releases everything the lookups allocated.
 *
 * Error handling
 * --------------
 * A failing call sets the last error of kolvcore.h.  After a failed call the
 * holder it was given holds null or a list or record that the matching free
 * call accepts, never a dangling pointer.
 */
#ifndef KOLVSDK_H
#define KOLVSDK_H

#include <stddef.h>

#include "kolvcore.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The record of one shared folder.  `name` and `path` point to NUL-terminated
 * text owned by the record; either may be null.  The record may carry more
 * members after `path`, which are the platform's own.
 */
typedef struct KOLVShare {
    char *name;     /* the folder's name */
    void *reserved; /* the platform's own */
    char *path;     /* the folder's directory */
} KOLVShare;

#ifdef __cplusplus
static_assert(offsetof(KOLVShare, path) == 2 * sizeof(void *),
              "the path is the record's third member");
#else
_Static_assert(offsetof(KOLVShare, path) == 2 * sizeof(void *),
               "the path is the record's third member");
#endif

/*
 * Puts the names of the shared folders that `flags` selects into the list
 * held by *list, in the platform's order, replacing what it held.  The list
 * may be replaced by a larger one (see kolvcore.h).  Returns 0 or more on
 * success; below 0 with the last error set when *list is null or the folders
 * cannot be read.
 */
int KOLVShareEnum(SzList **list, int flags);

/*
 * Looks up the shared folder called `name` and leaves its record in *share:
 * the record already held there is filled, or released and replaced; a null
 * holder gets a new record.  The caller owns the record and releases it with
 * KOLVShareFree().  Returns 0 or more on success; below 0 with the last error
 * set for a name that is not registered or when the folders cannot be read.
 */
int KOLVShareGet(const char *name, KOLVShare **share);

/* Releases a record.  A null record is ignored. */
void KOLVShareFree(KOLVShare *share);

#ifdef __cplusplus
}
#endif

#endif /* KOLVSDK_H */
