// call_line.h - one line of the record of calls, "CALL ARGUMENTS -> RESULTS",
// built one field at a time.  The text is kept between lines, so a line
// seldom allocates.
#ifndef TESTDOUBLE_CALL_LINE_H
#define TESTDOUBLE_CALL_LINE_H

#include <string>

#include "handles.h"

namespace testdouble {

class CallLine {
public:
    // Starts a new line with the call's name.
    CallLine &Begin(const char *call);
    // Each of these appends a space and one field.
    CallLine &Arrow();                                      // "->"
    CallLine &Text(const char *text);                       // a token
    CallLine &Int(long long value);                         // decimal
    CallLine &Hex(unsigned int value);                      // 0x%04X
    CallLine &IntAt(const int *value);                      // *value, or "null"
    CallLine &Handle(const Handles &handles, const void *block);
    // The line, ended by a newline.
    const std::string &End();

private:
    std::string text_;
};

}  // namespace testdouble

#endif  // TESTDOUBLE_CALL_LINE_H
