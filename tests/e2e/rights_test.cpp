// What each account may do in each kind of shared folder over WebDAV: every
// request reaches the disk as the account that logged in, under umask 002
// where its group is its own (022 where it is shared), so the answer and
// what is left on the disk are what the file system lets that account do,
// and nothing more.

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"
#include "tool_paths.h"

namespace e2e {
namespace {

// The group alice and bob share: Debian's own "staff" where the system has
// it (gid 50, below the ids that itk lets a process take as its own group),
// made otherwise; seeds name it by this stand-in id.
constexpr gid_t kStaff = 60999;

struct Account {
    const char *name;
    uid_t uid;
    const char *groups;
};
// alice and bob work together in the group staff; carol is in no group but
// her own.
constexpr uid_t kAlice = 2101, kBob = 2102, kCarol = 2103;
const Account kAccounts[] = {
    {"alice", kAlice, "staff"}, {"bob", kBob, "staff"}, {"carol", kCarol, ""}};

std::string Password(const std::string &account)
{
    return account + "-secret";
}

// What is at one path: "owner:group mode" for a directory, and the content
// after it for a file; the state of a folder maps each path in it, relative
// to the folder, to that.
using State = std::map<std::string, std::string>;

std::string UserName(uid_t uid)
{
    const struct passwd *user = getpwuid(uid);
    return user != nullptr ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid)
{
    const struct group *group = getgrgid(gid);
    return group != nullptr ? group->gr_name : std::to_string(gid);
}

// `path` as a folder's state gives it; the content of a property database
// (in .DAV) is the server's own format and left out.
std::string Describe(const std::string &path, const struct stat &st)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string text = UserName(st.st_uid) + ":" + GroupName(st.st_gid) + " " + mode;
    if (S_ISREG(st.st_mode) && path.find("/.DAV/") == std::string::npos) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        text += " '";
        for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;) {
            text += static_cast<char>(c);
        }
        text += "'";
        if (file != nullptr) {
            std::fclose(file);
        }
    } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        text += " (neither file nor directory)";
    }
    return text;
}

// Adds everything below `dir` to `state`, named by `prefix` and its path
// below `dir`.
void Gather(const std::string &dir, const std::string &prefix, State &state)
{
    DIR *entries = opendir(dir.c_str());
    ASSERT_NE(entries, nullptr) << dir;
    for (const struct dirent *entry; (entry = readdir(entries)) != nullptr;) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir + "/" + name;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        state[prefix + name] = Describe(path, st);
        if (S_ISDIR(st.st_mode)) {
            Gather(path, prefix + name + "/", state);
        }
    }
    closedir(entries);
}

// One thing that a folder is seeded with: the folder itself ("."), a file
// (with `content`) or a directory (`content` null).
struct Seed {
    const char *path;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char *content;
};

struct Folder {
    const char *name;
    std::vector<Seed> seeds;
};

// The folders as an appliance's users keep them: alice's own, the group's
// (with a directory that only alice may write),
// root's that everybody reads, and a sticky one that everybody writes, with a
// file and a directory of bob's.
const std::vector<Folder> kFolders = {
    {"own", {{".", kAlice, kAlice, 0700, nullptr},
             {"file", kAlice, kAlice, 0664, "alice's file\n"},
             {"dir", kAlice, kAlice, 0775, nullptr}}},
    {"group", {{".", kAlice, kStaff, 02770, nullptr},
               {"file", kAlice, kStaff, 0664, "alice's shared file\n"},
               {"dir", kAlice, kStaff, 02775, nullptr},
               {"alices", kAlice, kStaff, 02755, nullptr}}},
    {"public", {{".", 0, 0, 0755, nullptr},
                {"file", 0, 0, 0644, "root's file\n"},
                {"dir", 0, 0, 0755, nullptr}}},
    {"drop", {{".", 0, 0, 01777, nullptr},
              {"file", kBob, kBob, 0664, "bob's file\n"},
              {"dir", kBob, kBob, 0775, nullptr},
              {"hers", kAlice, kAlice, 0700, nullptr}}},
};

std::string FolderPath(const std::string &folder)
{
    return kShares + folder;
}

// The whole state of `folder`, itself as ".".
State StateOf(const std::string &folder)
{
    State state;
    struct stat st;
    const std::string path = FolderPath(folder);
    if (lstat(path.c_str(), &st) == 0) {
        state["."] = Describe(path, st);
        Gather(path, "", state);
    }
    return state;
}

// What differs from `before` in `after`: each changed or new path with what
// is there now, each removed one with "".
State Changes(const State &before, const State &after)
{
    State changes;
    for (const auto &[path, what] : after) {
        const auto old = before.find(path);
        if (old == before.end() || old->second != what) {
            changes[path] = what;
        }
    }
    for (const auto &[path, what] : before) {
        if (after.count(path) == 0) {
            changes[path] = "";
        }
    }
    return changes;
}

constexpr const char kPropertyUpdate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:x-lintavo-test\">"
    "<D:set><D:prop><Z:note>noted</Z:note></D:prop></D:set></D:propertyupdate>\n";

// The lock token that a LOCK's answer gives ("" for none), in the angle
// brackets that a Lock-Token or If header takes.
std::string LockToken(const Response &response)
{
    const std::string name = "\r\nLock-Token: ";
    const size_t at = response.headers.find(name);
    if (at == std::string::npos) {
        return "";
    }
    const size_t begin = at + name.size();
    return response.headers.substr(begin, response.headers.find("\r\n", begin) - begin);
}

class RightsTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        PackageServerTest::SetUp();
        if (server_ == nullptr) {
            return;
        }
        ASSERT_EQ(server_->Shell("getent group staff || groupadd staff"), 0)
            << server_->ShellOutput();
        const struct group *staff = getgrnam("staff");
        ASSERT_NE(staff, nullptr);
        staff_gid_ = staff->gr_gid;
        for (const Account &account : kAccounts) {
            server_->MakeAccount(account.name, account.uid, Password(account.name),
                                 account.groups);
        }
        std::string aliases;
        for (const Folder &folder : kFolders) {
            aliases += std::string("Alias \"/") + folder.name + "\" \"" +
                       FolderPath(folder.name) + "\"\n";
        }
        box_->WriteFile(tool_test::kAliasFile, aliases + "\n");
        Reset();
        ASSERT_EQ(server_->Control({"start"}), 0) << server_->ControlOutput();
    }

    // Makes every folder anew, as its seeds say, and nothing else in it.
    void Reset()
    {
        std::filesystem::remove_all(kShares);
        box_->MakeDirs(kShares);
        for (const Folder &folder : kFolders) {
            for (const Seed &seed : folder.seeds) {
                const bool itself = seed.path == std::string(".");
                const std::string path =
                    FolderPath(folder.name) + (itself ? "" : std::string("/") + seed.path);
                if (seed.content != nullptr) {
                    box_->WriteFile(path, seed.content);
                } else {
                    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
                }
                const gid_t gid = seed.gid == kStaff ? staff_gid_ : seed.gid;
                ASSERT_EQ(chown(path.c_str(), seed.uid, gid), 0) << path;
                ASSERT_EQ(chmod(path.c_str(), seed.mode), 0) << path;
            }
        }
    }

    Response As(const std::string &account, const std::string &method, const std::string &path,
                const std::string &upload = "", const std::vector<std::string> &headers = {})
    {
        const Response response =
            server_->RequestAs(account, Password(account), method, path, upload, headers);
        if (following_) {
            EXPECT_EQ(response.followed, 200) << method << " " << path << " broke the connection";
            EXPECT_FALSE(response.reconnected) << method << " " << path << " closed it";
        }
        return response;
    }

    // Follows each request with a GET that every account may make, on the
    // same connection, which must be answered there.
    void FollowEach()
    {
        server_->FollowEachWith("/public/file");
        following_ = true;
    }

    // Sends `method` as `account` to `folder` and gives the answer's status.
    // "PUT new" makes the file "new", "PUT over" replaces "file"; "MKCOL"
    // makes "newdir"; the others act on "file", MOVE to "moved" and COPY to
    // "copied", and PROPFIND lists the folder (Depth 1).  PROPPATCH gives the
    // status of the property it sets, which the multistatus answer holds
    // (the answer's own status where there is no multistatus).
    // "PROPFIND hers" lists the directory "hers"; "MOVE into dir" moves the
    // directory "alices" into "dir".
    // "LOCK" gives the LOCK's status and then unlocks what it locked, which
    // the account that locked it may always do.  What a GET or PROPFIND that
    // is let through reads is checked here too.
    int Send(const std::string &account, const Folder &folder, const std::string &method)
    {
        const std::string url = std::string("/") + folder.name + "/";
        const std::string destination = "Destination: http://127.0.0.1:8880" + url;
        if (method == "GET") {
            const Response get = As(account, "GET", url + "file");
            if (get.status == 200) {
                EXPECT_EQ(get.body, folder.seeds[1].content);
            }
            return get.status;
        }
        if (method == "PROPFIND hers") {
            return As(account, "PROPFIND", url + "hers/").status;
        }
        if (method == "PROPFIND") {
            const Response list = As(account, "PROPFIND", url);
            if (list.status == 207) {
                EXPECT_NE(list.body.find("<D:href>" + url + "file</D:href>"), std::string::npos)
                    << list.body;
                EXPECT_NE(list.body.find("<D:href>" + url + "dir/</D:href>"), std::string::npos)
                    << list.body;
            }
            return list.status;
        }
        if (method == "PUT new" || method == "PUT over") {
            const bool over = method == "PUT over";
            return As(account, "PUT", url + (over ? "file" : "new"), over ? "over\n" : "new\n")
                .status;
        }
        if (method == "MKCOL" || method == "DELETE") {
            return As(account, method, url + (method == "MKCOL" ? "newdir" : "file")).status;
        }
        if (method == "MOVE into dir") {
            return As(account, "MOVE", url + "alices", "", {destination + "dir/alices"}).status;
        }
        if (method == "MOVE" || method == "COPY") {
            const std::string to = method == "MOVE" ? "moved" : "copied";
            return As(account, method, url + "file", "", {destination + to}).status;
        }
        if (method == "PROPPATCH") {
            const Response patch = As(account, "PROPPATCH", url + "file", kPropertyUpdate);
            if (patch.status != 207) {
                return patch.status;
            }
            const std::string status = "<D:status>HTTP/1.1 ";
            const size_t at = patch.body.find(status);
            return at == std::string::npos ? 0 : std::atoi(patch.body.c_str() + at + status.size());
        }
        if (method == "LOCK") {
            const Response lock =
                As(account, "LOCK", url + "file", kLockInfo, {"Timeout: Second-60"});
            const std::string token = LockToken(lock);
            EXPECT_EQ(token.empty(), lock.status != 200) << lock.headers;
            if (!token.empty()) {
                EXPECT_EQ(As(account, "UNLOCK", url + "file", "", {"Lock-Token: " + token}).status,
                          204);
            }
            return lock.status;
        }
        ADD_FAILURE() << "no such method in the table: " << method;
        return 0;
    }

    gid_t staff_gid_ = 0;
    bool following_ = false;
};

// What a row expects of alice, bob and carol.
struct Row {
    const char *folder;
    const char *method;
    int status[3];  // alice's, bob's, carol's
    // What an account whose request succeeds (2xx) changes in the folder:
    // each path with what is there after it ("" for gone), "$" standing for
    // that account's name.  A request that fails changes nothing anywhere.
    State changes;
};

std::string ForAccount(std::string what, const std::string &account)
{
    for (size_t at; (at = what.find('$')) != std::string::npos;) {
        what.replace(at, 1, account);
    }
    return what;
}

// Each account's every method on each folder, from the folder as seeded:
// what the file system lets the account do, with the owner, group and mode
// that umask 002 and a setgid folder give what it makes.  A name in a
// folder that the account may not enter is refused (403) whatever the
// method, and so is the folder itself, listing it too.  Whatever the file
// system would refuse is a 403 too, before anything is begun: a name is
// made, replaced, moved, removed or locked only where the account may write
// its directory (and, where that is sticky, the name is its own), a file's
// properties set only by whoever may write the file.
const std::vector<Row> kRows = {
    {"own", "GET", {200, 403, 403}, {}},
    {"own", "PROPFIND", {207, 403, 403}, {}},
    {"own", "PUT new", {201, 403, 403}, {{"new", "$:$ 0664 'new\n'"}}},
    {"own", "PUT over", {204, 403, 403}, {{"file", "$:$ 0664 'over\n'"}}},
    {"own", "MKCOL", {201, 403, 403}, {{"newdir", "$:$ 0775"}}},
    {"own", "DELETE", {204, 403, 403}, {{"file", ""}}},
    {"own", "MOVE", {201, 403, 403},
     {{"file", ""}, {"moved", "alice:alice 0664 'alice's file\n'"}}},
    {"own", "COPY", {201, 403, 403}, {{"copied", "$:$ 0664 'alice's file\n'"}}},
    {"own", "LOCK", {200, 403, 403}, {}},
    {"own", "PROPPATCH", {200, 403, 403}, {{".DAV", "$:$ 0775"}, {".DAV/file", "$:$ 0775"}}},

    {"group", "GET", {200, 200, 403}, {}},
    {"group", "PROPFIND", {207, 207, 403}, {}},
    {"group", "PUT new", {201, 201, 403}, {{"new", "$:staff 0664 'new\n'"}}},
    // A PUT writes a new file in the old one's place: bob's, in the group.
    {"group", "PUT over", {204, 204, 403}, {{"file", "$:staff 0664 'over\n'"}}},
    {"group", "MKCOL", {201, 201, 403}, {{"newdir", "$:staff 2775"}}},
    {"group", "DELETE", {204, 204, 403}, {{"file", ""}}},
    {"group", "MOVE", {201, 201, 403},
     {{"file", ""}, {"moved", "alice:staff 0664 'alice's shared file\n'"}}},
    {"group", "COPY", {201, 201, 403}, {{"copied", "$:staff 0664 'alice's shared file\n'"}}},
    {"group", "LOCK", {200, 200, 403}, {}},
    // A directory that moves to another has its ".." rewritten: only alice
    // may write hers.
    {"group", "MOVE into dir", {201, 403, 403}, {{"alices", ""}, {"dir/alices", "alice:staff 2755"}}},
    // Where others may write the folder its .DAV is sticky (below).
    {"group", "PROPPATCH", {200, 200, 403},
     {{".DAV", "$:staff 3770"}, {".DAV/file", "$:staff 0775"}}},

    {"public", "GET", {200, 200, 200}, {}},
    {"public", "PROPFIND", {207, 207, 207}, {}},
    {"public", "PUT new", {403, 403, 403}, {}},
    {"public", "PUT over", {403, 403, 403}, {}},
    {"public", "MKCOL", {403, 403, 403}, {}},
    {"public", "DELETE", {403, 403, 403}, {}},
    {"public", "MOVE", {403, 403, 403}, {}},
    {"public", "COPY", {403, 403, 403}, {}},
    {"public", "LOCK", {403, 403, 403}, {}},
    {"public", "PROPPATCH", {403, 403, 403}, {}},

    {"drop", "GET", {200, 200, 200}, {}},
    {"drop", "PROPFIND", {207, 207, 207}, {}},
    {"drop", "PROPFIND hers", {207, 403, 403}, {}},
    {"drop", "PUT new", {201, 201, 201}, {{"new", "$:$ 0664 'new\n'"}}},
    // The sticky bit: only bob replaces, removes, renames or locks bob's file.
    {"drop", "PUT over", {403, 204, 403}, {{"file", "$:$ 0664 'over\n'"}}},
    {"drop", "MKCOL", {201, 201, 201}, {{"newdir", "$:$ 0775"}}},
    {"drop", "DELETE", {403, 204, 403}, {{"file", ""}}},
    {"drop", "MOVE", {403, 201, 403}, {{"file", ""}, {"moved", "bob:bob 0664 'bob's file\n'"}}},
    {"drop", "COPY", {201, 201, 201}, {{"copied", "$:$ 0664 'bob's file\n'"}}},
    {"drop", "LOCK", {403, 200, 403}, {}},
    {"drop", "PROPPATCH", {403, 200, 403}, {{".DAV", "$:$ 1777"}, {".DAV/file", "$:$ 0775"}}},
};

// Every answer, a refusal too, leaves the connection to serve the next
// request.
TEST_F(RightsTest, EachAccountDoesWhatTheFolderLetsIt)
{
    FollowEach();
    std::map<std::string, State> seeded;
    for (const Folder &folder : kFolders) {
        seeded[folder.name] = StateOf(folder.name);
    }
    for (const Row &row : kRows) {
        const Folder *folder = nullptr;
        for (const Folder &f : kFolders) {
            folder = row.folder == std::string(f.name) ? &f : folder;
        }
        ASSERT_NE(folder, nullptr) << row.folder;
        for (size_t i = 0; i < 3; ++i) {
            const std::string account = kAccounts[i].name;
            SCOPED_TRACE(account + " " + row.method + " in " + row.folder);
            Reset();
            const int status = Send(account, *folder, row.method);
            EXPECT_EQ(status, row.status[i]);
            State expected = seeded[row.folder];
            if (status >= 200 && status < 300) {
                for (const auto &[path, what] : row.changes) {
                    if (what.empty()) {
                        expected.erase(path);
                    } else {
                        expected[path] = ForAccount(what, account);
                    }
                }
            }
            for (const Folder &f : kFolders) {
                const State now = StateOf(f.name);
                const State &want = f.name == std::string(row.folder) ? expected : seeded[f.name];
                EXPECT_EQ(Changes(want, now), State()) << "in " << f.name;
            }
        }
    }
}

// A directory is removed or copied whole or not at all: where the account
// may not remove, or read, everything below it, the DELETE or COPY is a
// 403 and changes nothing, instead of the handler's 207 for a tree half
// done.  The group's folder holds a tree of alice's that bob may write at
// its top, with a directory only alice may write and one only she may read.
TEST_F(RightsTest, ATreeIsRemovedOrCopiedWholeOrNotAtAll)
{
    const std::string tree = FolderPath("group") + "/tree";
    const auto seed = [&](const std::string &path, mode_t mode, const char *content) {
        if (content != nullptr) {
            box_->WriteFile(tree + path, content);
        } else {
            ASSERT_EQ(mkdir((tree + path).c_str(), 0700), 0) << path;
        }
        ASSERT_EQ(chown((tree + path).c_str(), kAlice, staff_gid_), 0) << path;
        ASSERT_EQ(chmod((tree + path).c_str(), mode), 0) << path;
    };
    struct Case {
        const char *what;
        std::string method;
        std::vector<std::string> headers;
        int bob, alice;  // the status each gets, bob first
    };
    const std::string to = "Destination: http://127.0.0.1:8880/group/copy";
    const std::vector<Case> cases = {
        {"DELETE", "DELETE", {}, 403, 204},
        {"COPY", "COPY", {to}, 403, 201},
        // Only the directory itself, which bob may read.
        {"COPY Depth 0", "COPY", {to, "Depth: 0"}, 201, 201},
    };
    FollowEach();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        seed("", 02775, nullptr);
        seed("/shared.txt", 0664, "shared\n");
        seed("/alices", 02755, nullptr);
        seed("/alices/kept.txt", 0644, "kept\n");
        seed("/private", 0700, nullptr);
        seed("/private/note.txt", 0600, "note\n");
        const State before = StateOf("group");
        const int bob = As("bob", c.method, "/group/tree/", "", c.headers).status;
        EXPECT_EQ(bob, c.bob);
        if (bob == 403) {
            EXPECT_EQ(StateOf("group"), before);
        }
        ASSERT_EQ(server_->Shell("rm -rf " + FolderPath("group") + "/copy"), 0);
        EXPECT_EQ(As("alice", c.method, "/group/tree/", "", c.headers).status, c.alice);
    }
    // alice's copy is whole.
    const State after = StateOf("group");
    EXPECT_EQ(after.count("copy"), 1u);
    EXPECT_EQ(after.count("copy/private/note.txt"), 0u) << "Depth 0 copies the directory alone";
    Reset();
    seed("", 02775, nullptr);
    seed("/private", 0700, nullptr);
    seed("/private/note.txt", 0600, "note\n");
    EXPECT_EQ(As("alice", "COPY", "/group/tree/", "", {to}).status, 201);
    // A copy is made as what the account makes.
    EXPECT_EQ(StateOf("group").at("copy/private/note.txt"), "alice:staff 0664 'note\n'");
}

constexpr const char kPropertyFind[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:x-lintavo-test\">"
    "<D:prop><Z:note/></D:prop></D:propfind>\n";

// In a folder that others may write too, each account sets and reads the
// properties of its own files whoever set some there first: the .DAV
// directory that holds them is sticky, with the folder's mode and group, so
// that each account's databases are its own, which no other account's shell
// removes or writes where the folder does not let it write the file.  A file
// moved with its properties into such a folder makes its .DAV the same way.
TEST_F(RightsTest, EveryAccountKeepsPropertiesOfItsOwnFilesWhoeverCameFirst)
{
    // The value that `account`'s PROPFIND reads of `path`'s note ("" for none).
    const auto note = [&](const std::string &account, const std::string &path) {
        const Response find = As(account, "PROPFIND", path, kPropertyFind, {"Depth: 0"});
        EXPECT_EQ(find.status, 207) << account << " " << path;
        return find.body.find(">noted</") != std::string::npos ? std::string("noted") : "";
    };
    const auto set = [&](const std::string &account, const std::string &path) {
        const Response patch = As(account, "PROPPATCH", path, kPropertyUpdate);
        EXPECT_EQ(patch.status, 207) << account << " " << path;
        EXPECT_NE(patch.body.find("<D:status>HTTP/1.1 200 OK</D:status>"), std::string::npos)
            << account << " " << path << ": " << patch.body;
    };
    struct Case {
        const char *folder;
        std::vector<std::string> order;  // who sets properties there first, and then
        const char *dav;                 // the .DAV's owner, group and mode, "$" the first
    };
    const std::vector<Case> cases = {
        {"drop", {"alice", "bob", "carol"}, "$:$ 1777"},
        {"drop", {"carol", "bob", "alice"}, "$:$ 1777"},
        {"group", {"bob", "alice"}, "$:staff 3770"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + ", " + c.order.front() + " first");
        Reset();
        const std::string url = std::string("/") + c.folder + "/";
        for (const std::string &account : c.order) {
            ASSERT_EQ(As(account, "PUT", url + account + ".txt", account + "\n").status, 201);
        }
        for (const std::string &account : c.order) {
            set(account, url + account + ".txt");
        }
        for (const std::string &account : c.order) {
            EXPECT_EQ(note(account, url + account + ".txt"), "noted") << account;
        }
        const std::string dav = FolderPath(c.folder) + "/.DAV";
        const State state = StateOf(c.folder);
        ASSERT_EQ(state.count(".DAV"), 1u);
        const std::string first = c.order.front();
        EXPECT_EQ(state.at(".DAV"), ForAccount(c.dav, first)) << "made by the first";
        for (const std::string &account : c.order) {
            EXPECT_EQ(state.at(".DAV/" + account + ".txt").substr(0, account.size() + 1),
                      account + ":")
                << account << "'s database";
        }
        // In the sticky folder no other account's shell touches a database.
        if (c.folder == std::string("drop")) {
            const std::string second = c.order[1];
            const std::string theirs = dav + "/" + first + ".txt";
            const std::string as_second = "setpriv --reuid=" + second + " --regid=" + second +
                                          " --init-groups ";
            EXPECT_NE(server_->Shell(as_second + "rm -f " + theirs), 0) << server_->ShellOutput();
            EXPECT_NE(server_->Shell(as_second + "sh -c 'echo x >> " + theirs + "'"), 0);
            EXPECT_NE(server_->Shell(as_second + "mv " + theirs + " " + dav + "/taken"), 0);
            EXPECT_EQ(StateOf(c.folder), state);
        }
    }

    // bob's file, with its properties, moves from the group's folder into
    // the sticky one, which has no .DAV yet; alice then sets her own there.
    Reset();
    set("bob", "/group/file");
    ASSERT_EQ(As("bob", "MOVE", "/group/file", "",
                 {"Destination: http://127.0.0.1:8880/drop/moved"}).status,
              201);
    EXPECT_EQ(note("bob", "/drop/moved"), "noted");
    EXPECT_EQ(StateOf("drop").at(".DAV"), "bob:bob 1777");
    ASSERT_EQ(As("alice", "PUT", "/drop/alice.txt", "alice\n").status, 201);
    set("alice", "/drop/alice.txt");
    EXPECT_EQ(note("alice", "/drop/alice.txt"), "noted");
    EXPECT_EQ(note("bob", "/drop/moved"), "noted");

    // A file that everybody may write has its properties set by whoever
    // comes first, in a database of that account's: its owner's PROPPATCH,
    // MOVE and DELETE, which would rewrite or remove that database, are then
    // clean refusals, not the handler's failure half-way.
    Reset();
    ASSERT_EQ(chmod((FolderPath("drop") + "/file").c_str(), 0666), 0);
    set("alice", "/drop/file");
    FollowEach();
    const State before = StateOf("drop");
    EXPECT_EQ(As("bob", "PROPPATCH", "/drop/file", kPropertyUpdate).status, 403);
    EXPECT_EQ(As("bob", "MOVE", "/drop/file", "",
                 {"Destination: http://127.0.0.1:8880/drop/moved"}).status,
              403);
    EXPECT_EQ(As("bob", "DELETE", "/drop/file").status, 403);
    EXPECT_EQ(StateOf("drop"), before);
    EXPECT_EQ(note("bob", "/drop/file"), "noted");
}

// What an account makes is open to its group only where that group is the
// account's own: carol's group is hers alone, and what she makes her group
// may write too (umask 002); dave's primary group is users, which many
// systems give every person's account, and what he makes only he may write
// (022).  In a setgid folder what either makes takes the folder's group.
TEST_F(RightsTest, WhatAnAccountMakesIsItsGroupsToWriteOnlyWhereTheGroupIsItsOwn)
{
    ASSERT_EQ(server_->Shell("getent group users >/dev/null || groupadd -g 100 users; "
                             "useradd -M -d /nonexistent -u 2104 -g users -G staff dave && "
                             "echo 'dave:dave-secret' | chpasswd"),
              0)
        << server_->ShellOutput();
    const std::string users = GroupName(100);
    struct Case {
        const char *account;
        const char *folder;
        std::string file, dir;  // what the PUT and the MKCOL leave
    };
    const Case cases[] = {
        {"carol", "drop", "carol:carol 0664", "carol:carol 0775"},
        {"dave", "drop", "dave:" + users + " 0644", "dave:" + users + " 0755"},
        {"alice", "group", "alice:staff 0664", "alice:staff 2775"},
        {"dave", "group", "dave:staff 0644", "dave:staff 2755"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.account) + " in " + c.folder);
        Reset();
        const std::string url = std::string("/") + c.folder + "/";
        EXPECT_EQ(As(c.account, "PUT", url + "new", "new\n").status, 201);
        EXPECT_EQ(As(c.account, "MKCOL", url + "newdir").status, 201);
        const State state = StateOf(c.folder);
        EXPECT_EQ(state.count("new") ? state.at("new") : "", c.file + " 'new\n'");
        EXPECT_EQ(state.count("newdir") ? state.at("newdir") : "", c.dir);
    }
}

// Where the disk has no room left, a write answers 507 and leaves nothing
// behind, neither a part of a file nor a temporary one, and the connection
// serves the next request.  The directory is a file system of its own,
// full to its last byte and its last inode.
TEST_F(RightsTest, AFullDiskAnswersInsufficientStorageAndKeepsNothing)
{
    const std::string full = FolderPath("own") + "/full";
    box_->MountTmpfs(full, "size=64k,nr_inodes=2");
    box_->WriteFile(full + "/filler", std::string(60000, 'x'));
    ASSERT_EQ(chown(full.c_str(), kAlice, kAlice), 0);
    ASSERT_EQ(chown((full + "/filler").c_str(), kAlice, kAlice), 0);
    const State before = StateOf("own");
    FollowEach();
    struct Write {
        const char *method, *path;
        std::string upload;
        std::vector<std::string> headers;
    };
    const std::vector<Write> writes = {
        {"PUT", "big", std::string(100000, 'b'), {}},
        {"PUT", "small", "small\n", {}},
        {"MKCOL", "dir", "", {}},
        {"COPY", "filler", "", {"Destination: http://127.0.0.1:8880/own/full/copied"}},
        {"PROPPATCH", "filler", kPropertyUpdate, {}},
        {"LOCK", "locked", kLockInfo, {}},
    };
    for (const Write &write : writes) {
        SCOPED_TRACE(std::string(write.method) + " " + write.path);
        EXPECT_EQ(As("alice", write.method, std::string("/own/full/") + write.path, write.upload,
                     write.headers)
                      .status,
                  507);
        EXPECT_EQ(Changes(before, StateOf("own")), State());
    }
}

// Every text in `text` between `open` and the next `close`.
std::set<std::string> Between(const std::string &text, const std::string &open,
                              const std::string &close)
{
    std::set<std::string> found;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const size_t end = text.find(close, at);
        if (end == std::string::npos) {
            break;
        }
        found.insert(text.substr(at, end - at));
    }
    return found;
}

// The server's own URL lists to each account the shared folders that it
// may enter and no other, each at the URL that serves it there; a browser
// gets the same as links.  Beside the four folders the alias file names
// one under a name that a URL escapes, one whose path runs through a
// symbolic link, one that is not there, and a second line for a name it
// has given already.
TEST_F(RightsTest, TheServersOwnUrlListsTheFoldersTheAccountMayEnter)
{
    const std::string odd = "odd name %#?\xc3\xa9";
    ASSERT_EQ(symlink(FolderPath("public").c_str(), FolderPath("linked").c_str()), 0);
    std::string aliases;
    for (const Folder &folder : kFolders) {
        aliases += std::string("Alias \"/") + folder.name + "\" \"" + FolderPath(folder.name) + "\"\n";
    }
    aliases += "Alias \"/" + odd + "\" \"" + FolderPath("public") + "\"\n" +
               "Alias \"/linked\" \"" + FolderPath("linked") + "\"\n" +
               "Alias \"/gone\" \"" + FolderPath("gone") + "\"\n" +
               "Alias \"/own\" \"" + FolderPath("public") + "\"\n";
    box_->WriteFile(tool_test::kAliasFile, aliases);
    ASSERT_EQ(server_->Control({"reload"}), 0) << server_->ControlOutput();
    FollowEach();
    const std::map<std::string, std::set<std::string>> may_enter = {
        {"alice", {"drop", "group", odd, "own", "public"}},
        {"bob", {"drop", "group", odd, "public"}},
        {"carol", {"drop", odd, "public"}},
    };
    for (const auto &[account, names] : may_enter) {
        SCOPED_TRACE(account);
        std::set<std::string> urls;
        for (const std::string &name : names) {
            urls.insert(PercentEncoded("/" + name + "/"));
        }
        const Response list = As(account, "PROPFIND", "/");
        EXPECT_EQ(list.status, 207);
        std::set<std::string> listed = Between(list.body, "<D:href>", "</D:href>");
        EXPECT_EQ(listed.erase("/"), 1u) << list.body;
        EXPECT_EQ(listed, urls);
        const Response page = As(account, "GET", "/");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(Between(page.body, "href=\"", "\""), urls) << page.body;
        for (const std::string name : {"drop", "group", "own", "public", "linked", "gone", odd.c_str()}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(As(account, "GET", "/" + name + "/file").status == 200, names.count(name) == 1);
        }
    }
}

// A folder that an account may not enter tells it nothing of what is in it:
// every request for a name there, a file, a directory or no such name, as
// the request's own URL or as a COPY's destination, gets the same refusal
// with nothing of the file's in it, and changes nothing; no lock is left to
// keep alice from writing her file.
TEST_F(RightsTest, AFolderItMayNotEnterHidesItsNames)
{
    struct Probe {
        const char *method;
        const char *upload;
        std::vector<std::string> headers;
        // Where the probe is a COPY or MOVE of /drop/file, its Destination:
        // the name, or below it; nullptr where the probe asks for the name.
        const char *destination;
    };
    const std::string from_drop = "Destination: http://127.0.0.1:8880/drop/";
    const std::vector<Probe> probes = {
        {"GET", "", {}, nullptr},
        {"PROPFIND", "", {}, nullptr},
        {"LOCK", kLockInfo, {"Timeout: Second-60"}, nullptr},
        {"PUT", "carol's\n", {}, nullptr},
        {"DELETE", "", {}, nullptr},
        {"MKCOL", "", {}, nullptr},
        {"PROPPATCH", kPropertyUpdate, {}, nullptr},
        {"COPY", "", {from_drop + "copied"}, nullptr},
        {"MOVE", "", {from_drop + "moved"}, nullptr},
        {"COPY", "", {"Overwrite: F"}, ""},
        {"COPY", "", {"Overwrite: F"}, "/new"},
        {"MOVE", "", {"Overwrite: F"}, "/new"},
    };
    struct Outsider {
        const char *account, *folder;
    };
    const std::vector<Outsider> outsiders = {{"bob", "own"}, {"carol", "own"}, {"carol", "group"}};
    std::map<std::string, State> seeded;
    for (const Folder &folder : kFolders) {
        seeded[folder.name] = StateOf(folder.name);
    }
    for (const Outsider &outsider : outsiders) {
        for (const Probe &probe : probes) {
            const std::string url = std::string("/") + outsider.folder + "/";
            Response missing;
            for (const char *name : {"missing", "file", "dir"}) {
                SCOPED_TRACE(std::string(outsider.account) + " " + probe.method + " " + url +
                             name +
                             (probe.destination
                                  ? std::string(probe.destination) + " as destination"
                                  : ""));
                Reset();
                std::vector<std::string> headers = probe.headers;
                if (probe.destination) {
                    headers.push_back("Destination: http://127.0.0.1:8880" + url + name +
                                      probe.destination);
                }
                const Response answer =
                    As(outsider.account, probe.method,
                       probe.destination ? std::string("/drop/file") : url + name, probe.upload,
                       headers);
                EXPECT_EQ(answer.status, 403);
                if (name == std::string("missing")) {
                    missing = answer;
                } else {
                    EXPECT_EQ(answer.body, missing.body);
                }
                for (const char *leak : {"getetag", "getcontentlength", "getlastmodified"}) {
                    EXPECT_EQ(answer.body.find(leak), std::string::npos) << answer.body;
                }
                for (const char *leak : {"\nETag:", "\nLast-Modified:", "\nLock-Token:"}) {
                    EXPECT_EQ(answer.headers.find(leak), std::string::npos) << answer.headers;
                }
                for (const Folder &f : kFolders) {
                    EXPECT_EQ(Changes(seeded[f.name], StateOf(f.name)), State()) << "in " << f.name;
                }
            }
        }
    }
    EXPECT_EQ(As("alice", "PUT", "/own/file", "alice's\n").status, 204);
    EXPECT_EQ(As("alice", "PUT", "/group/file", "alice's\n").status, 204);
}

// Nor may it reach the folder itself at the folder's own URL, whose parent
// it may search: whatever it asks is refused, nothing changes in any folder
// and the lock database records nothing, so alice still writes there.
TEST_F(RightsTest, AFolderItMayNotEnterCannotBeReachedAtItsOwnUrl)
{
    const std::string lock_db = server_->LockDatabase();
    ASSERT_NE(lock_db, "");
    struct Probe {
        const char *method;
        const char *upload;
        std::vector<std::string> headers;
    };
    const std::string to = "Destination: http://127.0.0.1:8880/drop/taken";
    const std::vector<Probe> probes = {
        {"LOCK", kLockInfo, {"Depth: 0", "Timeout: Infinite"}},
        {"PROPFIND", "", {}},
        {"PROPPATCH", kPropertyUpdate, {}},
        {"COPY", "", {to}},
        {"MOVE", "", {to}},
        {"DELETE", "", {}},
    };
    std::map<std::string, State> seeded;
    for (const Folder &folder : kFolders) {
        seeded[folder.name] = StateOf(folder.name);
    }
    const std::string db = box_->ReadFile(lock_db);
    for (const auto &[account, folder] : std::vector<std::pair<const char *, const char *>>{
             {"bob", "own"}, {"carol", "own"}, {"carol", "group"}}) {
        for (const Probe &probe : probes) {
            for (const std::string &url :
                 {std::string("/") + folder, std::string("/") + folder + "/"}) {
                SCOPED_TRACE(std::string(account) + " " + probe.method + " " + url);
                EXPECT_EQ(As(account, probe.method, url, probe.upload, probe.headers).status, 403);
                for (const Folder &f : kFolders) {
                    EXPECT_EQ(Changes(seeded[f.name], StateOf(f.name)), State()) << "in " << f.name;
                }
                EXPECT_EQ(box_->ReadFile(lock_db), db);
            }
        }
    }
    EXPECT_EQ(As("alice", "PUT", "/own/file", "alice's\n").status, 204);
    EXPECT_EQ(As("alice", "DELETE", "/group/dir").status, 204);
}

// A lock keeps every other account from writing the file, even with the
// lock's token, and from unlocking it; once its owner unlocks it, the group
// writes it again.
TEST_F(RightsTest, ALockIsItsOwnersAlone)
{
    const Response lock = As("alice", "LOCK", "/group/file", kLockInfo);
    ASSERT_EQ(lock.status, 200);
    const std::string token = LockToken(lock);
    ASSERT_NE(token, "");
    const std::string to = "Destination: http://127.0.0.1:8880/group/moved";
    struct Step {
        const char *account, *method;
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Step> steps = {
        {"bob", "PUT", {}, 423},
        {"bob", "DELETE", {}, 423},
        {"bob", "MOVE", {to}, 423},
        {"bob", "LOCK", {}, 423},
        {"bob", "PUT", {"If: (" + token + ")"}, 403},
        {"bob", "UNLOCK", {"Lock-Token: " + token}, 403},
        {"bob", "PUT", {}, 423},
        {"alice", "UNLOCK", {"Lock-Token: " + token}, 204},
        {"bob", "PUT", {}, 204},
    };
    const State before = StateOf("group");
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.account) + " " + step.method + " " +
                     (step.headers.empty() ? "" : step.headers.front()));
        const std::string method = step.method;
        const std::string upload = method == "PUT" ? "bob's\n" : method == "LOCK" ? kLockInfo : "";
        EXPECT_EQ(As(step.account, method, "/group/file", upload, step.headers).status,
                  step.status);
        if (step.status != 204) {
            EXPECT_EQ(Changes(before, StateOf("group")), State());
        }
    }
    EXPECT_EQ(Changes(before, StateOf("group")), State({{"file", "bob:staff 0664 'bob's\n'"}}));
}

// A LOCK of a name that is not there yet, as clients send before they save
// a new file, makes it an empty file of the account's, as what it makes is
// (owner, group, mode), and answers 201 (Created), which davfs2 needs to
// save it; nothing else appears beside it: no record in the folder that the
// next account would find as the first one's.  Each account in turn
// locks a name of its own, saves it under its lock and unlocks it, in a
// sticky folder and in a group's.
TEST_F(RightsTest, ANewNameIsLockedAsAnEmptyFileOfTheAccounts)
{
    struct Case {
        const char *folder;
        std::vector<std::string> accounts;
        const char *group;  // of what the accounts make there; "$" for the account's own
    };
    const std::vector<Case> cases = {{"drop", {"alice", "bob", "carol"}, "$"},
                                     {"group", {"bob", "alice"}, "staff"}};
    for (const Case &c : cases) {
        const State before = StateOf(c.folder);
        State expected = before;
        for (const std::string &account : c.accounts) {
            SCOPED_TRACE(account + " in " + c.folder);
            const std::string name = account + " new.txt";
            const std::string url = std::string("/") + c.folder + "/" + name;
            const Response lock = As(account, "LOCK", url, kLockInfo, {"Timeout: Second-60"});
            EXPECT_EQ(lock.status, 201);
            const std::string token = LockToken(lock);
            ASSERT_NE(token, "") << lock.headers;
            const std::string made = account + ":" + ForAccount(c.group, account) + " 0664";
            expected[name] = made + " ''";
            EXPECT_EQ(Changes(expected, StateOf(c.folder)), State());
            EXPECT_EQ(As(account, "PUT", url, account + "'s\n", {"If: (" + token + ")"}).status, 204);
            EXPECT_EQ(As(account, "UNLOCK", url, "", {"Lock-Token: " + token}).status, 204);
            expected[name] = made + " '" + account + "'s\n'";
            EXPECT_EQ(Changes(expected, StateOf(c.folder)), State());
        }
    }
    // A lock that is refused leaves no file: here for a body that is no
    // lock request.
    Reset();
    const State before = StateOf("group");
    EXPECT_EQ(As("bob", "LOCK", "/group/new.txt", "<not a lock/>").status, 400);
    EXPECT_EQ(Changes(before, StateOf("group")), State());
}

// rclone's WebDAV remote and davfs2, mounted, as each account in turn in
// each folder that it may write: each saves a file, renames it, saves
// another and deletes it, and lists the folder.  What they leave is the
// account's on the disk, as what it makes is, with what it wrote, and
// nothing else: each account works there whatever the others did before.
// davfs2 reads a directory in blocks as large as the kernel asks (128 KiB
// here), which its buffer must hold.
TEST_F(RightsTest, RcloneAndDavfs2WorkForEachAccountInEachFolder)
{
    ASSERT_EQ(server_->Shell("mknod -m 0666 /dev/fuse c 10 229 && mkdir -p /etc/davfs2 && "
                             "printf 'buf_size 256\\nuse_locks 1\\n' > /etc/davfs2/davfs2.conf"),
              0)
        << server_->ShellOutput();
    struct Case {
        const char *folder;
        std::vector<std::string> accounts;
        const char *group;  // of what the accounts make there; "$" for the account's own
    };
    const std::vector<Case> cases = {{"own", {"alice"}, "$"},
                                     {"group", {"alice", "bob"}, "staff"},
                                     {"drop", {"alice", "bob", "carol"}, "$"}};
    const std::string mount = "/run/sandbox/mount";
    box_->MakeDirs(mount);
    for (const Case &c : cases) {
        State expected = StateOf(c.folder);
        const std::string url = std::string("http://127.0.0.1:8880/") + c.folder;
        for (const std::string &account : c.accounts) {
            const std::string made = account + ":" + ForAccount(c.group, account) + " 0664";
            SCOPED_TRACE(account + " in " + c.folder + " with rclone");
            const std::string remote = std::string("'dav:") + c.folder + "/" + account;
            ASSERT_EQ(server_->Shell(
                          "export HOME=/run/sandbox RCLONE_CONFIG_DAV_TYPE=webdav "
                          "RCLONE_CONFIG_DAV_URL=http://127.0.0.1:8880/ "
                          "RCLONE_CONFIG_DAV_VENDOR=other RCLONE_CONFIG_DAV_USER=" + account +
                          " RCLONE_CONFIG_DAV_PASS=$(rclone obscure " + Password(account) + ") && "
                          "printf '" + account + " by rclone\\n' > /run/sandbox/upload && "
                          "rclone -q copyto /run/sandbox/upload " + remote + " rclone.txt' && "
                          "rclone -q moveto " + remote + " rclone.txt' " + remote + " rclone moved.txt' && "
                          "rclone -q copyto /run/sandbox/upload " + remote + " gone.txt' && "
                          "rclone -q deletefile " + remote + " gone.txt' && "
                          "rclone -q lsf 'dav:" + c.folder + "'"),
                      0)
                << server_->ShellOutput();
            EXPECT_NE(server_->ShellOutput().find(account + " rclone moved.txt\n"), std::string::npos)
                << server_->ShellOutput();
            expected[account + " rclone moved.txt"] = made + " '" + account + " by rclone\n'";
            EXPECT_EQ(Changes(expected, StateOf(c.folder)), State());

            SCOPED_TRACE(account + " in " + c.folder + " with davfs2");
            box_->WriteFile("/etc/davfs2/secrets", url + " " + account + " " + Password(account) + "\n",
                            0600);
            const std::string at = mount + "/" + account;
            ASSERT_EQ(server_->Shell(
                          "mount -t davfs " + url + " " + mount + " && "
                          "printf '" + account + " by davfs2\\n' > '" + at + " davfs2.txt' && "
                          "mv '" + at + " davfs2.txt' '" + at + " davfs2 moved.txt' && "
                          "echo gone > '" + at + " gone.txt' && rm '" + at + " gone.txt' && "
                          "ls " + mount + "; done=$?; umount " + mount + " && exit $done"),
                      0)
                << server_->ShellOutput();
            EXPECT_NE(server_->ShellOutput().find(account + " davfs2 moved.txt\n"), std::string::npos)
                << server_->ShellOutput();
            expected[account + " davfs2 moved.txt"] = made + " '" + account + " by davfs2\n'";
            EXPECT_EQ(Changes(expected, StateOf(c.folder)), State());
        }
    }
}

// The state that the server keeps of a file (its properties, in the .DAV
// directory beside it) lies where others may write too, in a group's or a
// sticky folder: bob, who may, plants links there to alice's files outside
// the folders, and what alice then asks of her own file there ("plan")
// never reaches them through the links: it is refused, and her files are as
// they were.
TEST_F(RightsTest, LinksPlantedInTheFoldersStateReachNothingOfAlices)
{
    const std::string home = "/run/sandbox/alice-home";
    const std::string secret = "alice's secret\n";
    struct Case {
        const char *what;
        const char *link;  // in the folder, to `home` (".DAV") or to its "secret"
        bool has_properties;  // alice has set a property of "file" before
        const char *method;
        const char *destination;  // in the folder, for COPY and MOVE
    };
    const std::vector<Case> cases = {
        {"the copy's state from a link", ".DAV/plan", false, "COPY", "copied"},
        {"the copy's state onto a link", ".DAV/copied", true, "COPY", "copied"},
        {"the move's state onto a link", ".DAV/moved", true, "MOVE", "moved"},
        {"a deletion through .DAV", ".DAV", false, "DELETE", nullptr},
        {"properties through .DAV", ".DAV", false, "PROPPATCH", nullptr},
        {"a copy through .DAV", ".DAV", false, "COPY", "copied"},
    };
    for (const char *folder : {"group", "drop"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in " + folder);
            Reset();
            std::filesystem::remove_all(home);
            box_->MakeDirs(home);
            box_->WriteFile(home + "/secret", secret, 0600);
            box_->WriteFile(home + "/file", secret, 0600);
            for (const std::string &path : {home, home + "/secret", home + "/file"}) {
                ASSERT_EQ(chown(path.c_str(), kAlice, kAlice), 0);
            }
            ASSERT_EQ(chmod(home.c_str(), 0700), 0);
            const std::string dir = FolderPath(folder);
            const std::string url = std::string("/") + folder + "/plan";
            box_->WriteFile(dir + "/plan", "alice's plan\n", 0664);
            ASSERT_EQ(chown((dir + "/plan").c_str(), kAlice, kAlice), 0);
            if (std::string(c.link) != ".DAV") {
                // bob's own .DAV, which anyone may write, before alice sets anything.
                ASSERT_EQ(mkdir((dir + "/.DAV").c_str(), 0777), 0);
                ASSERT_EQ(chmod((dir + "/.DAV").c_str(), 0777), 0);
                ASSERT_EQ(chown((dir + "/.DAV").c_str(), kBob, kBob), 0);
            }
            if (c.has_properties) {
                ASSERT_EQ(As("alice", "PROPPATCH", url, kPropertyUpdate).status, 207);
            }
            const std::string link = dir + "/" + c.link;
            const std::string target = std::string(c.link) == ".DAV" ? home : home + "/secret";
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
            ASSERT_EQ(lchown(link.c_str(), kBob, kBob), 0);
            std::vector<std::string> headers;
            if (c.destination != nullptr) {
                headers.push_back(std::string("Destination: http://127.0.0.1:8880/") + folder + "/" +
                                  c.destination);
            }
            const std::string upload = c.method == std::string("PROPPATCH") ? kPropertyUpdate : "";
            EXPECT_EQ(As("alice", c.method, url, upload, headers).status, 403);
            EXPECT_TRUE(box_->ReadFile(home + "/secret") == secret) << "her secret was changed";
            EXPECT_TRUE(box_->ReadFile(home + "/file") == secret) << "her file was changed";
            std::vector<std::string> in_home;
            for (const auto &entry : std::filesystem::directory_iterator(home)) {
                in_home.push_back(entry.path().filename());
            }
            std::sort(in_home.begin(), in_home.end());
            EXPECT_EQ(in_home, std::vector<std::string>({"file", "secret"}));
            for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
                if (!entry.is_symlink() && entry.is_regular_file()) {
                    EXPECT_EQ(box_->ReadFile(entry.path()).find("secret"), std::string::npos)
                        << entry.path();
                }
            }
        }
    }
}

// Watches, as nobody, every process's command line until killed, and writes
// each that names a lock database to `out` (made here, nobody's).  Gives the
// watcher's pid.
pid_t WatchCommandLines(const std::string &out)
{
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    FILE *seen = std::fopen(out.c_str(), "w");
    if (seen == nullptr || setgid(65534) != 0 || setuid(65534) != 0) {
        _exit(1);
    }
    for (;;) {
        DIR *proc = opendir("/proc");
        for (const struct dirent *entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                continue;
            }
            char line[4096];
            FILE *file = std::fopen((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), "r");
            const size_t got = file != nullptr ? std::fread(line, 1, sizeof line - 1, file) : 0;
            if (file != nullptr) {
                std::fclose(file);
            }
            std::replace(line, line + got, '\0', ' ');
            line[got] = '\0';
            if (std::strstr(line, "lockdb-") != nullptr) {
                std::fprintf(seen, "%s\n", line);
                std::fflush(seen);
            }
        }
        if (proc != nullptr) {
            closedir(proc);
        }
    }
}

// The lock database is one file of root's that every account's requests
// write: whoever locks first, every other account locks too, and nothing
// else appears beside it, nor any file's content in it.  Its name is a new
// random one at every start, and a local user who is no account's process
// can find it nowhere: not in its directory, which no one else may list, nor
// in the file that names it, nor in any process's command line, while start
// runs or after, nor in any process of the server's.
TEST_F(RightsTest, EveryAccountLocksWhoeverLocksFirst)
{
    const std::string dav = std::string(kTarget) + "/var/lib/dav";
    const std::string conf = std::string(kTarget) + "/var/lib/dav-lock.conf";
    const std::string watched = "/run/sandbox/command-lines";
    const pid_t watcher = WatchCommandLines(watched);
    ASSERT_GT(watcher, 0);
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop_watching{watcher};
    // Each account locks a file that it may write.
    const std::map<std::string, std::string> files = {
        {"alice", "/own/file"}, {"bob", "/group/file"}, {"carol", "/drop/carol"}};
    std::vector<std::string> seen;
    for (const Account &first : kAccounts) {
        SCOPED_TRACE(std::string("first ") + first.name);
        ASSERT_EQ(server_->Control({"stop"}), 0) << server_->ControlOutput();
        Reset();
        ASSERT_EQ(server_->Control({"start"}), 0) << server_->ControlOutput();
        const std::string lock_db = server_->LockDatabase();
        ASSERT_EQ(lock_db.substr(0, dav.size() + 8), dav + "/lockdb-");
        EXPECT_EQ(std::find(seen.begin(), seen.end(), lock_db), seen.end()) << "not new";
        for (const std::string &old : seen) {
            EXPECT_FALSE(box_->Exists(old)) << old;
        }
        seen.push_back(lock_db);
        const std::string name = lock_db.substr(dav.size() + 1);
        const std::string carols = FolderPath("drop") + "/carol";
        box_->WriteFile(carols, "carol's file\n", 0664);
        ASSERT_EQ(chown(carols.c_str(), kCarol, kCarol), 0);

        std::vector<std::string> order = {first.name};
        for (const Account &account : kAccounts) {
            if (account.name != order.front()) {
                order.push_back(account.name);
            }
        }
        std::map<std::string, std::string> tokens;
        for (const std::string &account : order) {
            const Response lock = As(account, "LOCK", files.at(account), kLockInfo);
            EXPECT_EQ(lock.status, 200) << account;
            tokens[account] = LockToken(lock);
        }
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dav)) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<std::string>({name}));
        // nobody, as many daemons run, finds the name nowhere it may read.
        const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
        ASSERT_EQ(server_->Shell(as_nobody + "ls " + kTarget + "/var/lib"), 0)
            << server_->ShellOutput();
        EXPECT_NE(server_->Shell(as_nobody + "ls " + dav), 0) << server_->ShellOutput();
        EXPECT_NE(server_->Shell(as_nobody + "cat " + conf), 0) << server_->ShellOutput();
        // The name is looked for as a pattern from a file, for every command
        // line may be read.
        const std::string pattern = "/run/sandbox/lockdb-name";
        box_->WriteFile(pattern, name.substr(7) + "\n", 0644);
        EXPECT_EQ(server_->Shell(as_nobody + "sh -c 'grep -rhosFf " + pattern + " " + kTarget +
                                 " /proc/[0-9]*/maps /proc/[0-9]*/environ /proc/[0-9]*/cmdline; "
                                 "ls -l /proc/[0-9]*/fd/ 2>/dev/null' | grep -cFf " + pattern),
                  1)
            << server_->ShellOutput();
        struct stat st;
        ASSERT_EQ(stat(lock_db.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        const std::string db = box_->ReadFile(lock_db);
        for (const char *content : {"alice's file", "alice's shared file", "carol's file"}) {
            EXPECT_EQ(db.find(content), std::string::npos) << content;
        }
        for (const std::string &account : order) {
            EXPECT_EQ(As(account, "UNLOCK", files.at(account), "",
                         {"Lock-Token: " + tokens[account]}).status,
                      204)
                << account;
        }
    }
    // The watcher sees the command lines of the sandbox's processes.
    ASSERT_EQ(server_->Shell("sh -c 'sleep 0.5' lockdb-probe"), 0);
    const std::string lines = box_->ReadFile(watched);
    EXPECT_NE(lines.find("lockdb-probe"), std::string::npos) << lines;
    for (const std::string &lock_db : seen) {
        EXPECT_EQ(lines.find(lock_db.substr(lock_db.size() - 32)), std::string::npos) << lines;
    }
}

}  // namespace
}  // namespace e2e
