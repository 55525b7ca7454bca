// The alias file the tool writes, byte for byte, on the test double: which
// folders become lines, in what form, and which are passed over.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_under_test.h"

namespace tool_test {
namespace {

using testdouble::Scenario;
using testdouble::Text;

struct FolderRecord {
    Text name;
    Text path;
};

struct AliasCase {
    const char *title;
    std::vector<FolderRecord> folders;
    std::string alias_text;
};

std::string Line(const std::string &name, const std::string &path)
{
    return "Alias \"/" + name + "\" \"" + path + "\"\n";
}

class AliasFileTest : public ::testing::Test {
protected:
    void SetUp() override { box_.WriteFile(kAliasFile, kOldAliasText); }

    sandbox::Sandbox box_;
    DoubleTool tool_{box_};
};

TEST_F(AliasFileTest, FoldersBecomeLinesInListOrder)
{
    const std::string good = Line("after", "/srv/after");
    const std::vector<AliasCase> cases = {
        {"no folders", {}, "\n"},
        {"only folders that are passed over",
         {{"x\"y", "/srv/a"}, {"b", std::nullopt}},
         "\n"},
        {"two folders, in list order, then an empty line",
         {{"zeta", "/srv/zeta"}, {"alpha", "/srv/alpha"}},
         "Alias \"/zeta\" \"/srv/zeta\"\nAlias \"/alpha\" \"/srv/alpha\"\n\n"},
        {"duplicates are kept",
         {{"same", "/srv/a"}, {"same", "/srv/a"}},
         "Alias \"/same\" \"/srv/a\"\nAlias \"/same\" \"/srv/a\"\n\n"},
        {"the longest name and the longest path",
         {{std::string(255, 'n'), "/" + std::string(3807, 'p')}},
         "Alias \"/" + std::string(255, 'n') + "\" \"/" + std::string(3807, 'p') + "\"\n\n"},
        // The server and the kernel both read "//" and a "/" at the end as
        // one "/".
        {"dots that are no dot segment, the root and odd slashes in a path",
         {{"...", "/"},
          {".a", "//srv//a/"},
          {"a.", "/srv/.../b/.c/c./..d/d.."},
          {" .. ", "/ "}},
         "Alias \"/...\" \"/\"\nAlias \"/.a\" \"//srv//a/\"\n"
         "Alias \"/a.\" \"/srv/.../b/.c/c./..d/d..\"\nAlias \"/ .. \" \"/ \"\n\n"},
        {"bytes pass unchanged",
         {{"Fotos 2026 #1 'ü' %20 <a> $x {y} $ {z}", "/srv/ä ö/#'%<>$"},
          {"tab\there", "/srv/\x01\x7f\xff"}},
         "Alias \"/Fotos 2026 #1 'ü' %20 <a> $x {y} $ {z}\" \"/srv/ä ö/#'%<>$\"\n"
         "Alias \"/tab\there\" \"/srv/\x01\x7f\xff\"\n\n"},
    };
    for (const AliasCase &c : cases) {
        SCOPED_TRACE(c.title);
        Scenario scenario;
        for (size_t i = 0; i < c.folders.size(); ++i) {
            scenario.Folder("item" + std::to_string(i), c.folders[i].name, c.folders[i].path);
        }
        const Outcome outcome = tool_.Run(scenario);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.log, std::vector<std::string>());
        EXPECT_EQ(box_.ReadFile(kAliasFile), c.alias_text);
        EXPECT_FALSE(box_.Exists(kTempAliasFile));
    }
}

// A folder that could not stand safely in a quoted argument, or that the web
// server would not serve at its own URL alone, is passed over without a word,
// and the folders after it are still written.
TEST_F(AliasFileTest, FoldersThatCannotBeServedAlonePassOverSilently)
{
    // A "$" that starts no variable hides nothing after it.
    const std::vector<std::string> unsafe = {"\"", "\\", "\r", "\n", "${", "${HOME}", "$${x}", "$\""};
    std::vector<FolderRecord> folders = {
        {std::nullopt, "/srv/p"}, {"n", std::nullopt}, {std::nullopt, std::nullopt},
        // A name must be one segment of a URL path.
        {"", "/srv/ok"}, {"/", "/srv/ok"}, {"a/", "/srv/ok"}, {"/a", "/srv/ok"},
        {"a/b", "/srv/ok"}, {"a//b", "/srv/ok"}, {".", "/srv/ok"}, {"..", "/srv/ok"},
        {"x/../b", "/srv/ok"}, {"./a", "/srv/ok"}, {"a/.", "/srv/ok"},
        // A path must be absolute.
        {"ok", ""}, {"ok", "srv/ok"}, {"ok", "./srv"}, {"ok", "../srv"}, {"ok", "~/srv"},
        {"ok", " /srv/ok"},
        // A path must have no "." or ".." segment, which the server resolves
        // in the text, past links and missing directories.
        {"ok", "/."}, {"ok", "/.."}, {"ok", "/./"}, {"ok", "/../srv"}, {"ok", "/srv/."},
        {"ok", "/srv/.."}, {"ok", "/srv/./ok"}, {"ok", "/srv/link/../ok"}, {"ok", "/srv/ok/./"},
        {"ok", "/srv//../ok"}, {"ok", "/srv/.../.a/../ok"}, {"ok", "/srv/..d/./ok"},
        // A name no longer than a file name; a path that leaves room for one.
        {std::string(256, 'n'), "/srv/ok"}, {"ok", "/" + std::string(3808, 'p')},
    };
    for (const std::string &piece : unsafe) {
        folders.push_back({"a" + piece + "b", "/srv/ok"});
        folders.push_back({"ok", "/srv/a" + piece + "b"});
        folders.push_back({piece, "/srv/ok"});
        folders.push_back({"ok", "/" + piece});
    }
    for (const FolderRecord &folder : folders) {
        SCOPED_TRACE(folder.name.value_or("(null)") + " " + folder.path.value_or("(null)"));
        Scenario scenario;
        scenario.Folder("before", "/srv/before");
        scenario.Folder("unsafe", folder.name, folder.path);
        scenario.Folder("after", "/srv/after");
        const Outcome outcome = tool_.Run(scenario);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.log, std::vector<std::string>());
        EXPECT_EQ(box_.ReadFile(kAliasFile),
                  Line("before", "/srv/before") + Line("after", "/srv/after") + "\n");
    }
}

// The web server runs what the alias file says as root: it is created
// 0644, writable by its owner alone, whatever umask the caller left.
TEST_F(AliasFileTest, AliasFileIsCreated0644WhateverTheUmask)
{
    for (const mode_t mask : {0000, 0022, 0077, 0777}) {
        SCOPED_TRACE(mask);
        const mode_t saved = umask(mask);
        const Outcome outcome = tool_.Run(Scenario().Folder("docs", "/srv/docs"));
        umask(saved);
        EXPECT_EQ(outcome.status, 0);
        struct stat st = {};
        ASSERT_EQ(stat(kAliasFile, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(box_.ReadFile(kAliasFile), Line("docs", "/srv/docs") + "\n");
    }
}

// A temporary file left over from an interrupted run is made afresh, with
// its own mode whatever the old one's, and goes the way of any other: into
// place, or away.
TEST_F(AliasFileTest, LeftOverTemporaryFileIsStartedAfresh)
{
    const Scenario docs = Scenario().Folder("docs", "/srv/docs");
    box_.WriteFile(kTempAliasFile, "Alias \"/stale\" \"/srv/stale\"\n\n", 0666);
    EXPECT_EQ(tool_.Run(docs).status, 0);
    EXPECT_EQ(box_.ReadFile(kAliasFile), Line("docs", "/srv/docs") + "\n");
    EXPECT_FALSE(box_.Exists(kTempAliasFile));
    struct stat st = {};
    ASSERT_EQ(stat(kAliasFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    box_.WriteFile(kTempAliasFile, "Alias \"/stale\" \"/srv/stale\"\n\n");
    Scenario failing = docs;
    EXPECT_EQ(tool_.Run(failing.Line("fail KOLVShareGet 1 0x1 =sdk.c 1")).status, 255);
    EXPECT_EQ(box_.ReadFile(kAliasFile), Line("docs", "/srv/docs") + "\n");
    EXPECT_FALSE(box_.Exists(kTempAliasFile));
}

// The walk goes by the list's own count: none at all for 0 or less, even
// when the list holds items.
TEST_F(AliasFileTest, CountOfZeroOrLessMeansNoWalk)
{
    for (const char *count : {"0", "-1", "-2147483648"}) {
        SCOPED_TRACE(count);
        const Outcome outcome =
            tool_.Run(Scenario().Folder("docs", "/srv/docs").Line(std::string("count ") + count));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(box_.ReadFile(kAliasFile), "\n");
        for (const std::string &call : outcome.calls) {
            EXPECT_EQ(call.rfind("NUCLSzListGet", 0), std::string::npos) << call;
            EXPECT_EQ(call.rfind("KOLVShareGet", 0), std::string::npos) << call;
        }
    }
}

// The list that the enumeration leaves in the holder is the one walked and
// released; one record serves the whole walk and is released once.
TEST_F(AliasFileTest, LongWalkUsesTheHoldersListAndOneRecord)
{
    constexpr int kFolders = 3000;
    Scenario scenario;
    std::string expected;
    for (int i = 0; i < kFolders; ++i) {
        const std::string name = "f" + std::to_string(i);
        scenario.Folder(name, "/srv/" + name);
        expected += Line(name, "/srv/" + name);
    }
    expected += "\n";

    const Outcome outcome = tool_.Run(scenario);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(box_.ReadFile(kAliasFile), expected);

    int gets = 0;
    int lookups = 0;
    std::vector<std::string> frees;
    for (const std::string &call : outcome.calls) {
        if (call.rfind("NUCLSzListGet ", 0) == 0) {
            EXPECT_EQ(call.rfind("NUCLSzListGet L2 " + std::to_string(gets) + " -> ", 0), 0u)
                << call;
            ++gets;
        } else if (call.rfind("KOLVShareGet ", 0) == 0) {
            EXPECT_NE(call.find(lookups == 0 ? " null -> 0 R1" : " R1 -> 0 R1"), std::string::npos)
                << call;
            ++lookups;
        } else if (call.find("Free ") != std::string::npos) {
            frees.push_back(call);
        }
    }
    EXPECT_EQ(gets, kFolders);
    EXPECT_EQ(lookups, kFolders);
    EXPECT_EQ(frees, (std::vector<std::string>{"NUCLSzListFree L2", "KOLVShareFree R1"}));
    EXPECT_EQ(outcome.calls.back(), "exit lists=0 records=0");
}

// A lookup may release the record and leave a new one; the tool releases
// the last one only, and nothing is left over.
TEST_F(AliasFileTest, ReplacedRecordsAreReleasedByTheOneFree)
{
    const Outcome outcome = tool_.Run(Scenario()
                                          .Folder("a", "/srv/a")
                                          .Folder("b", "/srv/b")
                                          .Folder("c", "/srv/c")
                                          .Line("record replace")
                                          .Line("enum-list keep"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(box_.ReadFile(kAliasFile),
              Line("a", "/srv/a") + Line("b", "/srv/b") + Line("c", "/srv/c") + "\n");
    const std::vector<std::string> expected = {
        "KOLVShareEnum L1 0x0A07 -> 0 L1", "KOLVShareGet =a null -> 0 R1",
        "KOLVShareGet =b R1 -> 0 R2",      "KOLVShareGet =c R2 -> 0 R3",
        "NUCLSzListFree L1",               "KOLVShareFree R3",
        "exit lists=0 records=0",
    };
    std::vector<std::string> seen;
    for (const std::string &call : outcome.calls) {
        if (call.rfind("KOLV", 0) == 0 || call.find("Free") != std::string::npos ||
            call.rfind("exit", 0) == 0) {
            seen.push_back(call);
        }
    }
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tool_test
