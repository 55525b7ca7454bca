#include "call_line.h"

#include <cstdio>

#include "token.h"

namespace testdouble {

CallLine &CallLine::Begin(const char *call)
{
    text_.assign(call);
    return *this;
}

CallLine &CallLine::Arrow()
{
    text_ += " ->";
    return *this;
}

CallLine &CallLine::Text(const char *text)
{
    text_ += ' ';
    AppendToken(text_, text);
    return *this;
}

CallLine &CallLine::Int(long long value)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, " %lld", value);
    text_ += digits;
    return *this;
}

CallLine &CallLine::Hex(unsigned int value)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, " 0x%04X", value);
    text_ += digits;
    return *this;
}

CallLine &CallLine::IntAt(const int *value)
{
    if (value == nullptr) {
        text_ += " null";
        return *this;
    }
    return Int(*value);
}

CallLine &CallLine::Handle(const Handles &handles, const void *block)
{
    text_ += ' ';
    handles.AppendName(text_, block);
    return *this;
}

const std::string &CallLine::End()
{
    text_ += '\n';
    return text_;
}

}  // namespace testdouble
