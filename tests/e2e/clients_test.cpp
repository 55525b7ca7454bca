// Real WebDAV clients against the package's server, over the loopback's
// plain HTTP and over TLS: litmus's suites, a scripted cadaver session and
// curl's uploads, each logged in as the tests' account.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"
#include "tool_paths.h"

namespace e2e {
namespace {

// The system's trusted certificates, in the sandbox's own /etc.
constexpr const char kSystemCAs[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char kHome[] = "/run/sandbox/home";
constexpr const char kOutput[] = "/run/sandbox/client.out";
// The folder the clients work in, the account's own.
constexpr const char kFolder[] = "/run/sandbox/shares/dav";

const char *const kPlainUrl = "http://127.0.0.1:8880/dav/";
const char *const kTlsUrl = "https://127.0.0.1:8443/dav/";

class ClientsTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        PackageServerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        box_->MakeDirs(kFolder);
        ASSERT_EQ(chown(kFolder, kClientUid, kClientUid), 0);
        box_->WriteFile(tool_test::kAliasFile,
                        std::string("Alias \"/dav\" \"") + kFolder + "\"\n\n");
        box_->MakeDirs(kHome);
        ExpectControl({"start"}, true);
    }

    // Runs `command` with /bin/sh in the sandbox's kHome, which is HOME too
    // (litmus writes its logs in the working directory); its exit status,
    // with what it wrote in `output`.
    int Client(const std::string &command, std::string &output)
    {
        box_->WriteFile(kOutput, "");
        sandbox::RunOptions options;
        options.env = {kPath, std::string("HOME=") + kHome, "LC_ALL=C"};
        options.output_file = kOutput;
        const int status =
            box_->Run({"/bin/sh", "-c", std::string("cd ") + kHome + " && " + command}, options);
        output = box_->ReadFile(kOutput);
        return status;
    }
};

// litmus's default suites (basic, copymove, props, locks, http) all pass as
// the account, in a folder of its own (each suite is run even when one before
// it failed, so that a failure shows all that fails).  litmus accepts any certificate (it
// checks none), so over TLS it tests the server's WebDAV behind TLS, not the
// trust; the cadaver and curl tests below check that.  It warns of one
// answer of the server's WebDAV module that RFC 4918 would have otherwise,
// and no test fails on it: a PUT whose If header holds a lock token that
// cannot be parsed gets 400, where litmus would take 423
// (cond_put_corrupt_token).  Any other warning is a change in the server's
// behaviour, and fails here.
TEST_F(ClientsTest, LitmusPassesEverySuite)
{
    const std::vector<std::string> known_warnings = {
        "WARNING: PUT failed with 400 not 423",
    };
    for (const char *url : {kPlainUrl, kTlsUrl}) {
        SCOPED_TRACE(url);
        std::string output;
        const int status = Client(std::string("litmus --keep-going ") + url + " " + kClientName + " " +
                                      kClientPassword + " < /dev/null",
                                  output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
        for (const char *suite : {"basic", "copymove", "props", "locks", "http"}) {
            const std::string summary = std::string("<- summary for `") + suite + "': of ";
            const size_t at = output.find(summary);
            if (at == std::string::npos) {
                ADD_FAILURE() << "no summary for " << suite;
                continue;
            }
            const std::string line = output.substr(at, output.find('\n', at) - at);
            EXPECT_NE(line.find(" passed, 0 failed."), std::string::npos) << line;
        }
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find("WARNING: ");
            if (at != std::string::npos) {
                EXPECT_NE(std::find(known_warnings.begin(), known_warnings.end(),
                                    line.substr(at)),
                          known_warnings.end())
                    << line;
            }
        }
    }
}

// A scripted cadaver session as the account, its password in ~/.netrc: what
// it puts is the account's on the disk and comes back from get byte for
// byte, ls lists it, mkcol and move reach the disk, and so do delete and
// rmcol in a second session.  Over TLS cadaver verifies the package's
// certificate against the system's store, here the sandbox's own /etc, in
// which the certificate was put as a client that was given server.crt puts
// it; it names 127.0.0.1, the URL's host.  Without it cadaver would ask
// whether to accept the certificate and, with no "y" on its input, refuse.
// With a wrong password the server refuses and nothing is made.
TEST_F(ClientsTest, CadaverSessionWorksInTheFolder)
{
    ASSERT_EQ(server_->Shell(std::string("cat ") + kCert + " >> " + kSystemCAs), 0)
        << server_->ShellOutput();
    const std::string folder = kFolder;
    const std::string upload = "/run/sandbox/upload", download = "/run/sandbox/download";
    // Line ends of both kinds, and bytes that are not text.
    const std::string content = std::string("line one\r\nline two\n\xff\x00\x01", 22);
    box_->WriteFile(upload, content);
    box_->WriteFile("/run/sandbox/first", "put " + upload + " note.txt\nls\nget note.txt " +
                                              download + "\nmkcol sub\n"
                                              "move note.txt sub/note.txt\nquit\n");
    box_->WriteFile("/run/sandbox/second", "delete sub/note.txt\nrmcol sub\nquit\n");
    struct Case {
        const char *what;
        const char *url;
        std::string password;
        bool works;
    };
    const std::vector<Case> cases = {
        {"plain", kPlainUrl, kClientPassword, true},
        {"TLS", kTlsUrl, kClientPassword, true},
        {"plain, a wrong password", kPlainUrl, "wrong", false},
        {"TLS, a wrong password", kTlsUrl, "wrong", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        box_->WriteFile(std::string(kHome) + "/.netrc",
                        std::string("machine 127.0.0.1 login ") + kClientName + " password " +
                            c.password + "\n",
                        0600);
        unlink(download.c_str());
        std::string output;
        EXPECT_EQ(Client(std::string("cadaver ") + c.url + " < /run/sandbox/first", output), 0);
        EXPECT_EQ(output.find("Untrusted"), std::string::npos) << output;
        struct stat moved = {}, sub = {};
        if (!c.works) {
            EXPECT_NE(output.find("Could not authenticate"), std::string::npos) << output;
            EXPECT_FALSE(box_->Exists(download));
            EXPECT_NE(lstat((folder + "/note.txt").c_str(), &moved), 0);
            EXPECT_NE(lstat((folder + "/sub").c_str(), &sub), 0);
            continue;
        }
        EXPECT_EQ(output.find("failed"), std::string::npos) << output;
        EXPECT_EQ(output.find("Authentication required"), std::string::npos) << output;
        // The listing, between "ls" and the next prompt, names the file.
        const size_t listing = output.find("Listing collection `/dav/': succeeded.");
        ASSERT_NE(listing, std::string::npos) << output;
        EXPECT_LT(output.find("note.txt", listing), output.find("dav:/dav/>", listing)) << output;
        ASSERT_TRUE(box_->Exists(download)) << output;
        EXPECT_EQ(box_->ReadFile(download), content);

        EXPECT_NE(lstat((folder + "/note.txt").c_str(), &moved), 0);
        ASSERT_EQ(lstat((folder + "/sub").c_str(), &sub), 0) << output;
        EXPECT_TRUE(S_ISDIR(sub.st_mode));
        EXPECT_EQ(sub.st_uid, kClientUid);
        ASSERT_EQ(lstat((folder + "/sub/note.txt").c_str(), &moved), 0) << output;
        EXPECT_TRUE(S_ISREG(moved.st_mode));
        EXPECT_EQ(moved.st_uid, kClientUid);
        EXPECT_EQ(moved.st_gid, kClientUid);
        EXPECT_EQ(box_->ReadFile(folder + "/sub/note.txt"), content);

        EXPECT_EQ(Client(std::string("cadaver ") + c.url + " < /run/sandbox/second", output), 0);
        EXPECT_EQ(output.find("failed"), std::string::npos) << output;
        EXPECT_NE(lstat((folder + "/sub").c_str(), &sub), 0) << output;
    }
}

// curl over TLS, trusting only the package's certificate (--cacert) and
// reaching the server by the host's name, which the certificate must name: an
// upload (-T) as the account is the account's on the disk and comes back
// whole, a second one replaces it; without a login or with a wrong password
// every request gets 401 asking for a login, and nothing is written.
TEST_F(ClientsTest, CurlUploadsOverTlsOnlyLoggedIn)
{
    const std::string upload = "/run/sandbox/upload", body = "/run/sandbox/curl.body";
    const std::string url = std::string("https://") + kHost + ":8443/dav/";
    const std::string curl = std::string("curl --silent --globoff --max-time 10 --cacert ") +
                             kCert + " --resolve \"" + kHost + ":8443:127.0.0.1\" --output " +
                             body + " --dump-header " + body + ".headers --write-out '%{http_code}' ";
    const std::string login = std::string("--user ") + kClientName + ":" + kClientPassword + " ";
    struct Case {
        const char *what;
        std::string options;  // what is sent before the URL
        const char *name;  // the file's name in the folder
        std::string content;  // uploaded, when not empty
        int status;
        bool stored;  // whether the folder then holds the content
    };
    const std::vector<Case> cases = {
        {"an upload", login + "-T " + upload, "up.txt", "first\r\n\xff", 201, true},
        {"it again, replaced", login + "-T " + upload, "up.txt", "second", 204, true},
        {"without a login", "-T " + upload, "anon.txt", "anonymous", 401, false},
        {"a wrong password", std::string("--user ") + kClientName + ":wrong -T " + upload,
         "wrong.txt", "wrong", 401, false},
        {"a GET without a login", "", "up.txt", "", 401, false},
        {"a PROPFIND without a login", "--request PROPFIND --header 'Depth: 1'", "", "", 401,
         false},
    };
    std::string stored;  // what the folder's up.txt holds by now
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.content.empty()) {
            box_->WriteFile(upload, c.content);
        }
        box_->WriteFile(body, "");
        ASSERT_EQ(server_->Shell(curl + c.options + " \"" + url + c.name + "\""), 0)
            << server_->ShellOutput();
        EXPECT_EQ(std::atoi(server_->ShellOutput().c_str()), c.status);
        const std::string file = std::string(kFolder) + "/" + c.name;
        if (c.status == 401) {
            EXPECT_NE(box_->ReadFile(body + ".headers").find("WWW-Authenticate: Basic realm="),
                      std::string::npos);
            // Nothing of the folder: neither a file's content nor a listing.
            const std::string text = box_->ReadFile(body);
            EXPECT_EQ(text.find("up.txt"), std::string::npos) << text;
            EXPECT_TRUE(stored.empty() || text.find(stored) == std::string::npos) << text;
        }
        if (!c.stored) {
            if (!c.content.empty()) {
                EXPECT_FALSE(box_->Exists(file));
            }
            continue;
        }
        stored = c.content;
        struct stat made = {};
        ASSERT_EQ(lstat(file.c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, kClientUid);
        EXPECT_EQ(made.st_gid, kClientUid);
        EXPECT_EQ(box_->ReadFile(file), c.content);
        ASSERT_EQ(server_->Shell(curl + login + "\"" + url + c.name + "\""), 0);
        EXPECT_EQ(server_->ShellOutput(), "200");
        EXPECT_EQ(box_->ReadFile(body), c.content);
    }
}

}  // namespace
}  // namespace e2e
