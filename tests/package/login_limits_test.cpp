// The networks that the login guard counts failed logins in and names a
// bar's file after: each the same for every address one client may take,
// and always a plain file name, whatever the address.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "login_limits.h"

namespace {

TEST(LoginLimitsTest, EachClientIsCountedInItsNetwork)
{
    struct Case {
        std::string address, network;
    };
    const std::vector<Case> cases = {
        {"192.0.2.10", "192.0.2.10"},
        {"::ffff:192.0.2.10", "192.0.2.10"},
        // Any user of this machine may take any loopback address.
        {"127.0.0.1", "loopback"},
        {"127.3.2.1", "loopback"},
        {"::1", "loopback"},
        {"::ffff:127.0.0.2", "loopback"},
        // An IPv6 client gets a whole /64; the interface is no part of it.
        {"2001:db8:0:1::1", "2001:db8:0:1::_64"},
        {"2001:db8:0:1:ffff:ffff:ffff:ffff", "2001:db8:0:1::_64"},
        {"2001:db8:0:2::1", "2001:db8:0:2::_64"},
        {"fe80::1%lo", "fe80:0:0:0::_64"},
        {"fe80::a00:27ff:fe4e:66a1%l+o/../x", "fe80:0:0:0::_64"},
        // Anything else is counted together, never under a name of its own.
        {"", "other"},
        {"..", "other"},
        {"../x", "other"},
        {"1.2.3.4 x", "other"},
        {"1.2.3.4/8", "other"},
        {"%lo", "other"},
        {"name", "other"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(login_limits::Network(c.address), c.network) << "'" << c.address << "'";
    }
    EXPECT_EQ(login_limits::BarFile("loopback"), std::string(login_limits::kLimitsDir) + "/loopback");
}

}  // namespace
