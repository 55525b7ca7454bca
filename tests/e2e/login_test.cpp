// Every request logs in with a person's account, checked by PAM; every
// refusal looks the same to the client, whoever it names.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "package_server.h"

namespace e2e {
namespace {

using LoginTest = PackageServerTest;

constexpr const char kRealm[] = "WWW-Authenticate: Basic realm=\"Lintavo\"";

// Who may log in: the tests' account, and no other kind.  Each refusal is
// the same 401 with the same realm and body, on a folder and on "/".
TEST_F(LoginTest, OnlyPeoplesAccountsLogIn)
{
    ServeOnly("docs");
    server_->MakeAccount("locked", 2001, "locked-secret");
    server_->MakeAccount("expired", 2002, "expired-secret");
    server_->MakeAccount("high", 60001, "high-secret");
    ASSERT_EQ(server_->Shell("usermod -L locked && chage -E 0 expired && "
                             "echo 'root:root-secret' | chpasswd && "
                             "echo 'www-data:www-secret' | chpasswd && "
                             "echo 'nobody:nobody-secret' | chpasswd"),
              0)
        << server_->ShellOutput();
    box_->TakeLog();
    ExpectControl({"start"}, true);
    struct Case {
        const char *what;
        std::string user, password;
        int status;
    };
    const std::vector<Case> cases = {
        {"the account, its password", kClientName, kClientPassword, 200},
        {"no credentials", "-", "", 401},
        {"a wrong password", kClientName, "wrong", 401},
        {"an empty password", kClientName, "", 401},
        {"a name that is no account", "eve", kClientPassword, 401},
        {"root", "root", "root-secret", 401},
        {"a system account", "www-data", "www-secret", 401},
        {"nobody", "nobody", "nobody-secret", 401},
        {"an account above 60000", "high", "high-secret", 401},
        {"a locked account", "locked", "locked-secret", 401},
        {"an expired account", "expired", "expired-secret", 401},
    };
    std::string refusal;
    for (const Case &c : cases) {
        for (const char *path : {"/docs/file", "/"}) {
            SCOPED_TRACE(std::string(c.what) + " on " + path);
            const Response response = server_->RequestAs(c.user, c.password, "GET", path);
            const int status = std::string(path) == "/" && c.status == 200 ? 404 : c.status;
            EXPECT_EQ(response.status, status);
            if (c.status == 401) {
                EXPECT_NE(response.headers.find(kRealm), std::string::npos) << response.headers;
                EXPECT_EQ(response.headers.find(kRealm), response.headers.rfind(kRealm));
                if (refusal.empty()) {
                    refusal = response.body;
                }
                EXPECT_EQ(response.body, refusal);
            }
        }
    }
}

// Bad input gets 400 or 401 and nothing else; the server answers the next
// request at once.
TEST_F(LoginTest, BadCredentialsAreRefused)
{
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    const std::string client = std::string(kClientName) + ":";
    struct Case {
        const char *what;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"a password with ':'", "Basic " + bench::Base64(client + "a:b")},
        {"the password with ':' after it", "Basic " + bench::Base64(client + kClientPassword + ":")},
        {"a name that is not UTF-8", "Basic " + bench::Base64("\xff\xfe:" + std::string(kClientPassword))},
        {"a name with a line feed", "Basic " + bench::Base64(std::string(kClientName) + "\nroot:x")},
        {"no colon", "Basic " + bench::Base64(kClientName)},
        {"not base64", "Basic !!!not-base64!!!"},
        {"base64 with text after it", "Basic " + bench::Base64(client + kClientPassword) + " junk"},
        {"another scheme", "Bearer " + bench::Base64(client + kClientPassword)},
        {"a header of 8 KB", "Basic " + std::string(8192, 'A')},
        {"a header of 16 KB", "Basic " + bench::Base64(client + std::string(12288, 'x'))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Response response =
            server_->RequestAs("-", "", "GET", "/docs/file", "", {"Authorization: " + c.header});
        EXPECT_TRUE(response.status == 400 || response.status == 401) << response.status;
        EXPECT_EQ(server_->Request("GET", "/docs/file").status, 200);
    }
}

}  // namespace
}  // namespace e2e
