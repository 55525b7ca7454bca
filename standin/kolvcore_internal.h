// kolvcore_internal.h - what libkolvcore offers beyond its public header: the
// error codes it and libkolvsdk raise, the error setter, and the calls that
// fill a string list.  Private to the two libraries (and their tests).
#ifndef STANDIN_KOLVCORE_INTERNAL_H
#define STANDIN_KOLVCORE_INTERNAL_H

#include <stddef.h>

// Everything declared here and in the public header is exported; the rest of
// the libraries is built with hidden visibility.
#pragma GCC visibility push(default)

#include "kolvcore.h"

extern "C" {

// Records the last error of the calling thread.  `file` must outlive the
// process (a string literal); null is recorded as "".
void NUCLErrorSet(unsigned int code, const char *file, int line);

// Appends the `length` bytes at `text` as one item, NUL-terminated.  Room for
// the item may move the list: *list then holds the new one and the old one is
// released.  Returns 0, or -1 with the last error set (the list in *list is
// then as it was).
int NUCLSzListAdd(SzList **list, const char *text, size_t length);

// Makes room for `items` items in all and for `bytes` more bytes of text (the
// NULs included), so that adding them allocates nothing.  The list grows to
// what adding them one at a time would grow it to, only at once, and may move
// as with NUCLSzListAdd.  Returns 0, or -1 with the last error set (the list
// in *list then holds what it held).
int NUCLSzListReserve(SzList **list, int items, size_t bytes);

// Removes every item, keeping the room the list has.
void NUCLSzListClear(SzList *list);

}  // extern "C"

#pragma GCC visibility pop

namespace standin {

// The last-error codes.  The last error is kept per thread, like errno.
constexpr unsigned int kErrInvalidArgument = 0x0001;  // null, negative, bad mode
constexpr unsigned int kErrNoMemory = 0x0002;         // an allocation failed
constexpr unsigned int kErrOutOfRange = 0x0003;       // list index not in the list
constexpr unsigned int kErrTooLarge = 0x0004;         // a size past 32 bits

constexpr unsigned int kErrLockPath = 0x0101;     // lock file or directory not made/opened
constexpr unsigned int kErrLockTimeout = 0x0102;  // another holder kept the lock
constexpr unsigned int kErrLockSystem = 0x0103;   // flock or fcntl failed
constexpr unsigned int kErrNotLocked = 0x0104;    // the descriptor holds no lock

constexpr unsigned int kErrExecStart = 0x0201;   // the program could not be started
constexpr unsigned int kErrExecWait = 0x0202;    // waiting for the program failed
constexpr unsigned int kErrExecSignal = 0x0203;  // the program was killed by a signal
constexpr unsigned int kErrExecStatus = 0x0204;  // the program exited with status != 0

constexpr unsigned int kErrRegistryMissing = 0x0401;  // the shares registry does not exist
constexpr unsigned int kErrRegistryRead = 0x0402;     // it could not be opened or read
constexpr unsigned int kErrRegistryFormat = 0x0403;   // a line without TAB, or a NUL byte
constexpr unsigned int kErrShareNotFound = 0x0404;    // no folder of that name

// The file name in `path`, without directories.
constexpr const char *BaseName(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}

}  // namespace standin

// Raises `code` as the last error, with this source file's base name and line.
#define STANDIN_RAISE(code)                                                   \
    do {                                                                      \
        constexpr const char *standin_file_ = ::standin::BaseName(__FILE__); \
        NUCLErrorSet((code), standin_file_, __LINE__);                        \
    } while (0)

#endif  // STANDIN_KOLVCORE_INTERNAL_H
