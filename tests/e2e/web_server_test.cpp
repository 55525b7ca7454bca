// The installed package end to end: the tool rebuilds the alias file, the
// control script reloads the package's own web server, and the shared
// folders are served over WebDAV exactly as registered.

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace e2e {
namespace {

using tool_test::kAliasFile;
using tool_test::kLockFile;
using tool_test::kRegistry;
using tool_test::PlainLine;

struct Folder {
    std::string name;
    std::string path;
};

// What the folder's one file holds: its own bytes, with a few that a text
// conversion would change.
std::string Content(const Folder &folder)
{
    return "the file of " + folder.name + std::string("\0\r\n\xff", 4);
}

class WebServerTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        PackageServerTest::SetUp();
        if (server_ != nullptr) {
            ASSERT_EQ(server_->Control({"start"}), 0) << server_->ControlOutput();
        }
    }

    // Makes each folder's directory, with its file, and registers them all.
    void Register(const std::vector<Folder> &folders)
    {
        std::string registry;
        for (const Folder &folder : folders) {
            box_->WriteFile(folder.path + "/file", Content(folder));
            registry += folder.name + "\t" + folder.path + "\n";
        }
        box_->WriteFile(kRegistry, registry);
    }

    // One run of the installed tool, which must succeed, leaving an alias
    // file that passes the web server's own configuration test.
    void RunTool()
    {
        EXPECT_EQ(box_->Run(test_support::TargetCommand({kTool})), 0);
        EXPECT_EQ(tool_test::ToolLog(*box_), std::vector<std::string>());
        EXPECT_EQ(server_->ConfigTest(), 0);
    }

    void ExpectServed(const Folder &folder)
    {
        SCOPED_TRACE("served: " + folder.name);
        const Response get = server_->Request("GET", "/" + folder.name + "/file");
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(get.body, Content(folder));
        const Response list = server_->Request("PROPFIND", "/" + folder.name + "/");
        EXPECT_EQ(list.status, 207);
        EXPECT_NE(list.body.find("/file</D:href>"), std::string::npos) << list.body;
    }

    void ExpectNotServed(const std::string &url_path)
    {
        EXPECT_EQ(server_->Request("GET", url_path).status, 404) << url_path;
    }

};

TEST_F(WebServerTest, ServesEveryFolderByteForByte)
{
    const std::string s = kShares;
    const std::vector<Folder> folders = {
        {"plain", s + "plain"},
        {"with space", s + "with space"},
        {"Fotos \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac", s + "\xc3\xbc" "n\xc3\xaf" "code \xe6\x97\xa5"},
        {"hash#tag", s + "hash#dir"},
        {"it's", s + "it's"},
        {"100%", s + "100%25 real%"},
        {"<b>", s + "<a>"},
        {"$money", s + "$HOME"},
        // Read as one "/" by the server and the kernel alike.
        {"trailing slash", s + "trailing/"},
        {"double slash", s + "double//slash"},
    };
    Register(folders);
    RunTool();
    for (const Folder &folder : folders) {
        ExpectServed(folder);
    }
}

TEST_F(WebServerTest, FoldersCanBeWrittenOverWebDav)
{
    const Folder folder = {"inbox", std::string(kShares) + "inbox"};
    Register({folder});
    ASSERT_EQ(chown(folder.path.c_str(), kClientUid, kClientUid), 0);
    RunTool();
    EXPECT_EQ(server_->Request("PUT", "/inbox/new.txt", "uploaded\n").status, 201);
    EXPECT_EQ(box_->ReadFile(folder.path + "/new.txt"), "uploaded\n");
}

// Requests that come at once from the first on, a client's uploads after a
// start, each look in the lock database: every one finds it a database, and
// none fails for it.
TEST_F(WebServerTest, UploadsAtOnceAfterAStartAllFindTheLockDatabase)
{
    const Folder folder = {"inbox", std::string(kShares) + "inbox"};
    Register({folder});
    ASSERT_EQ(chown(folder.path.c_str(), kClientUid, kClientUid), 0);
    RunTool();
    ASSERT_EQ(server_->Control({"stop"}), 0) << server_->ControlOutput();
    ASSERT_EQ(server_->Control({"start"}), 0) << server_->ControlOutput();
    constexpr int kUploads = 40;
    std::string config;
    for (int i = 0; i < kUploads; ++i) {
        config += "url = \"http://127.0.0.1:8880/inbox/upload" + std::to_string(i) +
                  "\"\nupload-file = /etc/hostname\noutput = /dev/null\n"
                  "write-out = \"%{http_code}\\n\"\nuser = \"" + kClientName + ":" +
                  kClientPassword + "\"\n";
    }
    box_->WriteFile("/run/sandbox/uploads.curl", config);
    ASSERT_EQ(server_->Shell("curl --silent --parallel --parallel-max " +
                             std::to_string(kUploads) +
                             " --max-time 30 --config /run/sandbox/uploads.curl 2>/dev/null"
                             " | sort | uniq -c"),
              0);
    EXPECT_EQ(server_->ShellOutput(), "     " + std::to_string(kUploads) + " 201\n");
    const std::string log = box_->ReadFile(kErrorLog);
    EXPECT_EQ(log.find("BDB"), std::string::npos) << log;
}

TEST_F(WebServerTest, NextRunServesAddedFoldersAndDropsRemovedOnes)
{
    const Folder first = {"first", std::string(kShares) + "first"};
    const Folder second = {"second", std::string(kShares) + "second"};
    Register({first});
    RunTool();
    ExpectServed(first);
    ExpectNotServed("/second/file");

    Register({first, second});
    RunTool();
    ExpectServed(first);
    ExpectServed(second);

    Register({second});
    RunTool();
    ExpectNotServed("/first/file");
    ExpectServed(second);
}

// A folder the tool passes over is served under no URL at all: no alias
// line points into it, its own URL is not found, and neither is the URL that
// a configuration variable in its name would have made.
TEST_F(WebServerTest, PassedOverFoldersAreNotServed)
{
    const std::string s = kShares;
    const Folder good = {"good", s + "good"};
    const std::vector<Folder> bad = {
        {"quote\"name", s + "q1"},      {"back\\slash", s + "b1"},
        {"carriage\rreturn", s + "c1"}, {"j${HOME}", s + "v1"},
        {"qpath", s + "quote\"path"},   {"bpath", s + "back\\slash"},
        {"cpath", s + "carriage\rreturn"}, {"vpath", s + "${HOME}"},
    };
    std::vector<Folder> all = bad;
    all.push_back(good);
    Register(all);
    RunTool();

    ExpectServed(good);
    for (const Folder &folder : bad) {
        ExpectNotServed("/" + folder.name + "/file");
    }
    ExpectNotServed("/j/root/file");
    std::istringstream lines(box_->ReadFile(kAliasFile));
    std::vector<std::string> aliases;
    for (std::string line; std::getline(lines, line);) {
        aliases.push_back(line);
    }
    EXPECT_EQ(aliases, (std::vector<std::string>{"Alias \"/good\" \"" + good.path + "\"", ""}));
}

// A path with a ".." segment past a symbolic link or a missing directory
// names, for the kernel, the link's target's parent or nothing; the server
// resolves it in the text and would serve a directory nobody shared.  Such a
// folder is passed over.
TEST_F(WebServerTest, PathsWithDotSegmentsAreNotServed)
{
    const std::string s = kShares;
    const Folder good = {"good", s + "good"};
    Register({good});
    box_->WriteFile(s + "unshared/file", "nobody shared this\n");
    box_->WriteFile(s + "real/unshared/file", "what the link's path names\n");
    box_->MakeDirs(s + "real/inner");
    ASSERT_EQ(symlink((s + "real/inner").c_str(), (s + "link").c_str()), 0);
    const std::vector<std::string> names = {"via-link", "via-missing"};
    box_->WriteFile(kRegistry, "via-link\t" + s + "link/../unshared\n" + "via-missing\t" + s +
                                   "missing/../unshared\n" + good.name + "\t" + good.path +
                                   "\n");
    RunTool();

    ExpectServed(good);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const Response get = server_->Request("GET", "/" + name + "/file");
        EXPECT_EQ(get.status, 404);
        EXPECT_EQ(get.body.find("nobody shared this"), std::string::npos);
    }
    EXPECT_EQ(box_->ReadFile(kAliasFile), "Alias \"/good\" \"" + good.path + "\"\n\n");
}

// A folder whose directory lies inside another's is reached through both
// aliases: the outer folder's URLs serve the inner one's files, and a folder
// at "/" serves every directory on the machine that the account may read.
TEST_F(WebServerTest, OuterFolderServesTheInnerOnesFiles)
{
    const std::string s = kShares;
    const Folder outer = {"outer", s + "a"};
    const Folder inner = {"inner", s + "a/b"};
    Register({outer, inner});
    box_->WriteFile(kRegistry, box_->ReadFile(kRegistry) + "everything\t/\n");
    RunTool();

    ExpectServed(outer);
    ExpectServed(inner);
    const std::vector<std::string> urls = {"/outer/b/file", "/everything" + inner.path + "/file"};
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        const Response get = server_->Request("GET", url);
        EXPECT_EQ(get.status, 200);
        EXPECT_EQ(get.body, Content(inner));
    }
}

// Symbolic links in a shared folder are not followed, whatever the method: a
// link to a file or to a directory outside the folder, where the account may
// read and write, lets no request read, write, move or remove anything there.
TEST_F(WebServerTest, SymbolicLinksInAFolderAreNotFollowed)
{
    const Folder folder = {"docs", std::string(kShares) + "docs"};
    const std::string outside = "/run/sandbox/outside";
    Register({folder});
    box_->WriteFile(outside + "/secret", "secret\n");
    for (const std::string &path : {folder.path, outside, outside + "/secret"}) {
        ASSERT_EQ(chown(path.c_str(), kClientUid, kClientUid), 0) << path;
    }
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (folder.path + "/file-link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (folder.path + "/dir-link").c_str()), 0);
    RunTool();

    struct Case {
        std::string method;
        std::string path;
        std::vector<std::string> headers;
    };
    const std::string destination = "Destination: http://127.0.0.1:8880/docs/dir-link/moved";
    const std::vector<Case> cases = {
        {"GET", "/docs/file-link", {}},     {"GET", "/docs/dir-link/secret", {}},
        {"PROPFIND", "/docs/dir-link/", {}}, {"PUT", "/docs/file-link", {}},
        {"PUT", "/docs/dir-link/new", {}},  {"MKCOL", "/docs/dir-link/made", {}},
        {"MOVE", "/docs/file", {destination}}, {"DELETE", "/docs/dir-link/secret", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const std::string upload = c.method == "PUT" ? "written\n" : "";
        const Response response = server_->Request(c.method, c.path, upload, c.headers);
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(response.body.find("secret\n"), std::string::npos);
    }
    EXPECT_EQ(server_->Shell("ls -A " + outside + " && cat " + outside + "/secret"), 0);
    EXPECT_EQ(server_->ShellOutput(), "secret\nsecret\n");
    ExpectServed(folder);
}

// A .htaccess file in a shared folder, which anyone who may write the folder
// can make, is never read: the folder is served as before, whether the file
// would deny every request, redirect one, follow symbolic links, or is no
// configuration at all.
TEST_F(WebServerTest, AHtaccessFileInAFolderChangesNothing)
{
    const Folder folder = {"docs", std::string(kShares) + "docs"};
    Register({folder});
    box_->WriteFile("/run/sandbox/outside/secret", "secret\n");
    ASSERT_EQ(symlink("/run/sandbox/outside/secret", (folder.path + "/link").c_str()), 0);
    RunTool();
    for (const char *htaccess :
         {"Require all denied\n", "Redirect 301 /docs/file http://127.0.0.1:8880/elsewhere\n",
          "Options +FollowSymLinks +Indexes\n", "NoSuchDirective on\n"}) {
        SCOPED_TRACE(htaccess);
        box_->WriteFile(folder.path + "/.htaccess", htaccess);
        ExpectServed(folder);
        EXPECT_EQ(server_->Request("GET", "/docs/link").status, 403);
    }
}

// The package's own tree is not served, not even to a folder registered in
// it or above it: its configuration, logs and lock database stay unread.
TEST_F(WebServerTest, ThePackageTreeIsNotServed)
{
    const std::string target = kTarget;
    Register({{"tree", target}, {"conf", target + "/etc/httpd/conf"}, {"logs", target + "/var/log"}});
    RunTool();
    for (const char *path : {"/tree/file", "/tree/etc/httpd/conf/httpd.conf", "/conf/file",
                             "/conf/httpd.conf", "/logs/httpd-error.log"}) {
        SCOPED_TRACE(path);
        const Response response = server_->Request("GET", path);
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(response.body.find("ServerRoot"), std::string::npos);
    }
    for (const char *path : {"/tree/", "/conf/", "/logs/"}) {
        EXPECT_EQ(server_->Request("PROPFIND", path).status, 403) << path;
    }
}

// The server tells clients no version, neither its own nor the system's: the
// Server header is the bare product name, error pages carry no signature.
// TRACE, which would echo a request's headers (cookies, credentials) back
// into a page, is refused.
TEST_F(WebServerTest, TellsNoVersionAndRefusesTrace)
{
    const Folder folder = {"docs", std::string(kShares) + "docs"};
    Register({folder});
    RunTool();
    struct Case {
        std::string method;
        std::string path;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "/docs/file", 200},  {"PROPFIND", "/docs/", 207}, {"GET", "/missing", 404},
        {"PUT", "/missing", 403},    {"TRACE", "/docs/file", 405}, {"TRACE", "/missing", 405},
        {"DELETE", "/", 403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Response response =
            server_->Request(c.method, c.path, c.method == "PUT" ? "x" : "", {"X-Echo: kolv-echo"});
        EXPECT_EQ(response.status, c.status);
        std::vector<std::string> servers;
        for (size_t at = response.headers.find("\r\nServer: "); at != std::string::npos;
             at = response.headers.find("\r\nServer: ", at + 1)) {
            const size_t value = at + 10;
            servers.push_back(response.headers.substr(value, response.headers.find('\r', value) - value));
        }
        EXPECT_EQ(servers, std::vector<std::string>{"Apache"}) << response.headers;
        if (c.status != 200) {
            EXPECT_EQ(response.body.find("Apache"), std::string::npos) << response.body;
            EXPECT_EQ(response.body.find("<address>"), std::string::npos) << response.body;
        }
        EXPECT_EQ(response.body.find("kolv-echo"), std::string::npos) << response.body;
    }
}

// The server listens on 127.0.0.1 alone: other loopback addresses, which
// reach this machine just the same, get no answer.
TEST_F(WebServerTest, AnswersOnItsOwnAddressOnly)
{
    EXPECT_EQ(server_->Request("GET", "/").status, 200);
    for (const char *address : {"127.0.0.2", "127.1.2.3"}) {
        EXPECT_EQ(server_->RequestAt(address, "GET", "/").status, 0) << address;
    }
}

// A reload that cannot be done fails the run, which still gives the lock
// back; the web server keeps serving what it served.
TEST_F(WebServerTest, FailedReloadIsReportedAndTheLockGivenBack)
{
    const Folder first = {"first", std::string(kShares) + "first"};
    const Folder second = {"second", std::string(kShares) + "second"};
    Register({first});
    RunTool();

    {
        SCOPED_TRACE("configuration that fails its test");
        const std::string conf = box_->ReadFile(kHttpdConf);
        box_->WriteFile(kHttpdConf, conf + "NoSuchDirective on\n");
        Register({first, second});
        EXPECT_EQ(box_->Run(test_support::TargetCommand({kTool})), 255);
        EXPECT_EQ(tool_test::ToolLog(*box_),
                  std::vector<std::string>{PlainLine("Fail to reload WebDAV")});
        EXPECT_FALSE(box_->Exists(kLockFile));
        ExpectServed(first);
        ExpectNotServed("/second/file");
        box_->WriteFile(kHttpdConf, conf);
    }
    {
        SCOPED_TRACE("server stopped");
        ASSERT_EQ(server_->Control({"stop"}), 0) << server_->ControlOutput();
        EXPECT_EQ(box_->Run(test_support::TargetCommand({kTool})), 255);
        EXPECT_EQ(tool_test::ToolLog(*box_),
                  std::vector<std::string>{PlainLine("Fail to reload WebDAV")});
        EXPECT_FALSE(box_->Exists(kLockFile));
    }
    ASSERT_EQ(server_->Control({"start"}), 0) << server_->ControlOutput();
    RunTool();
    ExpectServed(second);
}

}  // namespace
}  // namespace e2e
