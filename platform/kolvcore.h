/*
 * kolvcore.h - the appliance's core library, libkolvcore: string lists, the
 * timed file lock, program execution and the last-error state.
 *
 * Error handling
 * --------------
 * Every call that fails records a last error: an unsigned code, the name of
 * the library's source file (no directories) and the line at which it raised
 * the error.  Read it right after the failing call, before any other call of
 * the platform, with NUCLErrGet(), NUCLErrorGetFile() and NUCLErrorGetLine().
 * A call that succeeds leaves the last error as it was.  The three readers
 * never fail and never return null: before any error was raised they give 0,
 * "" and 0.
 *
 * String lists
 * ------------
 * A list is made by NUCLSzListAlloc(), filled by the platform (for example by
 * KOLVShareEnum() in kolvsdk.h), read with NUCLSzListGet() and released with
 * NUCLSzListFree().  A call that fills a list may need room for more items
 * than the list has; it may then replace the list: it releases the old one
 * and leaves the new one in the caller's holder, so a caller always reads and
 * releases whatever its holder holds after the call.  The item count is read
 * straight from the list, as its member `count`.
 *
 * The run lock
 * ------------
 *   int fd = -1;
 *   if (!NUCLFileLockTimeByFile(path, 1, 30, &fd))   -> not locked, error set
 *   ... work while holding the lock ...
 *   if (!NUCLFileUnlockByFile(fd))                    -> still locked, error set
 *   unlink(path);                                     -> optional
 *
 * The lock is exclusive between processes.  It belongs to the path, not to
 * the file that happens to be there: a holder may unlink the lock file after
 * releasing it without ever letting two processes hold the lock at once.  The
 * descriptor is closed on exec, so no program the holder runs inherits the
 * lock.  A process that dies releases its lock.  Waiters get the lock first
 * come, first served: one that began to wait earlier has it before one that
 * began later, and one that gives up or dies holds up nobody behind it.
 */
#ifndef KOLVCORE_H
#define KOLVCORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A list of NUL-terminated strings.  Only the head is public; the platform
 * keeps the items behind it.  `count` is the number of items, 0 or more.
 */
typedef struct SzList {
    int32_t capacity; /* items the list has room for before it must grow */
    int32_t count;    /* items in the list */
} SzList;

#ifdef __cplusplus
static_assert(offsetof(SzList, count) == 4 && sizeof(SzList) == 8,
              "the item count is the list's second 32-bit member");
#else
_Static_assert(offsetof(SzList, count) == 4 && sizeof(SzList) == 8,
               "the item count is the list's second 32-bit member");
#endif

/*
 * Makes an empty list with room for `size` items (it grows past that when
 * filled).  Returns the list, which the caller owns and releases with
 * NUCLSzListFree(), or null with the last error set (a negative size, no
 * memory).
 */
SzList *NUCLSzListAlloc(int size);

/*
 * Returns item `index` (0 <= index < list->count), NUL-terminated.  The text
 * belongs to the list and stays valid until the list is changed or released.
 * Returns null with the last error set for a null list or an index out of
 * range.
 */
const char *NUCLSzListGet(const SzList *list, int index);

/* Releases a list and its items.  A null list is ignored. */
void NUCLSzListFree(SzList *list);

/*
 * Takes the lock named by `path`, creating the lock file and its directory
 * when missing, and waiting up to `wait` seconds for another holder to let it
 * go, in turn behind those who came before.  `mode` 1 asks for the exclusive
 * lock, the only mode there is.  The lock file and its directory are never
 * reached through a symbolic link.
 *
 * Returns nonzero on success and stores in *fd the lock descriptor, which is
 * greater than 0 and is to be given to NUCLFileUnlockByFile().  Returns 0 with
 * the last error set when the lock could not be had in time or the lock file
 * could not be made; *fd is then left as it was.
 */
int NUCLFileLockTimeByFile(const char *path, int mode, int wait, int *fd);

/*
 * Gives back the lock held through `fd` and closes the descriptor.  Returns
 * nonzero on success, 0 with the last error set when `fd` holds no lock.  The
 * lock file stays where it is; removing it is the caller's choice.
 */
int NUCLFileUnlockByFile(int fd);

/*
 * Runs the program at `path` with the arguments a1 to a4 (the list ends at
 * the first null argument), with the caller's environment, standard streams
 * and working directory, and waits for it to end.  Returns 0 when it exited
 * with status 0; returns a negative value with the last error set when it
 * could not be started, was ended by a signal or exited with another status.
 * The program's status is reported even when the caller has the kernel reap
 * its children (SIGCHLD ignored, or SA_NOCLDWAIT): for the length of the
 * call, and for the program, SIGCHLD then has its default disposition, and
 * the caller's is restored before the return.  That change is the whole
 * process's, so the call is not for a caller whose other threads handle
 * SIGCHLD meanwhile.
 */
int NUCLExec(const char *path, const char *a1, const char *a2, const char *a3,
             const char *a4);

/* The code of the last error, or 0 when none was ever raised. */
unsigned int NUCLErrGet(void);

/* The source file of the last error, without directories; never null. */
const char *NUCLErrorGetFile(void);

/* The source line of the last error, or 0 when none was ever raised. */
int NUCLErrorGetLine(void);

#ifdef __cplusplus
}
#endif

#endif /* KOLVCORE_H */
