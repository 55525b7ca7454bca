/*
 * Converts nullable texts to single-word tokens and back, with IsPlain deciding for both
 * directions which bytes may stand unescaped.
 */
#include "token.h"

namespace testdouble {

namespace {

bool IsPlain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '.' || c == '_' || c == '-';
}

// The value of an upper-case hex digit, or -1.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

void AppendToken(std::string &out, const char *text)
{
    if (text == nullptr) {
        out += "null";
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    out += '=';
    for (const char *p = text; *p != '\0'; ++p) {
        // Unsigned, so that a byte such as 0xFF gives the indexes 15 and 15 below, "%FF", where a
        // negative char would index before kHex.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsPlain(c)) {
            out += *p;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

bool DecodeToken(std::string_view token, Text *text)
{
    if (token == "null") {
        *text = std::nullopt;
        return true;
    }
    // A lone "=" passes and decodes to the empty text, distinct from null.
    if (token.empty() || token[0] != '=') {
        return false;
    }
    // Collected apart from *text, which stays untouched when a later byte is refused.
    std::string bytes;
    for (std::size_t i = 1; i < token.size(); ++i) {
        const char c = token[i];
        if (c != '%') {
            if (!IsPlain(static_cast<unsigned char>(c))) {
                return false;
            }
            bytes += c;
            continue;
        }
        // An escape needs three characters from i on: in "=%4", 3 - 1 is 2, so it is refused
        // before token[i + 2] is read.
        if (token.size() - i < 3) {
            return false;
        }
        const int high = HexDigit(token[i + 1]);
        const int low = HexDigit(token[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return false;
        }
        // For "%2F", 2 * 16 + 15 is 47, the slash.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    *text = std::move(bytes);
    return true;
}

}  // namespace testdouble
