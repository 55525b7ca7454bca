// scenario.h - what the test double of the platform libraries plays, and
// what it records; the tests' side of it.
//
// The double stands in for libkolvcore.so and libkolvsdk.so.  A program that
// loads it must have KOLV_TEST_DOUBLE set to the path of a scenario file; the
// double aborts the process when it is not set or cannot be read.  Every call
// the double receives is appended, one line each, to the file named by the
// scenario path with ".calls" appended.
//
// Texts, in scenarios and in the record of calls alike, are tokens: "null"
// for a null pointer, or "=" followed by the bytes with every byte other than
// A-Z a-z 0-9 / . _ - written as %XX (upper-case hex).  "=" alone is the
// empty text.  Numbers are decimal, or hexadecimal with 0x.
//
// Scenario directives, one a line, fields separated by one space:
//   folder ITEM NAME PATH  a folder: its list item (a text, not null) and the
//                          name and path of its record (either may be null);
//                          listed in the order given
//   bulk COUNT PATHLEN     COUNT folders "bulk0", "bulk1", ... (item and
//                          name), each with the path "/" and PATHLEN 'x'
//   fail CALL N CODE FILE LINE
//                          the N-th call (from 1) of CALL fails and sets the
//                          last error to CODE, FILE (a text) and LINE
//   error CODE FILE LINE   the last error before any call (0 = 0)
//   lock RESULT FD         NUCLFileLockTimeByFile gives RESULT and stores FD
//                          (default "lock 1 7")
//   unlock RESULT          NUCLFileUnlockByFile's result (default 1)
//   exec RESULT            NUCLExec's result (default 0)
//   enum RESULT            KOLVShareEnum's result on success (default 0)
//   count N                after a successful enumeration the list's count
//                          member says N, whatever the list holds
//   enum-list keep|replace a successful enumeration fills the list in the
//                          holder, or releases it and leaves a new one there
//                          (default replace)
//   enum-fail-list keep|null
//                          a failed enumeration leaves the holder's list, or
//                          releases it and leaves null (default keep)
//   record reuse|replace   a lookup fills the record in the holder, or
//                          releases it and leaves a new one (default reuse)
// A failing call gives: null (NUCLSzListAlloc, NUCLSzListGet), -1
// (KOLVShareEnum, KOLVShareGet, NUCLExec) or 0 (NUCLFileLockTimeByFile, which
// then leaves *fd alone, and NUCLFileUnlockByFile).  A lookup of an item that
// no folder has fails with code 0x0404.
//
// The record of calls, "CALL ARGUMENTS -> RESULTS"; lists are named L1, L2,
// ... and records R1, R2, ... in the order the double made them, "null" is a
// null pointer and "?" one the double did not make or has released:
//   NUCLSzListAlloc SIZE -> LIST
//   KOLVShareEnum LIST FLAGS -> RESULT LIST       FLAGS as 0x%04X; the list
//                                                 in the holder before/after
//   NUCLSzListGet LIST INDEX -> TEXT
//   KOLVShareGet NAME RECORD -> RESULT RECORD     the holder before/after
//   KOLVShareFree RECORD
//   NUCLSzListFree LIST
//   NUCLFileLockTimeByFile PATH MODE WAIT FD -> RESULT FD   *fd before/after
//   NUCLFileUnlockByFile FD -> RESULT
//   NUCLExec PATH A1 A2 A3 A4 -> RESULT
//   NUCLErrGet -> CODE                            CODE as 0x%04X
//   NUCLErrorGetFile -> TEXT
//   NUCLErrorGetLine -> LINE
// and, when the process ends normally, "exit lists=N records=M": the lists
// and records still allocated.
#ifndef TESTDOUBLE_SCENARIO_H
#define TESTDOUBLE_SCENARIO_H

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace testdouble {

using Text = std::optional<std::string>;  // std::nullopt is a null pointer

// The token of a text.
inline std::string Token(const Text &text)
{
    if (!text) {
        return "null";
    }
    std::string token = "=";
    for (unsigned char c : *text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' ||
                           c == '-';
        if (plain) {
            token += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            token += hex;
        }
    }
    return token;
}

// Builds the text of a scenario file.
class Scenario {
public:
    // A folder whose list item is its name.
    Scenario &Folder(const std::string &name, const std::string &path)
    {
        return Folder(name, Text(name), Text(path));
    }
    Scenario &Folder(const std::string &item, const Text &name, const Text &path)
    {
        return Line("folder " + Token(item) + " " + Token(name) + " " + Token(path));
    }
    // Any other directive, as it stands.
    Scenario &Line(const std::string &directive)
    {
        text_ += directive + "\n";
        return *this;
    }
    const std::string &Contents() const { return text_; }

private:
    std::string text_;
};

}  // namespace testdouble

#endif  // TESTDOUBLE_SCENARIO_H
