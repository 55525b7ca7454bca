// The run as a whole, on the test double: the lock, the rebuild, the reload
// and the release, and what each failure among them logs and leaves behind.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_under_test.h"

namespace tool_test {
namespace {

using testdouble::Scenario;
using testdouble::Token;

// Runs the whole tool over one folder and compares the status, the log, the calls in order and the
// files left behind with what each outcome should give. WithDocs makes the scenario, and a RunCase
// holds one expected outcome, its calls mostly pieced together by Concat from the shared constants
// in the order lock, rebuild, reload, unlock. Successful runs change the alias file, so the tests
// lay the files down again before a run that depends on them.
const std::string kLockCall = "NUCLFileLockTimeByFile " + Token(std::string(kLockFile)) + " 1 30 -1";
// Ends before the result, which each case appends for itself, such as " -> 0" or " -> -7".
const std::string kExecCall = "NUCLExec " + Token(std::string(kControlScript)) + " =reload = = =";
// Expected after a failed lock, lookup or unlock, whose log line carries the error. A failed
// reload logs a plain line and reads no error, so its cases leave these calls out.
const std::vector<std::string> kLastErrorCalls = {
    "NUCLErrGet -> 0x0102", "NUCLErrorGetFile -> =core.c", "NUCLErrorGetLine -> 41"};
const std::string kLastError = "[0x0102 core.c:41]";

// The calls of a rebuild over the one folder "docs" on the default scenario.
const std::vector<std::string> kRebuildCalls = {
    "NUCLSzListAlloc 1024 -> L1",
    "KOLVShareEnum L1 0x0A07 -> 0 L2",
    "NUCLSzListGet L2 0 -> =docs",
    "KOLVShareGet =docs null -> 0 R1",
    "NUCLSzListFree L2",
    "KOLVShareFree R1",
};
const char kNewAliasText[] = "Alias \"/docs\" \"/srv/docs\"\n\n";

// Joins the parts in the order given. Each part is a list, so a single call needs braces of its
// own, as in {kExecCall + " -> 0"}.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const std::vector<std::string> &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class RunDriverTest : public ::testing::Test {
protected:
    // The one-folder scenario with `directives` added.
    static Scenario WithDocs(const std::vector<std::string> &directives)
    {
        Scenario scenario;
        scenario.Folder("docs", "/srv/docs");
        for (const std::string &directive : directives) {
            scenario.Line(directive);
        }
        return scenario;
    }

    sandbox::Sandbox box_;
    DoubleTool tool_{box_};
};

struct RunCase {
    const char *title;
    std::vector<std::string> directives;
    // Settled by the lock, the rebuild and the reload. A failed unlock is logged but changes
    // neither a 0 nor a 255.
    int status;
    std::vector<std::string> log;
    std::vector<std::string> calls;
    // True wherever the lock is not given back: it was never held, its descriptor is 0, or the
    // unlock failed.
    bool lock_file_left;
    // The new text as soon as the rebuild has succeeded: a reload or unlock that fails later does
    // not bring the old text back.
    const char *alias_text;  // the live file afterwards
};

// A run that stops before it holds the lock touches nothing; one that holds
// it always gives it back (unless the descriptor is 0) and reloads only after
// a rebuild that succeeded.
TEST_F(RunDriverTest, EachOutcomeLogsCallsAndLeavesWhatItShould)
{
    // The cases pin the limits of each check. A lock counts as held if its result is not 0 and its
    // descriptor is not negative, so "lock 5 9" succeeds and unlocks 9, while "lock 1 -40" fails
    // without an unlock. Descriptor 0 is held but not unlocked. A reload fails only below 0:
    // results 0 and 1 pass, -1 and -7 do not.
    const std::vector<RunCase> cases = {
        {"success",
         {},
         0,
         {},
         Concat({{kLockCall + " -> 1 7"}, kRebuildCalls, {kExecCall + " -> 0"},
                 {"NUCLFileUnlockByFile 7 -> 1"}}),
         false,
         kNewAliasText},
        {"any nonzero lock result is success",
         {"lock 5 9"},
         0,
         {},
         Concat({{kLockCall + " -> 5 9"}, kRebuildCalls, {kExecCall + " -> 0"},
                 {"NUCLFileUnlockByFile 9 -> 1"}}),
         false,
         kNewAliasText},
        {"lock call fails",
         {"fail NUCLFileLockTimeByFile 1 0x0102 =core.c 41"},
         255,
         {PlatformLine("NUCLFileLockTimeByFile", kLastError), PlainLine("Fail to AcquireFileLock")},
         Concat({{kLockCall + " -> 0 -1"}, kLastErrorCalls}),
         true,
         kOldAliasText},
        {"lock succeeds with descriptor -1",
         {"lock 1 -1"},
         255,
         {PlainLine("Fail to AcquireFileLock")},
         {kLockCall + " -> 1 -1"},
         true,
         kOldAliasText},
        {"lock succeeds with a negative descriptor",
         {"lock 1 -40"},
         255,
         {PlainLine("Fail to AcquireFileLock")},
         {kLockCall + " -> 1 -40"},
         true,
         kOldAliasText},
        {"descriptor 0 is kept, never given back",
         {"lock 1 0"},
         0,
         {},
         Concat({{kLockCall + " -> 1 0"}, kRebuildCalls, {kExecCall + " -> 0"}}),
         true,
         kNewAliasText},
        {"failed rebuild asks for no reload",
         {"fail KOLVShareGet 1 0x0102 =core.c 41"},
         255,
         {PlatformLine("KOLVShareGet", kLastError), PlainLine("Fail to UpdateShareFolderAlias")},
         Concat({{kLockCall + " -> 1 7", "NUCLSzListAlloc 1024 -> L1",
                  "KOLVShareEnum L1 0x0A07 -> 0 L2", "NUCLSzListGet L2 0 -> =docs",
                  "KOLVShareGet =docs null -> -1 null"},
                 kLastErrorCalls,
                 {"NUCLSzListFree L2", "NUCLFileUnlockByFile 7 -> 1"}}),
         false,
         kOldAliasText},
        {"failed reload",
         {"fail NUCLExec 1 0x0102 =core.c 41"},
         255,
         {PlainLine("Fail to reload WebDAV")},
         Concat({{kLockCall + " -> 1 7"}, kRebuildCalls, {kExecCall + " -> -1"},
                 {"NUCLFileUnlockByFile 7 -> 1"}}),
         false,
         kNewAliasText},
        {"a reload result of 1 is success",
         {"exec 1"},
         0,
         {},
         Concat({{kLockCall + " -> 1 7"}, kRebuildCalls, {kExecCall + " -> 1"},
                 {"NUCLFileUnlockByFile 7 -> 1"}}),
         false,
         kNewAliasText},
        {"any negative reload result is failure",
         {"exec -7"},
         255,
         {PlainLine("Fail to reload WebDAV")},
         Concat({{kLockCall + " -> 1 7"}, kRebuildCalls, {kExecCall + " -> -7"},
                 {"NUCLFileUnlockByFile 7 -> 1"}}),
         false,
         kNewAliasText},
        {"failed unlock after success keeps status 0",
         {"fail NUCLFileUnlockByFile 1 0x0102 =core.c 41"},
         0,
         {PlatformLine("NUCLFileUnlockByFile", kLastError), PlainLine("Fail to ReleaseFileLock")},
         Concat({{kLockCall + " -> 1 7"}, kRebuildCalls, {kExecCall + " -> 0"},
                 {"NUCLFileUnlockByFile 7 -> 0"}, kLastErrorCalls}),
         true,
         kNewAliasText},
        {"failed unlock after failed reload",
         {"exec -1", "fail NUCLFileUnlockByFile 1 0x0102 =core.c 41"},
         255,
         {PlainLine("Fail to reload WebDAV"), PlatformLine("NUCLFileUnlockByFile", kLastError),
          PlainLine("Fail to ReleaseFileLock")},
         Concat({{kLockCall + " -> 1 7"}, kRebuildCalls, {kExecCall + " -> -1"},
                 {"NUCLFileUnlockByFile 7 -> 0"}, kLastErrorCalls}),
         true,
         kNewAliasText},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.title);
        // Needed for each case, since a successful one before it leaves the new text, which would
        // hide a rebuild that wrote nothing.
        box_.WriteFile(kAliasFile, kOldAliasText);
        // Made by hand so that its absence after the run shows that the run removed it.
        box_.WriteFile(kLockFile, "");
        const Outcome outcome = tool_.Run(WithDocs(c.directives));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.log, c.log);
        std::vector<std::string> calls = c.calls;
        // Every case ends with this line, failures included: no list or record may be outstanding
        // at exit.
        calls.push_back("exit lists=0 records=0");
        EXPECT_EQ(outcome.calls, calls);
        EXPECT_EQ(box_.Exists(kLockFile), c.lock_file_left);
        EXPECT_EQ(box_.ReadFile(kAliasFile), c.alias_text);
        // Holds for success and failure alike, as the temporary file is either renamed into place
        // or removed.
        EXPECT_FALSE(box_.Exists(kTempAliasFile));
    }
}

// A run that never got the lock touches no file at all, not even a
// temporary file left over from before.
TEST_F(RunDriverTest, RunWithoutTheLockLeavesTheTemporaryFileAlone)
{
    box_.WriteFile(kAliasFile, kOldAliasText);
    // A run that holds the lock would replace or remove this file, so finding the same text
    // afterwards shows that it was not touched.
    box_.WriteFile(kTempAliasFile, "left over");
    // The lock call itself reports success here; only the descriptor of -1 tells the tool that it
    // holds nothing.
    const Outcome outcome = tool_.Run(WithDocs({"lock 1 -1"}));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(box_.ReadFile(kTempAliasFile), "left over");
    EXPECT_EQ(box_.ReadFile(kAliasFile), kOldAliasText);
}

// Takes a run without arguments as the measure and expects the same status, log and calls from
// runs with them, whether they look like commands, options, paths or nothing at all.
TEST_F(RunDriverTest, ArgumentsChangeNothing)
{
    box_.WriteFile(kAliasFile, kOldAliasText);
    const Outcome plain = tool_.Run(WithDocs({}));
    // No list here may be empty, because the trace below reads args.front().
    const std::vector<std::vector<std::string>> argument_lists = {
        {"reload"},
        {"--help"},
        {"-x", "", "/etc/passwd", "stop"},
        std::vector<std::string>(64, "arg"),
    };
    for (const std::vector<std::string> &args : argument_lists) {
        SCOPED_TRACE(args.front());
        // Without this the text left by the run before would satisfy the last check, even if this
        // run wrote nothing.
        box_.WriteFile(kAliasFile, kOldAliasText);
        const Outcome outcome = tool_.Run(WithDocs({}), args);
        EXPECT_EQ(outcome.status, plain.status);
        EXPECT_EQ(outcome.log, plain.log);
        EXPECT_EQ(outcome.calls, plain.calls);
        EXPECT_EQ(box_.ReadFile(kAliasFile), kNewAliasText);
    }
}

}  // namespace
}  // namespace tool_test
