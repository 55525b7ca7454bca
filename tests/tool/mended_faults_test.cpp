// A rebuild that runs out of disk or memory, on the test double: it fails
// like any other, never replaces the live file with a part of the new one
// and never asks for a reload.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "target_command.h"
#include "build_variant.h"
#include "tool_under_test.h"

namespace tool_test {
namespace {

using testdouble::Scenario;

constexpr int kBulkFolders = 70000;
constexpr int kBulkPathLength = 3800;
const std::string kBulkText =
    "bulk " + std::to_string(kBulkFolders) + " " + std::to_string(kBulkPathLength);

class MendedFaultsTest : public ::testing::Test {
protected:
    void ExpectCleanFailure(const Outcome &outcome, const std::string &error_line)
    {
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(outcome.log,
                  (std::vector<std::string>{error_line, PlainLine("Fail to UpdateShareFolderAlias")}));
        EXPECT_EQ(box_.ReadFile(kAliasFile), kOldAliasText);
        EXPECT_FALSE(box_.Exists(kTempAliasFile));
        EXPECT_FALSE(box_.Exists(kLockFile));
        ASSERT_GE(outcome.calls.size(), 2u);
        EXPECT_EQ(outcome.calls.end()[-2], "NUCLFileUnlockByFile 7 -> 1");
        EXPECT_EQ(outcome.calls.back(), "exit lists=0 records=0");
        for (const std::string &call : outcome.calls) {
            EXPECT_EQ(call.rfind("NUCLExec", 0), std::string::npos) << call;
        }
    }

    sandbox::Sandbox box_;
    DoubleTool tool_{box_};
};

// 200 lines of about 1 KiB each do not fit on a 64 KiB file system: the
// write of the text fails.  50 lines of 1209-byte paths make 61,440 bytes,
// the 15 pages that the old file leaves free: the text is written, and the
// line feed after it fails only at the flush.
TEST_F(MendedFaultsTest, FullFileSystemKeepsTheLiveFile)
{
    box_.MountTmpfs(kAliasDir, "size=64k");
    for (const char *bulk : {"bulk 200 1000", "bulk 50 1209"}) {
        SCOPED_TRACE(bulk);
        box_.WriteFile(kAliasFile, kOldAliasText);
        box_.WriteFile(kLockFile, "");
        const Outcome outcome = tool_.Run(Scenario().Line(bulk));
        ExpectCleanFailure(outcome, PlainLine("Fail to write the temporary alias file"));
    }
}

// The text of 70,000 folders of paths of 3800 bytes, about 260 MiB, cannot be
// built within 128 MiB of address space.
TEST_F(MendedFaultsTest, MemoryExhaustionIsAnOrdinaryFailure)
{
    if (test_support::kUnderEmulation) {
        // The emulator maps the whole 32-bit address space of the target at
        // its start, so a limit on its address space does not bound what the
        // tool allocates, and one small enough to would stop the emulator.
        GTEST_SKIP() << "an address-space limit cannot bound a program under the emulator";
    }
    if (test_support::kSanitized) {
        GTEST_SKIP() << "the sanitizers' runtime needs more address space than any useful limit";
    }
    box_.WriteFile(kAliasFile, kOldAliasText);
    box_.WriteFile(kLockFile, "");
    sandbox::RunOptions options;
    options.address_space_limit = 128ul << 20;
    const Outcome outcome = tool_.Run(Scenario().Line(kBulkText), {}, options);
    ExpectCleanFailure(outcome, PlainLine("Out of memory for the alias text"));
}

// The same text fits once the limit is lifted, so it was the limit that
// failed the run above.
TEST_F(MendedFaultsTest, TheSameRunSucceedsWithoutTheLimits)
{
    box_.WriteFile(kAliasFile, kOldAliasText);
    const Outcome outcome = tool_.Run(Scenario().Line(kBulkText));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.log, std::vector<std::string>());
    const std::string alias_text = box_.ReadFile(kAliasFile);
    const std::string path = "/" + std::string(kBulkPathLength, 'x');
    size_t at = 0;
    for (int i = 0; i < kBulkFolders; ++i) {
        const std::string line = "Alias \"/bulk" + std::to_string(i) + "\" \"" + path + "\"\n";
        ASSERT_EQ(alias_text.compare(at, line.size(), line), 0) << "line " << i;
        at += line.size();
    }
    EXPECT_EQ(alias_text.substr(at), "\n");
}

}  // namespace
}  // namespace tool_test
