// The client addresses that the login guard and map name a bar's file
// after: every address the server writes, and nothing that could name
// another file.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "login_limits.h"

namespace {

TEST(LoginLimitsTest, OnlyAddressesNameABarsFile)
{
    struct Case {
        std::string address;
        bool plain;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true},
        {"192.0.2.10", true},
        {"::1", true},
        {"2001:db8::8a2e:370:7334", true},
        {"::ffff:192.0.2.10", true},
        {"fe80::1%lo", true},
        {"fe80::a00:27ff:fe4e:66a1%enp0s3", true},
        {"fe80::1%br-lan.10", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"127.0.0.1/8", false},
        {"1.2.3.4 x", false},
        {"%lo", false},
        {"fe80::1%", false},
        {"fe80::1%lo/x", false},
        {"fe80::1%l:o", false},
        {"fe80::1%lo%lo", false},
        {"1.2.3.4\n", false},
        {std::string(65, '1'), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(login_limits::PlainAddress(c.address), c.plain) << "'" << c.address << "'";
    }
    EXPECT_EQ(login_limits::BarFile("::1"), std::string(login_limits::kLimitsDir) + "/::1");
}

}  // namespace
