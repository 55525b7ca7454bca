// script.h - a scenario as the double reads it (the format is described in
// scenario.h): the folders, the failures to inject and the results to give.
#ifndef TESTDOUBLE_SCRIPT_H
#define TESTDOUBLE_SCRIPT_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "token.h"

namespace testdouble {

// The calls a scenario can make fail.
enum class Call { kListAlloc, kListGet, kLock, kUnlock, kExec, kShareEnum, kShareGet };
constexpr int kCallKinds = 7;

struct LastError {
    unsigned int code = 0;
    std::string file;
    int line = 0;
};

struct Folder {
    std::string item;
    Text name;
    Text path;
};

// "bulk0", "bulk1", ...: `count` folders with the path "/" and
// `path_length` 'x', listed after the first `position` folders.
struct Bulk {
    std::int32_t count = 0;
    std::int64_t path_length = 0;
    std::size_t position = 0;
};

struct Script {
    std::vector<Folder> folders;
    std::optional<Bulk> bulk;
    // The last error set by the N-th call (from 1) of a call.
    std::map<std::pair<Call, std::int64_t>, LastError> failures;
    LastError error;
    int lock_result = 1;
    int lock_fd = 7;
    int unlock_result = 1;
    int exec_result = 0;
    int enum_result = 0;
    std::optional<std::int32_t> count;
    bool enum_keep = false;       // enum-list keep
    bool enum_fail_null = false;  // enum-fail-list null
    bool record_replace = false;  // record replace
};

// Reads the text of a scenario file into *script.  False, with the line and
// the reason in *error, for a line it does not understand.  Directives other
// than "folder" and "fail" may be given once.
bool ParseScript(const std::string &text, Script *script, std::string *error);

}  // namespace testdouble

#endif  // TESTDOUBLE_SCRIPT_H
