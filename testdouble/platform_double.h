// platform_double.h - the double of both platform libraries: it plays the
// scenario named by KOLV_TEST_DOUBLE and records every call it receives in
// the scenario's ".calls" file.  One object serves the whole process; the C
// entry points of both libraries lead to it.
#ifndef TESTDOUBLE_PLATFORM_DOUBLE_H
#define TESTDOUBLE_PLATFORM_DOUBLE_H

#include <cstdint>
#include <string>

#include "call_line.h"
#include "call_log.h"
#include "folders.h"
#include "handles.h"
#include "kolvcore.h"
#include "kolvsdk.h"
#include "script.h"

namespace testdouble {

class PlatformDouble {
public:
    // Reads the scenario and opens the record of calls; dies when
    // KOLV_TEST_DOUBLE is not set or either cannot be done.
    PlatformDouble();
    // Records the lists and records still allocated.
    ~PlatformDouble();
    PlatformDouble(const PlatformDouble &) = delete;
    PlatformDouble &operator=(const PlatformDouble &) = delete;

    // The calls of kolvcore.h and kolvsdk.h.
    SzList *ListAlloc(int size);
    const char *ListGet(const SzList *list, int index);
    void ListFree(SzList *list);
    int Lock(const char *path, int mode, int wait, int *fd);
    int Unlock(int fd);
    int Exec(const char *path, const char *a1, const char *a2, const char *a3,
             const char *a4);
    unsigned int ErrGet();
    const char *ErrorGetFile();
    int ErrorGetLine();
    int ShareEnum(SzList **holder, int flags);
    int ShareGet(const char *name, KOLVShare **holder);
    void ShareFree(KOLVShare *share);

private:
    // Counts a call; true when the scenario makes this one fail, with the
    // last error set.
    bool Fails(Call call);
    // Sets the last error to one of the double's own, raised at `line`.
    void Raise(unsigned int code, int line);
    // The work of the public calls of the same purpose, without the record
    // of the call: each returns what the call returns.
    SzList *MakeList(int size);
    const char *Item(const SzList *list, int index);
    int TakeLock(int *fd);
    int Enumerate(SzList **holder);
    int Lookup(const char *name, KOLVShare **holder);
    // Releases a list the double made; one it did not make is left alone.
    void Release(SzList *list);
    // Appends the call line built so far to the record of calls.
    void Write();

    const std::string path_;
    const Script script_;
    Folders folders_;
    CallLog log_;
    CallLine line_;
    LastError error_;
    std::int64_t calls_[kCallKinds] = {};
    Handles lists_{'L'};
    Handles records_{'R'};
};

}  // namespace testdouble

#endif  // TESTDOUBLE_PLATFORM_DOUBLE_H
