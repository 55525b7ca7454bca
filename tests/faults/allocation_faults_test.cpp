// Every allocation of a run can fail: the tool as built, on the stand-in
// platform, with libfailing_malloc.so preloaded to fail its N-th allocation,
// for N = 1, 2, ... until a run no longer makes N allocations.  Whatever
// fails, the run ends with 0 or 255 (never a signal), the live file is the
// old one or the whole new one, and the log says which.
//
// The test double is no target here: it dies on purpose when its own
// allocations fail, so only the real platform shows what the tool makes of a
// platform that runs out of memory.

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_variant.h"
#include "fault_support.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace tool_test {
namespace {

constexpr const char kReport[] = "/run/sandbox/failed-allocation";
constexpr const char kReloads[] = "/run/sandbox/reloads";
// No run of the tool comes near this many allocations; reaching it means the
// sweep would never end.
constexpr long kMaxAllocations = 5000;

bool Holds(const std::vector<std::string> &log, const std::string &line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

class AllocationFaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Past the list's first 1024 items, with names and paths that grow,
        // so that the list, its texts and the record all have to grow.
        const std::vector<faults::Folder> folders = faults::NumberedFolders("share", 1100);
        box_.WriteFile(kRegistry, faults::RegistryText(folders) + "bad\"name\t/srv/bad\n");
        new_text_ = faults::AliasText(folders);
        box_.WriteFile(kControlScript, faults::TracingControlScript(kReloads), 0755);
    }

    // One run whose allocation `n` fails (none for 0).
    Outcome RunFailingAt(long n)
    {
        box_.WriteFile(kAliasFile, kOldAliasText);
        unlink(kReport);
        unlink(kReloads);
        sandbox::RunOptions options;
        options.env = faults::Preloaded(FAILING_MALLOC);
        options.env.push_back("FAILING_MALLOC_AT=" + std::to_string(n));
        options.env.push_back(std::string("FAILING_MALLOC_REPORT=") + kReport);
        Outcome outcome;
        outcome.status = box_.Run(test_support::TargetCommand({TOOL_BINARY}), options);
        outcome.log = ToolLog(box_);
        return outcome;
    }

    std::string Injected() const { return box_.Exists(kReport) ? box_.ReadFile(kReport) : ""; }

    sandbox::Sandbox box_;
    std::string new_text_;
};

TEST_F(AllocationFaultsTest, EveryAllocationOfARunFailsInTurn)
{
    if (test_support::kSanitized) {
        GTEST_SKIP() << "a sanitized tool owns its allocator, so none can be preloaded into it";
    }
    {
        SCOPED_TRACE("nothing fails");
        const Outcome outcome = RunFailingAt(0);
        ASSERT_EQ(outcome.status, 0);
        ASSERT_EQ(outcome.log, std::vector<std::string>());
        ASSERT_EQ(box_.ReadFile(kAliasFile), new_text_);
        ASSERT_EQ(Injected(), "");
    }

    const std::string lock_failed = PlainLine("Fail to AcquireFileLock");
    const std::string rebuild_failed = PlainLine("Fail to UpdateShareFolderAlias");
    const std::string reload_failed = PlainLine("Fail to reload WebDAV");
    const std::string release_failed = PlainLine("Fail to ReleaseFileLock");
    int failed_runs = 0;
    long n = 1;
    for (; n < kMaxAllocations; ++n) {
        const Outcome outcome = RunFailingAt(n);
        const std::string injected = Injected();
        SCOPED_TRACE("allocation " + std::to_string(n) + ": " + injected);
        if (injected.empty()) {
            // The run made fewer than n allocations, so nothing failed.
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.log, std::vector<std::string>());
            EXPECT_EQ(box_.ReadFile(kAliasFile), new_text_);
            break;
        }
        ASSERT_TRUE(outcome.status == 0 || outcome.status == 255) << outcome.status;
        const std::string live = box_.ReadFile(kAliasFile);
        EXPECT_TRUE(live == kOldAliasText || live == new_text_) << live.size() << " bytes";
        EXPECT_FALSE(box_.Exists(kTempAliasFile));
        const int reloads = faults::CountLines(kReloads);

        if (outcome.status == 0) {
            // Rebuilt and reloaded; only giving the lock back may have failed.
            EXPECT_EQ(live, new_text_);
            EXPECT_EQ(reloads, 1);
            EXPECT_TRUE(outcome.log.empty() || outcome.log.back() == release_failed);
            continue;
        }
        ++failed_runs;
        ASSERT_FALSE(outcome.log.empty()) << "a failed run logs why";
        if (Holds(outcome.log, lock_failed)) {
            EXPECT_EQ(outcome.log.back(), lock_failed);
            EXPECT_EQ(live, kOldAliasText);
            EXPECT_EQ(reloads, 0);
        } else if (Holds(outcome.log, rebuild_failed)) {
            EXPECT_EQ(live, kOldAliasText);
            EXPECT_EQ(reloads, 0);
        } else {
            EXPECT_TRUE(Holds(outcome.log, reload_failed)) << outcome.log.back();
            EXPECT_EQ(live, new_text_);
        }
    }
    EXPECT_LT(n, kMaxAllocations);
    EXPECT_GT(failed_runs, 0);  // the failures did reach the tool
    std::printf("%ld allocations in a run, %d of whose failures failed the run\n", n - 1,
                failed_runs);
}

}  // namespace
}  // namespace tool_test
