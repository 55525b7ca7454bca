// NUCLExec: its results, and the arguments and environment the program gets.

#include <signal.h>
#include <stdlib.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kolvcore_internal.h"
#include "sandbox.h"
#include "target_command.h"

namespace {

class ExecTest : public ::testing::Test {
protected:
    sandbox::Sandbox box_;
};

struct ExecCase {
    const char *title;
    const char *path;
    const char *script;  // for sh -c, or null to run `path` alone
    unsigned int error;  // 0: the call succeeds
};

// Test names and failure messages show the case by its title.
void PrintTo(const ExecCase &c, std::ostream *out)
{
    *out << c.title;
}

class ExecResultTest : public ExecTest, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(ExecResultTest, SucceedsOnlyForExitStatusZero)
{
    const ExecCase &c = GetParam();
    if (test_support::kUnderEmulation && c.error == standin::kErrExecStart) {
        // posix_spawn learns of a failed exec from a child that shares its
        // memory; the emulator runs that child as a copy, so the failure
        // comes back only as the child's exit status 127.
        GTEST_SKIP() << "under the emulator posix_spawn cannot report a failed exec";
    }
    box_.WriteFile(sandbox::Sandbox::Scratch() + "/not-executable", "#!/bin/sh\nexit 0\n", 0644);
    NUCLErrorSet(0, "", 0);
    const int result = c.script != nullptr ? NUCLExec(c.path, "-c", c.script, nullptr, nullptr)
                                           : NUCLExec(c.path, nullptr, nullptr, nullptr, nullptr);
    if (c.error == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(NUCLErrGet(), 0u);
    } else {
        EXPECT_LT(result, 0);
        EXPECT_EQ(NUCLErrGet(), c.error);
        EXPECT_STREQ(NUCLErrorGetFile(), "exec.cpp");
    }
}

const ExecCase kExecCases[] = {
    {"ExitZero", "/bin/sh", "exit 0", 0},
    {"ExitOne", "/bin/sh", "exit 1", standin::kErrExecStatus},
    {"Exit255", "/bin/sh", "exit 255", standin::kErrExecStatus},
    {"Killed", "/bin/sh", "kill -KILL $$", standin::kErrExecSignal},
    {"Terminated", "/bin/sh", "kill -TERM $$; sleep 5", standin::kErrExecSignal},
    {"MissingProgram", "/nonexistent/program", nullptr, standin::kErrExecStart},
    {"NotExecutable", "/run/sandbox/not-executable", nullptr, standin::kErrExecStart},
};

INSTANTIATE_TEST_SUITE_P(Exec, ExecResultTest, ::testing::ValuesIn(kExecCases),
                         [](const ::testing::TestParamInfo<ExecCase> &info) {
                             return std::string(info.param.title);
                         });

// A script that writes its $0, each argument in brackets, and one variable of
// its environment.
TEST_F(ExecTest, ProgramGetsItsPathTheArgumentsUpToTheFirstNullAndTheEnvironment)
{
    const std::string script = sandbox::Sandbox::Scratch() + "/args.sh";
    const std::string out = sandbox::Sandbox::Scratch() + "/args.out";
    box_.WriteFile(script,
                   "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" > " + out +
                       "\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> " + out +
                       "; done\nprintf '%s\\n' \"$STANDIN_EXEC_PROBE\" >> " + out + "\n",
                   0755);
    ASSERT_EQ(setenv("STANDIN_EXEC_PROBE", "from the caller", 1), 0);
    struct Case {
        const char *a1;
        const char *a2;
        const char *a3;
        const char *a4;
        std::string arguments;  // as the script writes them
    };
    const Case cases[] = {
        {"reload", "", "", "", "4\n[reload]\n[]\n[]\n[]\n"},
        {"a", nullptr, "c", "d", "1\n[a]\n"},
        {nullptr, "b", "c", "d", "0\n"},
        {"two words", "$HOME", "*", "'q'\"", "4\n[two words]\n[$HOME]\n[*]\n['q'\"]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_EQ(NUCLExec(script.c_str(), c.a1, c.a2, c.a3, c.a4), 0);
        EXPECT_EQ(box_.ReadFile(out), script + "\n" + c.arguments + "from the caller\n");
    }
    unsetenv("STANDIN_EXEC_PROBE");
}

// A caller that has the kernel reap its children still learns how the
// program ended, and has its own disposition back afterwards.
TEST_F(ExecTest, ReportsTheStatusWhenTheKernelWouldReapTheProgram)
{
    struct Case {
        const char *script;
        unsigned int error;  // 0: the call succeeds
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", standin::kErrExecStatus},
        {"kill -KILL $$", standin::kErrExecSignal},
    };
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction no_wait = {};
    no_wait.sa_handler = SIG_DFL;
    no_wait.sa_flags = SA_NOCLDWAIT;
    struct sigaction caller = {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &caller), 0);
    for (const struct sigaction &disposition : {ignore, no_wait}) {
        SCOPED_TRACE(disposition.sa_handler == SIG_IGN ? "ignored" : "SA_NOCLDWAIT");
        ASSERT_EQ(sigaction(SIGCHLD, &disposition, nullptr), 0);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.script);
            NUCLErrorSet(0, "", 0);
            const int result = NUCLExec("/bin/sh", "-c", c.script, nullptr, nullptr);
            EXPECT_EQ(result < 0, c.error != 0);
            EXPECT_EQ(NUCLErrGet(), c.error);
            struct sigaction after = {};
            ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
            EXPECT_EQ(after.sa_handler, disposition.sa_handler);
            EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, disposition.sa_flags & SA_NOCLDWAIT);
        }
    }
    ASSERT_EQ(sigaction(SIGCHLD, &caller, nullptr), 0);
}

TEST_F(ExecTest, RejectsANullPath)
{
    EXPECT_LT(NUCLExec(nullptr, "a", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(NUCLErrGet(), standin::kErrInvalidArgument);
}

}  // namespace
