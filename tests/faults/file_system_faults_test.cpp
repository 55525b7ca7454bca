// File systems that refuse the new alias file, with the tool as built on the
// stand-in: a full one, a read-only one, a directory in the temporary file's
// place, and a disk that cannot write the file back (every fsync fails, from
// a preloaded library).  Each run logs why, exits 255, asks for no reload and leaves
// the live file as it was.  (The same faults on the test double, with the
// calls they make, are in tests/tool.)

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "tool_under_test.h"

namespace tool_test {
namespace {

constexpr const char kReloads[] = "/run/sandbox/reloads";

enum class Refusal { kFull, kReadOnly, kTemporaryPathIsADirectory, kWriteBackFails };

struct RefusalCase {
    const char *title;
    Refusal refusal;
    std::string error_line;
};

TEST(FileSystemFaultsTest, RefusedAliasFileKeepsTheLiveFile)
{
    // About 100 KiB of alias lines, past the 64 KiB of the full file system.
    const std::vector<faults::Folder> folders = faults::NumberedFolders("share", 3000);
    const std::vector<RefusalCase> cases = {
        {"full", Refusal::kFull, PlainLine("Fail to write the temporary alias file")},
        {"read-only", Refusal::kReadOnly, PlainLine("ofstream failed")},
        {"the temporary path is a directory", Refusal::kTemporaryPathIsADirectory,
         PlainLine("ofstream failed")},
        {"fsync fails", Refusal::kWriteBackFails,
         PlainLine("Fail to write the temporary alias file")},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.title);
        sandbox::Sandbox box;
        StandinTool tool(box);
        box.WriteFile(kRegistry, faults::RegistryText(folders));
        box.WriteFile(kControlScript, faults::TracingControlScript(kReloads), 0755);
        box.MountTmpfs(kAliasDir, c.refusal == Refusal::kFull ? "size=64k" : "");
        box.WriteFile(kAliasFile, kOldAliasText);
        if (c.refusal == Refusal::kReadOnly) {
            box.RemountReadOnly(kAliasDir);
        } else if (c.refusal == Refusal::kTemporaryPathIsADirectory) {
            box.MakeDirs(kTempAliasFile);
        }

        sandbox::RunOptions options;
        if (c.refusal == Refusal::kWriteBackFails) {
            options.env = faults::Preloaded(FAILING_FSYNC);
        }

        const Outcome outcome = tool.Run({}, options);
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(outcome.log, (std::vector<std::string>{
                                   c.error_line, PlainLine("Fail to UpdateShareFolderAlias")}));
        EXPECT_EQ(box.ReadFile(kAliasFile), kOldAliasText);
        EXPECT_FALSE(box.Exists(kReloads));
        EXPECT_FALSE(box.Exists(kLockFile));
        if (c.refusal == Refusal::kTemporaryPathIsADirectory) {
            EXPECT_TRUE(box.Exists(kTempAliasFile + std::string("/.")));  // not the tool's
        } else {
            EXPECT_FALSE(box.Exists(kTempAliasFile));
        }
    }
}

}  // namespace
}  // namespace tool_test
