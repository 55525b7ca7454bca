// login_limits.h - how the web server bounds password guessing, shared by the
// program that counts failed logins (kolvlintavo_login_guard) and the login
// map that turns a barred client away before its password is checked
// (kolvlintavo_login_name).
//
// The guard is told of every login that failed a password check, by client
// address, and counts them by the client's network (Network below): one
// with kFailures of them within kWindowSeconds is barred for kBarSeconds.
// The guard makes a file named after the network in kLimitsDir whose
// modification time is the moment the bar ends; while it lies in the future,
// the map answers every request from that network with "LIMITED", and the
// server answers 429 without a password check.  Both run as the package's
// own account, which alone may enter kLimitsDir.
#ifndef PACKAGE_BIN_LOGIN_LIMITS_H
#define PACKAGE_BIN_LOGIN_LIMITS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>

#include <string>

namespace login_limits {

constexpr char kLimitsDir[] = "/var/packages/Lintavo/target/var/run/login-limits";
constexpr char kAccount[] = "lintavo";
constexpr int kFailures = 30;
constexpr int kWindowSeconds = 60;
// The server's Retry-After says the same.
constexpr int kBarSeconds = 60;

// The network that the client at `address` (as the server writes it) is
// counted in, as a plain file name: "loopback" for every address of this
// machine's loopback, whose users may take any of them; an IPv4 address
// itself; the first 64 bits of an IPv6 address ("2001:db8:0:1::_64"), which
// one client gets as a whole, its interface left out; "other" for anything
// else, counted together.
inline std::string Network(const std::string &address)
{
    const std::string bare = address.substr(0, address.find('%'));
    in_addr v4;
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
        return ntohl(v4.s_addr) >> 24 == IN_LOOPBACKNET ? "loopback" : bare;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) {
        return "other";
    }
    const unsigned char *ip = v6.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char text[INET_ADDRSTRLEN];
        return ip[12] == 127 ? "loopback" : inet_ntop(AF_INET, ip + 12, text, sizeof text);
    }
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
        return "loopback";
    }
    char prefix[40];
    snprintf(prefix, sizeof prefix, "%x:%x:%x:%x::_64", ip[0] << 8 | ip[1], ip[2] << 8 | ip[3],
             ip[4] << 8 | ip[5], ip[6] << 8 | ip[7]);
    return prefix;
}

// The file that bars `network` (a Network).
inline std::string BarFile(const std::string &network)
{
    return std::string(kLimitsDir) + "/" + network;
}

}  // namespace login_limits

#endif  // PACKAGE_BIN_LOGIN_LIMITS_H
