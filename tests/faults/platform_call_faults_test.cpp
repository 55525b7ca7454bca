// Every platform call of a run can fail: on the test double, a run over three
// folders is first recorded as it succeeds, then played once for each call in
// that record that the double can fail, with just that call failing.  What a
// run must do then follows from which call it was, not from the record.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "tool_under_test.h"

namespace tool_test {
namespace {

using testdouble::Scenario;

const std::set<std::string> kFailableCalls = {
    "NUCLFileLockTimeByFile", "NUCLSzListAlloc", "KOLVShareEnum",       "NUCLSzListGet",
    "KOLVShareGet",           "NUCLExec",        "NUCLFileUnlockByFile"};

// What a run does when one call fails.
struct Expected {
    int status;
    std::vector<std::string> log;
    bool rebuilt;         // the live file is the new one and the reload was asked for
    bool lock_taken;      // so the unlock is called
    bool lock_file_left;  // the lock was not given back
    bool reads_error;     // the last error is read right after the failed call
};

Expected ExpectedFor(const std::string &call, const std::string &error)
{
    if (call == "NUCLFileLockTimeByFile") {
        return {255,
                {PlatformLine(call, error), PlainLine("Fail to AcquireFileLock")},
                false, false, true, true};
    }
    if (call == "NUCLExec") {
        return {255, {PlainLine("Fail to reload WebDAV")}, true, true, false, false};
    }
    if (call == "NUCLFileUnlockByFile") {
        return {0,
                {PlatformLine(call, error), PlainLine("Fail to ReleaseFileLock")},
                true, true, true, true};
    }
    // One of the rebuild's calls.
    return {255,
            {PlatformLine(call, error), PlainLine("Fail to UpdateShareFolderAlias")},
            false, true, false, true};
}

std::string CallName(const std::string &line)
{
    return line.substr(0, line.find(' '));
}

int Count(const std::vector<std::string> &calls, const std::string &name)
{
    int n = 0;
    for (const std::string &call : calls) {
        n += CallName(call) == name ? 1 : 0;
    }
    return n;
}

class PlatformCallFaultsTest : public ::testing::Test {
protected:
    void Prepare()
    {
        box_.WriteFile(kAliasFile, kOldAliasText);
        box_.WriteFile(kLockFile, "");
    }

    sandbox::Sandbox box_;
    DoubleTool tool_{box_};
};

struct Variant {
    const char *title;
    std::vector<std::string> directives;
};

TEST_F(PlatformCallFaultsTest, EachCallOfARunFailsInTurn)
{
    // The middle folder is passed over, and a failure must not change that.
    const std::string new_text =
        faults::AliasText({{"a", "/srv/a"}, {"c", "/srv/c"}});
    const std::vector<Variant> variants = {
        {"lists and records replaced by the platform", {}},
        {"lists filled and records replaced in place, a failed enumeration leaves null",
         {"enum-list keep", "record replace", "enum-fail-list null"}},
    };
    for (const Variant &variant : variants) {
        SCOPED_TRACE(variant.title);
        auto scenario = [&](const std::string &extra) {
            Scenario s;
            s.Folder("a", "/srv/a").Folder("b", "/srv/b\"").Folder("c", "/srv/c");
            for (const std::string &directive : variant.directives) {
                s.Line(directive);
            }
            if (!extra.empty()) {
                s.Line(extra);
            }
            return s;
        };

        Prepare();
        const Outcome success = tool_.Run(scenario(""));
        ASSERT_EQ(success.status, 0);
        ASSERT_EQ(success.log, std::vector<std::string>());
        ASSERT_EQ(box_.ReadFile(kAliasFile), new_text);

        std::map<std::string, int> seen;
        for (size_t i = 0; i < success.calls.size(); ++i) {
            const std::string call = CallName(success.calls[i]);
            if (kFailableCalls.count(call) == 0) {
                continue;
            }
            const int nth = ++seen[call];
            const int error_line = 100 + static_cast<int>(i);  // tells the failures apart
            SCOPED_TRACE(call + " #" + std::to_string(nth));
            const Expected expected =
                ExpectedFor(call, "[0x00E1 inj.c:" + std::to_string(error_line) + "]");

            Prepare();
            const Outcome outcome = tool_.Run(scenario(
                "fail " + call + " " + std::to_string(nth) + " 0xE1 =inj.c " +
                std::to_string(error_line)));
            EXPECT_EQ(outcome.status, expected.status);
            EXPECT_EQ(outcome.log, expected.log);
            EXPECT_EQ(box_.ReadFile(kAliasFile), expected.rebuilt ? new_text : kOldAliasText);
            EXPECT_FALSE(box_.Exists(kTempAliasFile));
            EXPECT_EQ(box_.Exists(kLockFile), expected.lock_file_left);

            // Up to the failed call the run is the one that succeeded.
            ASSERT_GT(outcome.calls.size(), i + 1);
            EXPECT_EQ(std::vector<std::string>(outcome.calls.begin(), outcome.calls.begin() + i),
                      std::vector<std::string>(success.calls.begin(), success.calls.begin() + i));
            EXPECT_EQ(CallName(outcome.calls[i]), call);
            EXPECT_NE(outcome.calls[i], success.calls[i]);  // its result says it failed
            EXPECT_EQ(outcome.calls.back(), "exit lists=0 records=0");

            const std::vector<std::string> after(outcome.calls.begin() + i + 1,
                                                 outcome.calls.end() - 1);
            if (expected.reads_error) {
                const std::vector<std::string> error_reads = {
                    "NUCLErrGet -> 0x00E1", "NUCLErrorGetFile -> =inj.c",
                    "NUCLErrorGetLine -> " + std::to_string(error_line)};
                ASSERT_GE(after.size(), error_reads.size());
                EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3), error_reads);
            }
            EXPECT_EQ(Count(outcome.calls, "NUCLExec"), expected.rebuilt ? 1 : 0);
            EXPECT_EQ(Count(outcome.calls, "NUCLFileUnlockByFile"), expected.lock_taken ? 1 : 0);
            if (call == "NUCLSzListGet" || call == "KOLVShareGet") {
                // The walk ends at the failure.
                EXPECT_EQ(Count(after, "NUCLSzListGet") + Count(after, "KOLVShareGet"), 0);
            }
            if (!expected.lock_taken) {
                EXPECT_EQ(after.size(), 3u);  // nothing but the reading of the error
            }
        }
        std::set<std::string> failed;
        for (const auto &entry : seen) {
            failed.insert(entry.first);
        }
        EXPECT_EQ(failed, kFailableCalls);
    }
}

}  // namespace
}  // namespace tool_test
