// Fifty runs started at once on the stand-in: all succeed, one after the
// other under the run lock, so no two control-script runs overlap, and the
// live file is in the end exactly the one the registry gives.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace tool_test {
namespace {

constexpr int kRuns = 50;
constexpr const char kBusy[] = "/run/sandbox/reload-busy";
constexpr const char kOverlaps[] = "/run/sandbox/overlaps";
constexpr const char kReloads[] = "/run/sandbox/reloads";

// mkdir is an atomic test-and-set: a script that finds the marker taken runs
// alongside another, notes it and fails.  The short nap widens the window in
// which an overlap would show; fifty naps stay far inside the lock's wait
// limit.
std::string ExclusiveControlScript()
{
    return std::string("#!/bin/sh\n") +
           "if ! mkdir " + kBusy + " 2>/dev/null; then echo overlap >> " + kOverlaps +
           "; exit 3; fi\n" +
           "echo \"$@\" >> " + kReloads + "\n" +
           "sleep 0.02\n" +
           "rmdir " + kBusy + "\n";
}

class LoadTest : public ::testing::Test {
protected:
    sandbox::Sandbox box_;
};

TEST_F(LoadTest, FiftyRunsAtOnceTakeTurns)
{
    const std::vector<faults::Folder> folders = faults::NumberedFolders("share", 300);
    box_.WriteFile(kRegistry, faults::RegistryText(folders));
    box_.WriteFile(kAliasFile, kOldAliasText);
    box_.WriteFile(kControlScript, ExclusiveControlScript(), 0755);

    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    std::vector<pid_t> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(
            faults::Start(test_support::TargetCommand({TOOL_BINARY}), {}, gate[0], gate[1]));
        ASSERT_GT(runs.back(), 0);
    }
    close(gate[0]);
    close(gate[1]);  // lets them all go

    std::vector<std::string> log;
    EXPECT_EQ(faults::WaitForAll(box_, runs, &log), std::vector<int>(kRuns, 0));
    EXPECT_FALSE(box_.Exists(kOverlaps)) << box_.ReadFile(kOverlaps);
    std::string reloads;
    for (int i = 0; i < kRuns; ++i) {
        reloads += "reload   \n";  // "reload" and three empty arguments
    }
    EXPECT_EQ(box_.ReadFile(kReloads), reloads);
    EXPECT_EQ(log, std::vector<std::string>());
    EXPECT_EQ(box_.ReadFile(kAliasFile), faults::AliasText(folders));
    EXPECT_FALSE(box_.Exists(kTempAliasFile));
    // Each run removes the lock file after giving the lock back, and the
    // last to give it back came after every run had made it.
    EXPECT_FALSE(box_.Exists(kLockFile));
}

}  // namespace
}  // namespace tool_test
