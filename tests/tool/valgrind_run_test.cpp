// The tool as built, on the stand-in, under valgrind: a run makes no memory
// error and leaks nothing, over a few folders and over 10,000, where the
// list, the record and the registry have had to grow.

#include <string>

#include <gtest/gtest.h>

#include "build_variant.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace tool_test {
namespace {

constexpr const char kValgrindLog[] = "/run/sandbox/valgrind.log";
TEST(ValgrindRunTest, RunsMakeNoMemoryErrorAndLeakNothing)
{
    if (test_support::kUnderEmulation) {
        GTEST_SKIP() << "valgrind cannot check the target code that the emulator runs";
    }
    if (test_support::kSanitized) {
        GTEST_SKIP() << "valgrind cannot run a program built with the sanitizers";
    }
    if (std::string(VALGRIND_COMMAND).empty()) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    for (const int folders : {3, 10000}) {
        SCOPED_TRACE(folders);
        sandbox::Sandbox box;
        std::string registry;
        std::string expected;
        for (int i = 0; i < folders; ++i) {
            const std::string name = "share-" + std::to_string(i);
            registry += name + "\t/volume1/" + name + "\n";
            expected += "Alias \"/" + name + "\" \"/volume1/" + name + "\"\n";
        }
        box.WriteFile(kRegistry, registry);
        box.WriteFile(kControlScript, "#!/bin/sh\nexit 0\n", 0755);
        box.WriteFile(kAliasFile, kOldAliasText);

        const int status = box.Run(
            {VALGRIND_COMMAND, "--quiet", "--error-exitcode=99", "--leak-check=full",
             "--show-leak-kinds=definite,indirect,possible",
             "--errors-for-leak-kinds=definite,indirect,possible",
             std::string("--log-file=") + kValgrindLog, TOOL_BINARY});
        EXPECT_EQ(status, 0) << box.ReadFile(kValgrindLog);
        EXPECT_EQ(box.ReadFile(kValgrindLog), "");
        EXPECT_EQ(ToolLog(box), std::vector<std::string>());
        EXPECT_EQ(box.ReadFile(kAliasFile), expected + "\n");
    }
}

}  // namespace
}  // namespace tool_test
