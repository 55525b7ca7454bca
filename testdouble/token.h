// token.h - texts as the scenario and the record of calls write them:
// "null", or "=" and the bytes, each byte other than A-Z a-z 0-9 / . _ -
// as %XX in upper-case hex.
#ifndef TESTDOUBLE_TOKEN_H
#define TESTDOUBLE_TOKEN_H

#include <optional>
#include <string>
#include <string_view>

namespace testdouble {

using Text = std::optional<std::string>;  // std::nullopt is a null pointer

// Appends the token of `text` (null: "null") to `out`.
void AppendToken(std::string &out, const char *text);

// Reads a token into *text.  False for anything that is not a token, and
// for %00: the texts the double hands out are NUL-terminated.
bool DecodeToken(std::string_view token, Text *text);

}  // namespace testdouble

#endif  // TESTDOUBLE_TOKEN_H
