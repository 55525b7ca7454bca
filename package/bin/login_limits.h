// login_limits.h - how the web server bounds password guessing, shared by the
// program that counts failed logins (kolvlintavo_login_guard) and the login
// map that turns a barred client away before its password is checked
// (kolvlintavo_login_name).
//
// The guard is told of every login that failed a password check, by client
// address.  An address with kFailures of them within kWindowSeconds is barred
// for kBarSeconds: the guard makes a file named after the address in
// kLimitsDir whose modification time is the moment the bar ends.  While it
// lies in the future, the map answers that address's every request with
// "LIMITED", and the server answers 429 without a password check.  Both run
// as the package's own account, which alone may enter kLimitsDir.
#ifndef PACKAGE_BIN_LOGIN_LIMITS_H
#define PACKAGE_BIN_LOGIN_LIMITS_H

#include <string>

namespace login_limits {

constexpr char kLimitsDir[] = "/var/packages/Lintavo/target/var/run/login-limits";
constexpr char kAccount[] = "lintavo";
constexpr int kFailures = 30;
constexpr int kWindowSeconds = 60;
// The server's Retry-After says the same.
constexpr int kBarSeconds = 60;

// Whether `address` is an IPv4 or IPv6 address as the server writes one:
// hex digits, dots and colons, and for a link-local IPv6 address "%" and
// the interface's name (letters, digits, "_", "-", "."), which make a plain
// file name, neither "." nor "..".
inline bool PlainAddress(const std::string &address)
{
    const size_t zone = address.find('%');
    if (address.empty() || address.size() > 64 || address[0] == '.' || zone == 0 ||
        zone + 1 == address.size()) {
        return false;
    }
    for (size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        const bool name = (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_' || c == '-';
        const bool plain = i < zone ? hex || c == '.' || c == ':'
                                    : i == zone || hex || name || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// The file that bars `address` (a PlainAddress).
inline std::string BarFile(const std::string &address)
{
    return std::string(kLimitsDir) + "/" + address;
}

}  // namespace login_limits

#endif  // PACKAGE_BIN_LOGIN_LIMITS_H
