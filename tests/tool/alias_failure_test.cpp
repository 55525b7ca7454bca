// Every way a rebuild can fail, on the test double: the one line it logs,
// what it still calls and releases, and that the live file stays as it was.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_under_test.h"

namespace tool_test {
namespace {

using testdouble::Scenario;

// Runs the tool over three folders, makes one step of the rebuild fail, and compares the exit
// status, the log and the order of platform calls with what that failure should give. ThreeFolders
// builds the scenario, ExpectFailedRebuild checks the end state that ordinary failures share, and
// RebuildCalls cuts the recorded calls down to the rebuild for comparison with a case's own list.
// The state of the live path is left to the tests, since one of them puts a directory there.
const std::string kUnlock = "NUCLFileUnlockByFile 7 -> 1";

// The calls that a rebuild makes, from the list's allocation to the last
// release, without the lock and unlock around them.
std::vector<std::string> RebuildCalls(const std::vector<std::string> &calls)
{
    std::vector<std::string> rebuild;
    for (const std::string &call : calls) {
        // rfind with position 0 matches only at the start, so it is a prefix test. The unlock is
        // compared whole instead: one with another descriptor or result stays in the list and
        // fails the comparison.
        if (call.rfind("NUCLFileLockTimeByFile", 0) != 0 && call != kUnlock &&
            call.rfind("exit ", 0) != 0) {
            rebuild.push_back(call);
        }
    }
    return rebuild;
}

struct FailureCase {
    const char *title;
    std::vector<std::string> directives;
    std::string error_line;              // what the tool logs for the failure
    std::vector<std::string> rebuild;    // the calls between lock and unlock
};

class AliasFailureTest : public ::testing::Test {
protected:
    void SetUp() override { box_.WriteFile(kAliasFile, kOldAliasText); }

    // The directives follow the folders. A fail line gives the function, which of its calls fails,
    // then the error's code, file and line: "fail KOLVShareGet 3 0xE1 =sdk.c 7" lets a and b
    // through and fails at c.
    Scenario ThreeFolders(const std::vector<std::string> &directives)
    {
        Scenario scenario;
        scenario.Folder("a", "/srv/a").Folder("b", "/srv/b").Folder("c", "/srv/c");
        for (const std::string &directive : directives) {
            scenario.Line(directive);
        }
        return scenario;
    }

    // The live file is checked by the caller.
    void ExpectFailedRebuild(const Outcome &outcome, const std::string &error_line)
    {
        EXPECT_EQ(outcome.status, 255);
        // The whole log is compared, so the cause must come first, the summary second, and nothing
        // else may be logged.
        EXPECT_EQ(outcome.log,
                  (std::vector<std::string>{error_line, PlainLine("Fail to UpdateShareFolderAlias")}));
        EXPECT_FALSE(box_.Exists(kTempAliasFile));
        // Guards the end()[-2] below, which would read before the start of a shorter list.
        // ASSERT_GE returns from this helper only, so the calling test still goes on.
        ASSERT_GE(outcome.calls.size(), 2u);
        EXPECT_EQ(outcome.calls.back(), "exit lists=0 records=0");
        for (const std::string &call : outcome.calls) {
            EXPECT_EQ(call.rfind("NUCLExec", 0), std::string::npos) << call;
        }
        // With only the exit line after it, the unlock must follow the releases of the list and
        // the record: nothing is freed once the lock is given up.
        EXPECT_EQ(outcome.calls.end()[-2], kUnlock);
    }

    // Must be declared before tool_, which is built from it: members are constructed in this order
    // and destroyed in reverse.
    sandbox::Sandbox box_;
    DoubleTool tool_{box_};
};

TEST_F(AliasFailureTest, PlatformFailuresEndTheRebuildAtOnce)
{
    // The three calls that read the platform's last error. Their results make up the bracketed
    // text below, with the code padded to four digits: 0xE1 is logged as 0x00E1.
    const std::vector<std::string> last_error = {
        "NUCLErrGet -> 0x00E1", "NUCLErrorGetFile -> =sdk.c", "NUCLErrorGetLine -> 7"};
    const std::string logged = "[0x00E1 sdk.c:7]";
    // Puts the error calls between the failing call and the releases. The order matters: the error
    // has to be read before any release is made.
    auto with_error = [&](std::vector<std::string> calls, std::vector<std::string> after) {
        calls.insert(calls.end(), last_error.begin(), last_error.end());
        calls.insert(calls.end(), after.begin(), after.end());
        return calls;
    };
    // L1 is the list allocated and L2 the one a successful enumeration leaves in its place. The
    // release expected is of whichever is held at the failure: L1 if the enumeration failed, L2
    // after it, none if null was left. R1 is released only if some lookup made it.
    const std::vector<FailureCase> cases = {
        {"the list cannot be made",
         {"fail NUCLSzListAlloc 1 0xE1 =sdk.c 7"},
         PlatformLine("NUCLSzListAlloc", logged),
         with_error({"NUCLSzListAlloc 1024 -> null"}, {})},
        {"the enumeration fails and leaves its list",
         {"fail KOLVShareEnum 1 0xE1 =sdk.c 7"},
         PlatformLine("KOLVShareEnum", logged),
         with_error({"NUCLSzListAlloc 1024 -> L1", "KOLVShareEnum L1 0x0A07 -> -1 L1"},
                    {"NUCLSzListFree L1"})},
        {"the enumeration fails and leaves null",
         {"fail KOLVShareEnum 1 0xE1 =sdk.c 7", "enum-fail-list null"},
         PlatformLine("KOLVShareEnum", logged),
         with_error({"NUCLSzListAlloc 1024 -> L1", "KOLVShareEnum L1 0x0A07 -> -1 null"}, {})},
        {"an item cannot be read: no later item is visited",
         {"fail NUCLSzListGet 2 0xE1 =sdk.c 7"},
         PlatformLine("NUCLSzListGet", logged),
         with_error({"NUCLSzListAlloc 1024 -> L1", "KOLVShareEnum L1 0x0A07 -> 0 L2",
                     "NUCLSzListGet L2 0 -> =a", "KOLVShareGet =a null -> 0 R1",
                     "NUCLSzListGet L2 1 -> null"},
                    {"NUCLSzListFree L2", "KOLVShareFree R1"})},
        {"the first lookup fails: there is no record to release",
         {"fail KOLVShareGet 1 0xE1 =sdk.c 7"},
         PlatformLine("KOLVShareGet", logged),
         with_error({"NUCLSzListAlloc 1024 -> L1", "KOLVShareEnum L1 0x0A07 -> 0 L2",
                     "NUCLSzListGet L2 0 -> =a", "KOLVShareGet =a null -> -1 null"},
                    {"NUCLSzListFree L2"})},
        {"the last lookup fails: the lines gathered are dropped",
         {"fail KOLVShareGet 3 0xE1 =sdk.c 7"},
         PlatformLine("KOLVShareGet", logged),
         with_error({"NUCLSzListAlloc 1024 -> L1", "KOLVShareEnum L1 0x0A07 -> 0 L2",
                     "NUCLSzListGet L2 0 -> =a", "KOLVShareGet =a null -> 0 R1",
                     "NUCLSzListGet L2 1 -> =b", "KOLVShareGet =b R1 -> 0 R1",
                     "NUCLSzListGet L2 2 -> =c", "KOLVShareGet =c R1 -> -1 R1"},
                    {"NUCLSzListFree L2", "KOLVShareFree R1"})},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.title);
        const Outcome outcome = tool_.Run(ThreeFolders(c.directives));
        ExpectFailedRebuild(outcome, c.error_line);
        EXPECT_EQ(RebuildCalls(outcome.calls), c.rebuild);
        // SetUp wrote this text once for the whole loop, so a case that damaged the file would
        // fail the later cases too.
        EXPECT_EQ(box_.ReadFile(kAliasFile), kOldAliasText);
    }
}

// Stops before the releases because the tests end it differently: a failed rename reads the last
// error first.
const std::vector<std::string> kFullWalk = {
    "NUCLSzListAlloc 1024 -> L1", "KOLVShareEnum L1 0x0A07 -> 0 L2",
    "NUCLSzListGet L2 0 -> =a",   "KOLVShareGet =a null -> 0 R1",
    "NUCLSzListGet L2 1 -> =b",   "KOLVShareGet =b R1 -> 0 R1",
    "NUCLSzListGet L2 2 -> =c",   "KOLVShareGet =c R1 -> 0 R1",
};

// A temporary file that cannot be made is noticed only after the walk,
// which still enumerates and looks up every folder.
TEST_F(AliasFailureTest, TemporaryFileThatCannotBeMadeIsNoticedAfterTheWalk)
{
    std::vector<std::string> rebuild = kFullWalk;
    rebuild.insert(rebuild.end(), {"NUCLSzListFree L2", "KOLVShareFree R1"});

    {
        SCOPED_TRACE("read-only directory");
        // The mount hides the file that SetUp wrote, so the old text is written again, and that
        // has to happen before the remount forbids it.
        box_.MountTmpfs(kAliasDir);
        box_.WriteFile(kAliasFile, kOldAliasText);
        box_.RemountReadOnly(kAliasDir);
        const Outcome outcome = tool_.Run(ThreeFolders({}));
        ExpectFailedRebuild(outcome, PlainLine("ofstream failed"));
        EXPECT_EQ(RebuildCalls(outcome.calls), rebuild);
        EXPECT_EQ(box_.ReadFile(kAliasFile), kOldAliasText);
    }
    {
        SCOPED_TRACE("the temporary path is a directory");
        // A fresh mount is needed, as the one from the block above is read-only.
        box_.MountTmpfs(kAliasDir);
        box_.WriteFile(kAliasFile, kOldAliasText);
        box_.MakeDirs(kTempAliasFile);
        const Outcome outcome = tool_.Run(ThreeFolders({}));
        // ExpectFailedRebuild does not fit here: it wants the temporary path gone, while this
        // directory has to stay.
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(outcome.log, (std::vector<std::string>{PlainLine("ofstream failed"),
                                                         PlainLine("Fail to UpdateShareFolderAlias")}));
        EXPECT_EQ(RebuildCalls(outcome.calls), rebuild);
        EXPECT_EQ(box_.ReadFile(kAliasFile), kOldAliasText);
        EXPECT_TRUE(box_.Exists(kTempAliasFile + std::string("/.")));  // not ours to remove
    }
}

// When a platform call fails first, only that failure is logged, even with
// no temporary file.
TEST_F(AliasFailureTest, PlatformFailureBeforeTheStreamCheckIsTheOnlyLine)
{
    // The directory makes the temporary file impossible, but the second lookup fails before the
    // walk ends, so "ofstream failed" is never reached.
    box_.MakeDirs(kTempAliasFile);
    const Outcome outcome = tool_.Run(ThreeFolders({"fail KOLVShareGet 2 0x1 =sdk.c 9"}));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(outcome.log,
              (std::vector<std::string>{PlatformLine("KOLVShareGet", "[0x0001 sdk.c:9]"),
                                        PlainLine("Fail to UpdateShareFolderAlias")}));
}

// A rename that fails logs the platform's last error as it stands, removes
// the complete temporary file and leaves the live one alone.
TEST_F(AliasFailureTest, FailedRenameRemovesTheTemporaryFile)
{
    // The file from SetUp has to go before the same path can become a directory, over which
    // rename() cannot put a file.
    unlink(kAliasFile);
    box_.WriteFile(kAliasFile + std::string("/keep"), "");  // the live path is a directory
    // No platform call fails in this run, so the error planted here is still the last one when the
    // rename fails, and its code and place are what the log shows.
    const Outcome outcome = tool_.Run(ThreeFolders({"error 0xBEEF =earlier.c 12"}));
    ExpectFailedRebuild(outcome, PlatformLine("rename", "[0xBEEF earlier.c:12]"));
    std::vector<std::string> rebuild = kFullWalk;
    rebuild.insert(rebuild.end(), {"NUCLErrGet -> 0xBEEF", "NUCLErrorGetFile -> =earlier.c",
                                   "NUCLErrorGetLine -> 12", "NUCLSzListFree L2",
                                   "KOLVShareFree R1"});
    EXPECT_EQ(RebuildCalls(outcome.calls), rebuild);
    EXPECT_TRUE(box_.Exists(kAliasFile + std::string("/keep")));
}

}  // namespace
}  // namespace tool_test
