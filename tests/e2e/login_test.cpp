// Every request logs in with a person's account, checked by PAM; every
// refusal looks the same to the client, whoever it names.

#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "package_server.h"
#include "tool_under_test.h"

namespace e2e {
namespace {

using LoginTest = PackageServerTest;

constexpr const char kRealm[] = "WWW-Authenticate: Basic realm=\"Lintavo\"";
// How long the server trusts a password it has checked, at most: its
// cache's 30 s (AuthnCacheTimeout), and the 25 s more that a connection
// remembers a login that the cache let in, rounded up to the minute.
constexpr double kCacheSeconds = 60;

// Both files of both of the server's logs, as they are now.
std::string Logs(PackageServer &server)
{
    const std::string logs = std::string(kTarget) + "/var/log/";
    server.Shell("cat " + logs + "httpd-error.log* " + logs + "httpd-access.log* 2>/dev/null");
    return server.ShellOutput();
}

// Whether one line of `text` holds every one of `parts`.
bool HasLineWith(const std::string &text, const std::vector<std::string> &parts)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string &part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        if (all) {
            return true;
        }
    }
    return false;
}

// Who may log in: the tests' account, and no other kind.  Each refusal is
// the same 401 with the same realm and body, on a folder and on "/".
TEST_F(LoginTest, OnlyPeoplesAccountsLogIn)
{
    ServeOnly("docs");
    server_->MakeAccount("locked", 2001, "locked-secret");
    server_->MakeAccount("expired", 2002, "expired-secret");
    server_->MakeAccount("high", 60001, "high-secret");
    // People's ids begin at 1000 and end at 60000, whoever holds them here.
    for (const uid_t id : {999, 1000, 60000}) {
        ASSERT_EQ(server_->Shell("for n in $(getent passwd " + std::to_string(id) +
                                 " | cut -d: -f1); do userdel -f $n; done; "
                                 "for n in $(getent group " + std::to_string(id) +
                                 " | cut -d: -f1); do groupdel -f $n; done; true"),
                  0)
            << server_->ShellOutput();
    }
    server_->MakeAccount("first", 1000, "first-secret");
    server_->MakeAccount("last", 60000, "last-secret");
    server_->MakeAccount("below", 999, "below-secret");
    server_->MakeAccount("nopass", 2004, "nopass-secret");
    // Accounts whose primary group is no group of their own: the shared
    // group users (100), which many systems give people's accounts, and a
    // system group.
    ASSERT_EQ(server_->Shell("getent group users >/dev/null || groupadd -g 100 users; "
                             "useradd -M -d /nonexistent -u 2005 -g users shared && "
                             "useradd -M -d /nonexistent -u 2006 -g adm admgroup && "
                             "echo 'shared:shared-secret' | chpasswd && "
                             "echo 'admgroup:admgroup-secret' | chpasswd"),
              0)
        << server_->ShellOutput();
    ASSERT_EQ(server_->Shell("passwd -d nopass && usermod -L locked && chage -E 0 expired && "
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
        {"the first id of people's, 1000", "first", "first-secret", 200},
        {"the last id of people's, 60000", "last", "last-secret", 200},
        {"an account of the group users", "shared", "shared-secret", 200},
        {"an account of a system group", "admgroup", "admgroup-secret", 401},
        {"a system account's id, 999", "below", "below-secret", 401},
        {"an account without a password, none given", "nopass", "", 401},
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
            EXPECT_EQ(response.status, c.status);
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

// A client without the right password learns nothing of what a URL names:
// a file, a directory, a symbolic link, a path through one or a name that
// is not there, in a folder of the account's own that no one else may
// enter, get the same 401 as every other URL.  With the password, a link
// is refused as ever, to the account and to another alike.
TEST_F(LoginTest, AWrongPasswordGetsTheSameRefusalWhateverTheUrlNames)
{
    ServeOnly("docs");
    const std::string own = std::string(kShares) + "own";
    box_->WriteFile(own + "/secret.txt", "secret\n");
    box_->MakeDirs(own + "/dir");
    ASSERT_EQ(symlink("secret.txt", (own + "/link").c_str()), 0);
    ASSERT_EQ(symlink("dir", (own + "/dir-link").c_str()), 0);
    ASSERT_EQ(server_->Shell("chown -hR " + std::to_string(kClientUid) + ":" +
                             std::to_string(kClientUid) + " " + own + " && chmod 0700 " + own),
              0)
        << server_->ShellOutput();
    box_->WriteFile(tool_test::kAliasFile,
                    box_->ReadFile(tool_test::kAliasFile) + "Alias \"/own\" \"" + own + "\"\n");
    server_->MakeAccount("other", 2001, "other-secret");
    ExpectControl({"start"}, true);

    const std::vector<std::string> paths = {
        "/own/link", "/own/dir-link/", "/own/dir-link/inner", "/own/secret.txt", "/own/none",
        "/own/dir/", "/own/",        "/docs/file",          "/nofolder",       "/",
    };
    struct Login {
        const char *what;
        std::string user, password;
    };
    const std::vector<Login> logins = {
        {"a wrong password", kClientName, "wrong"},
        {"no credentials", "-", ""},
        {"a name that is no account", "eve", kClientPassword},
    };
    std::string refusal;
    for (const Login &login : logins) {
        for (const std::string &path : paths) {
            // Each wrong password waits out PAM's delay: PROPFIND on links alone.
            for (const char *method : {"GET", "PROPFIND"}) {
                if (method[0] == 'P' && path.find("link") == std::string::npos) {
                    continue;
                }
                SCOPED_TRACE(std::string(login.what) + ", " + method + " " + path);
                const Response response =
                    server_->RequestAs(login.user, login.password, method, path);
                EXPECT_EQ(response.status, 401);
                EXPECT_NE(response.headers.find(kRealm), std::string::npos) << response.headers;
                if (refusal.empty()) {
                    refusal = response.body;
                }
                EXPECT_EQ(response.body, refusal);
            }
        }
    }

    // Where the rules refuse the account itself (another's private folder,
    // writes where no folder is), a wrong password still gets the 401: the
    // rules hold only once the password is checked.
    const Login others_wrong = {"another account's wrong password", "other", "wrong"};
    for (const Login &login : {others_wrong, logins[0]}) {
        for (const auto &[method, path] : std::vector<std::pair<const char *, const char *>>{
                 {"GET", "/own/secret.txt"},
                 {"PROPFIND", "/own/"},
                 {"PUT", "/own/new"},
                 {"PUT", "/nofolder"},
                 {"MKCOL", "/newdir"}}) {
            SCOPED_TRACE(std::string(login.what) + ", " + method + " " + path);
            const Response response = server_->RequestAs(login.user, login.password, method, path);
            EXPECT_EQ(response.status, 401);
            EXPECT_EQ(response.body, refusal);
        }
    }

    struct Right {
        std::string user, password, path;
        int status;
    };
    const std::vector<Right> rights = {
        {kClientName, kClientPassword, "/own/secret.txt", 200},
        {kClientName, kClientPassword, "/own/link", 403},
        {kClientName, kClientPassword, "/own/dir-link/", 403},
        {kClientName, kClientPassword, "/own/dir-link/inner", 403},
        {"other", "other-secret", "/own/secret.txt", 403},
        {"other", "other-secret", "/own/link", 403},
    };
    for (const Right &right : rights) {
        SCOPED_TRACE(right.user + ", GET " + right.path);
        const Response response = server_->RequestAs(right.user, right.password, "GET", right.path);
        EXPECT_EQ(response.status, right.status);
        EXPECT_EQ(response.body.find("secret\n") != std::string::npos, right.status == 200)
            << response.body;
    }
    for (const char *method : {"PUT", "MKCOL"}) {
        EXPECT_EQ(server_->RequestAs("other", "other-secret", method, "/nofolder").status, 403)
            << method;
    }
}

// Credentials of every length log in, whatever padding their base64 ends
// in ("", "=" or "=="), with names of several lengths.
TEST_F(LoginTest, CredentialsOfEveryLengthLogIn)
{
    ServeOnly("docs");
    struct Login {
        std::string user, password;
    };
    std::vector<Login> logins;
    std::string paddings;
    uid_t uid = 2010;
    for (const std::string user : {"a", "bo", "dan", "erika", "maximilian", "t", "ul"}) {
        std::string password = "Pw-" + user;
        while ((user.size() + 1 + password.size()) % 3 != logins.size() % 3) {
            password += 'x';
        }
        logins.push_back({user, password});
        server_->MakeAccount(user, uid++, password);
        const std::string sent = bench::Base64(user + ":" + password);
        paddings += std::to_string(sent.size() - sent.find_last_not_of('=') - 1);
    }
    EXPECT_EQ(paddings, "0210210");  // every padding, for short and long names
    ExpectControl({"start"}, true);
    for (const Login &login : logins) {
        SCOPED_TRACE(login.user + ":" + login.password);
        EXPECT_EQ(server_->RequestAs(login.user, login.password, "GET", "/docs/file").status, 200);
        EXPECT_EQ(server_->RequestAs(login.user, login.password + "y", "GET", "/docs/file").status,
                  401);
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

// The cache's lifetime bounds how long a changed password or a locked or
// expired account keeps working: the server accepts the old credentials no
// later than a minute after the change, and then the new password.  Right
// after the change the cache still answers, which shows it is used.
TEST_F(LoginTest, ChangedAccountsTakeEffectWithinTheCachesLifetime)
{
    ServeOnly("docs");
    server_->MakeAccount("mover", 2003, "Mover-Old-4e9b");
    server_->MakeAccount("locked", 2001, "Locked-Pw-77d2");
    server_->MakeAccount("expired", 2002, "Expired-Pw-c03a");
    ExpectControl({"start"}, true);
    struct Login {
        const char *what;
        std::string user, password;
        bool works_after;  // whether it works once the change took effect
        double last_accepted = -1, first_refused = -1, first_accepted = -1;
    };
    std::vector<Login> logins = {
        {"the old password", "mover", "Mover-Old-4e9b", false},
        {"a locked account", "locked", "Locked-Pw-77d2", false},
        {"an expired account", "expired", "Expired-Pw-c03a", false},
    };
    for (const Login &login : logins) {  // now the cache holds them
        ASSERT_EQ(server_->RequestAs(login.user, login.password, "GET", "/docs/file").status, 200)
            << login.what;
    }
    ASSERT_EQ(server_->Shell("echo 'mover:Mover-New-1f6c' | chpasswd && usermod -L locked && "
                             "chage -E 0 expired"),
              0)
        << server_->ShellOutput();
    logins.push_back({"the new password", "mover", "Mover-New-1f6c", true});
    // Any address of this range is one of this machine's.
    ASSERT_EQ(server_->Shell("ip route add local 198.18.0.0/15 dev lo"), 0) << server_->ShellOutput();

    const SinceTheChange since;
    // Each login, once a second, until it shows its new state.
    for (int round = 0; since() < kCacheSeconds + 12; ++round) {
        bool all_done = true;
        for (Login &login : logins) {
            const bool done = login.works_after ? login.first_accepted >= 0 : login.first_refused >= 0;
            if (done) {
                continue;
            }
            // Each request from a network of its own: failing once a
            // second, a login would soon be barred as a guesser.
            server_->SendFrom("198.18." + std::to_string(round % 250 + 1) + "." +
                              std::to_string(&login - &logins[0] + 1));
            const double at = since();
            const int status = server_->RequestAs(login.user, login.password, "GET", "/docs/file").status;
            if (status == 200) {
                login.last_accepted = at;
                if (login.first_accepted < 0) {
                    login.first_accepted = at;
                }
            } else if (status == 401 && login.first_refused < 0) {
                login.first_refused = at;
            } else if (status != 401) {
                ADD_FAILURE() << login.what << " got " << status << " at " << at << " s";
            }
            all_done = all_done && (login.works_after ? status == 200 : status == 401);
        }
        if (all_done) {
            break;
        }
        since.WaitUntil(round + 1);
    }
    for (const Login &login : logins) {
        SCOPED_TRACE(std::string(login.what) + ": accepted first at " +
                     std::to_string(login.first_accepted) + " s, last at " +
                     std::to_string(login.last_accepted) + " s, refused first at " +
                     std::to_string(login.first_refused) + " s (-1: never)");
        if (login.works_after) {
            EXPECT_GE(login.first_accepted, 0) << "the new password never worked";
            EXPECT_LT(login.first_accepted, kCacheSeconds + 10);
        } else {
            // The cache still answered right after the change ...
            EXPECT_GE(login.first_accepted, 0);
            EXPECT_LT(login.first_accepted, 10);
            // ... and no later than its lifetime, counted from the login
            // before the change.
            EXPECT_LT(login.last_accepted, kCacheSeconds);
            EXPECT_GE(login.first_refused, 0) << "still accepted after " << since() << " s";
        }
    }
}

// A connection kept since before the change takes the old password and a
// locked account for no longer: within the minute its next request is
// checked anew and refused.  So too where each of its requests is a COPY,
// whose destination the server looks up with a sub-request of its own.
class KeptLoginTest : public LoginTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(KeptLoginTest, AKeptConnectionForgetsItsLoginWithinTheMinute)
{
    const bool copies = GetParam() == std::string("COPY");
    // What an accepted request answers: a file, or its copy made or replaced.
    const auto accepted = [copies](int status) {
        return copies ? status == 201 || status == 204 : status == 200;
    };
    ServeOnly("docs");
    // Where the COPYs succeed, each has had its destination looked up.
    ASSERT_EQ(server_->Shell(std::string("chmod 1777 ") + kShares + "docs"), 0);
    server_->MakeAccount("mover", 2003, "Mover-Old-4e9b");
    server_->MakeAccount("locked", 2001, "Locked-Pw-77d2");
    ExpectControl({"start"}, true);
    struct Kept {
        std::string credentials;
        int fd = -1;
        double last_accepted = -1, first_refused = -1;
    };
    std::vector<Kept> connections = {{"mover:Mover-Old-4e9b"}, {"locked:Locked-Pw-77d2"}};
    // Each account copies to a name of its own: the folder is sticky.
    const auto ask = [copies](const Kept &kept) {
        const std::string copy =
            "/docs/copy-" + kept.credentials.substr(0, kept.credentials.find(':'));
        return copies ? bench::SendWithHeaders(kept.fd, "COPY", "/docs/file",
                                               "Destination: http://127.0.0.1:8880" + copy + "\r\n",
                                               true)
                      : bench::Get(kept.fd, "/docs/file", true);
    };
    for (Kept &kept : connections) {
        kept.fd = bench::ConnectToServer(10);
        ASSERT_GE(kept.fd, 0);
        bench::SetCredentials(kept.credentials);
        const int status = ask(kept).status;
        ASSERT_TRUE(accepted(status)) << kept.credentials << ": " << status;
    }
    ASSERT_EQ(server_->Shell("echo 'mover:Mover-New-1f6c' | chpasswd && usermod -L locked"), 0)
        << server_->ShellOutput();
    const SinceTheChange since;
    // Each connection asks once a second, well within the server's wait for
    // a kept connection's next request, until it is refused.
    for (int round = 0; since() < kCacheSeconds + 5; ++round) {
        bool all_refused = true;
        for (Kept &kept : connections) {
            if (kept.first_refused >= 0) {
                continue;
            }
            SCOPED_TRACE(kept.credentials);
            bench::SetCredentials(kept.credentials);
            const double at = since();
            const bench::Answer answer = ask(kept);
            ASSERT_TRUE(accepted(answer.status) || answer.status == 401)
                << answer.status << " at " << at;
            // A refusal ends the connection; until then it is kept.
            ASSERT_NE(answer.closes, accepted(answer.status)) << answer.status << " at " << at;
            (accepted(answer.status) ? kept.last_accepted : kept.first_refused) = at;
            all_refused = all_refused && answer.status == 401;
        }
        if (all_refused) {
            break;
        }
        since.WaitUntil(round + 1);
    }
    for (const Kept &kept : connections) {
        SCOPED_TRACE(kept.credentials + ": accepted last at " + std::to_string(kept.last_accepted) +
                     " s, refused first at " + std::to_string(kept.first_refused) + " s");
        EXPECT_GE(kept.last_accepted, 0) << "the connection's login was checked anew at once";
        EXPECT_LT(kept.last_accepted, kCacheSeconds);
        EXPECT_GE(kept.first_refused, 0);
        close(kept.fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, KeptLoginTest, ::testing::Values("GET", "COPY"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// A kept connection takes a login it has made without checking the password
// again, and only that one: another password for the name is checked as on a
// new connection, and refused, which ends the connection; another account's
// right one is not served, and the connection is ended unanswered: its
// process has become the first account's.
TEST_F(LoginTest, AKeptConnectionTakesOnlyTheLoginItMade)
{
    ServeOnly("docs");
    server_->MakeAccount("other", 2001, "Other-Pw-5a1e");
    ExpectControl({"start"}, true);
    const std::string right = std::string(kClientName) + ":" + kClientPassword;
    struct Next {
        std::string credentials;
        int status;  // 0: ended unanswered
    };
    for (const Next &next : std::vector<Next>{{std::string(kClientName) + ":wrong", 401},
                                              {std::string(kClientName) + ":", 401},
                                              {"other:Other-Pw-5a1e", 0}}) {
        SCOPED_TRACE(next.credentials);
        const int fd = bench::ConnectToServer(10);
        ASSERT_GE(fd, 0);
        bench::SetCredentials(right);
        const bench::Answer first = bench::Get(fd, "/docs/file", true);
        EXPECT_EQ(first.status, 200);
        EXPECT_FALSE(first.closes);
        bench::SetCredentials(next.credentials);
        const bench::Answer answer = bench::Get(fd, "/docs/file", true);
        EXPECT_EQ(answer.status, next.status);
        EXPECT_TRUE(answer.closes || answer.closed_unanswered);
        close(fd);
    }
}

// `OPTIONS *` asks about the server as a whole and names no folder: it is
// answered on a connection that has logged in, and refused as a missing
// password is anywhere else.
TEST_F(LoginTest, OptionsForTheWholeServerNeedALogin)
{
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    const std::string right = std::string(kClientName) + ":" + kClientPassword;
    for (const std::string &credentials : {std::string(), right}) {
        SCOPED_TRACE("credentials: " + credentials);
        const int fd = bench::ConnectToServer(10);
        ASSERT_GE(fd, 0);
        bench::SetCredentials(credentials);
        const bench::Answer refused = bench::Send(fd, "OPTIONS", "*", true);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.body.find("DAV"), std::string::npos);
        close(fd);
    }
    const int fd = bench::ConnectToServer(10);
    ASSERT_GE(fd, 0);
    bench::SetCredentials(right);
    EXPECT_EQ(bench::Get(fd, "/docs/file", true).status, 200);
    EXPECT_EQ(bench::Send(fd, "OPTIONS", "*", true).status, 200);
    close(fd);
}

// A failed login is logged in the error log with the name it gave and the
// client's address, whoever refused it (PAM, or the map before PAM); no log
// holds the password, or the credentials as they were sent.
TEST_F(LoginTest, FailedLoginsAreLoggedWithoutThePassword)
{
    ServeOnly("docs");
    server_->MakeAccount("locked", 2001, "Locked-Pw-5a0e");
    server_->MakeAccount("high", 60001, "High-Pw-9d41");
    ASSERT_EQ(server_->Shell("usermod -L locked && echo 'www-data:Www-Pw-b27c' | chpasswd"), 0)
        << server_->ShellOutput();
    ExpectControl({"start"}, true);
    struct Case {
        const char *what;
        std::string user, password;
        int status;
        std::string logged;  // what the error log's line says after the name
    };
    const std::vector<Case> cases = {
        {"a wrong password", kClientName, "Wrong-Pw-3c8f", 401, ": authentication failure"},
        {"a locked account", "locked", "Locked-Pw-5a0e", 401, ": authentication failure"},
        {"a name that is no account", "eve", "Eve-Pw-e61d", 401, ": login refused"},
        {"a system account", "www-data", "Www-Pw-b27c", 401, ": login refused"},
        {"an account above 60000", "high", "High-Pw-9d41", 401, ": login refused"},
        {"the right password", kClientName, kClientPassword, 200, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(server_->RequestAs(c.user, c.password, "GET", "/docs/file").status, c.status);
        if (!c.logged.empty()) {
            const std::vector<std::string> line = {"[client 127.0.0.1:", "] ", "user " + c.user + c.logged};
            EXPECT_TRUE(WaitFor([&] { return HasLineWith(Logs(*server_), line); }))
                << Logs(*server_);
        }
    }
    // The last request's access log line is there: every line of each has
    // been written.
    ASSERT_TRUE(WaitFor([&] {
        return HasLineWith(Logs(*server_), {"127.0.0.1 - client ", "\"GET /docs/file HTTP/1.1\" 200"});
    }));
    const std::string logs = Logs(*server_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(logs.find(c.password), std::string::npos);
        EXPECT_EQ(logs.find(bench::Base64(c.user + ":" + c.password)), std::string::npos);
    }
}

}  // namespace
}  // namespace e2e
