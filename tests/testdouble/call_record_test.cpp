// The double as a program sees it: a probe linked against it makes calls
// on a scenario, and the record of calls says what it got.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scenario.h"
#include "target_command.h"

namespace testdouble {
namespace {

struct ProbeRun {
    int status = -1;  // exit status, or 128 plus the signal
    std::vector<std::string> calls;
    std::string errors;  // what it wrote to stderr
};

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CallRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "testdouble_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        for (const char *name : {"/scenario", "/scenario.calls", "/stderr"}) {
            unlink((dir_ + name).c_str());
        }
        rmdir(dir_.c_str());
    }

    // Runs the probe in `mode` on `scenario`; with `env` false, without
    // KOLV_TEST_DOUBLE.
    ProbeRun Run(const std::string &mode, const std::optional<std::string> &scenario,
                 bool env = true)
    {
        const std::string scenario_path = dir_ + "/scenario";
        const std::string calls_path = scenario_path + ".calls";
        const std::string errors_path = dir_ + "/stderr";
        unlink(scenario_path.c_str());
        unlink(calls_path.c_str());
        if (scenario) {
            std::ofstream(scenario_path) << *scenario;
        }
        const pid_t child = fork();
        if (child == 0) {
            const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(errors, 2);
            if (mode == "leak") {
                // The leak is the point of this run, not a fault of the probe.
                setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            }
            if (env) {
                setenv("KOLV_TEST_DOUBLE", scenario_path.c_str(), 1);
            } else {
                unsetenv("KOLV_TEST_DOUBLE");
            }
            const std::vector<std::string> command = test_support::TargetCommand({PROBE, mode});
            std::vector<char *> argv;
            for (const std::string &word : command) {
                argv.push_back(const_cast<char *>(word.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ProbeRun run;
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::istringstream calls(ReadAll(calls_path));
        for (std::string line; std::getline(calls, line);) {
            run.calls.push_back(line);
        }
        run.errors = ReadAll(errors_path);
        return run;
    }

    std::string dir_;
};

// Expected lines; one ending in '*' stands for any line that starts with
// the text before it.
void ExpectCalls(const std::vector<std::string> &calls, const std::vector<std::string> &expected)
{
    ASSERT_EQ(calls.size(), expected.size()) << ::testing::PrintToString(calls);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string &want = expected[i];
        if (!want.empty() && want.back() == '*') {
            EXPECT_EQ(calls[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << calls[i];
        } else {
            EXPECT_EQ(calls[i], want);
        }
    }
}

const char kLock[] = "NUCLFileLockTimeByFile =/run/lock/probe 1 30 -1 -> 1 7";
const char kExec[] = "NUCLExec =/bin/control =reload = null null -> 0";
const char kUnlock[] = "NUCLFileUnlockByFile 7 -> 1";

TEST_F(CallRecordTest, EachScenarioGivesItsRecordOfCalls)
{
    struct Case {
        const char *title;
        std::string scenario;
        const char *mode;
        std::vector<std::string> calls;
    };
    const std::string two = Scenario()
                                .Folder("docs", "/srv/docs")
                                .Folder("odd item", std::nullopt, std::nullopt)
                                .Contents();
    const std::vector<Case> cases = {
        {"a walk on the defaults", two, "walk",
         {kLock, "NUCLSzListAlloc 4 -> L1", "KOLVShareEnum L1 0x0A07 -> 0 L2",
          "NUCLSzListGet L2 0 -> =docs", "KOLVShareGet =docs null -> 0 R1",
          "NUCLSzListGet L2 1 -> =odd%20item", "KOLVShareGet =odd%20item R1 -> 0 R1", kExec,
          "NUCLSzListFree L2", "KOLVShareFree R1", kUnlock, "exit lists=0 records=0"}},
        {"a kept list, replaced records and a count below the items",
         two + "enum-list keep\nrecord replace\ncount 1\nenum 3\n", "walk",
         {kLock, "NUCLSzListAlloc 4 -> L1", "KOLVShareEnum L1 0x0A07 -> 3 L1",
          "NUCLSzListGet L1 0 -> =docs", "KOLVShareGet =docs null -> 0 R1", kExec,
          "NUCLSzListFree L1", "KOLVShareFree R1", kUnlock, "exit lists=0 records=0"}},
        {"a count past the items: the list holds only its own",
         two + "count 3\nrecord replace\n", "walk",
         {kLock, "NUCLSzListAlloc 4 -> L1", "KOLVShareEnum L1 0x0A07 -> 0 L2",
          "NUCLSzListGet L2 0 -> =docs", "KOLVShareGet =docs null -> 0 R1",
          "NUCLSzListGet L2 1 -> =odd%20item", "KOLVShareGet =odd%20item R1 -> 0 R2",
          "NUCLSzListGet L2 2 -> null", "NUCLErrGet -> 0x0016",
          "NUCLErrorGetFile -> =testdouble", "NUCLErrorGetLine -> *", kExec,
          "NUCLSzListFree L2", "KOLVShareFree R2", kUnlock, "exit lists=0 records=0"}},
        {"a failed lookup leaves the holder; the readers give its error",
         two + "fail KOLVShareGet 2 0xE1 =sdk.c 7\n", "walk",
         {kLock, "NUCLSzListAlloc 4 -> L1", "KOLVShareEnum L1 0x0A07 -> 0 L2",
          "NUCLSzListGet L2 0 -> =docs", "KOLVShareGet =docs null -> 0 R1",
          "NUCLSzListGet L2 1 -> =odd%20item", "KOLVShareGet =odd%20item R1 -> -1 R1",
          "NUCLErrGet -> 0x00E1", "NUCLErrorGetFile -> =sdk.c", "NUCLErrorGetLine -> 7", kExec,
          "NUCLSzListFree L2", "KOLVShareFree R1", kUnlock, "exit lists=0 records=0"}},
        {"a failed enumeration that releases the list",
         two + "fail KOLVShareEnum 1 0x2 =e%20f 0\nenum-fail-list null\n", "walk",
         {kLock, "NUCLSzListAlloc 4 -> L1", "KOLVShareEnum L1 0x0A07 -> -1 null",
          "NUCLErrGet -> 0x0002", "NUCLErrorGetFile -> =e%20f", "NUCLErrorGetLine -> 0",
          "NUCLSzListFree null", "KOLVShareFree null", kUnlock, "exit lists=0 records=0"}},
        {"bulk folders stand where their line does",
         Scenario().Folder("a", "/a").Line("bulk 2 3").Folder("z", "/z").Contents(), "leak",
         {kLock, "NUCLSzListAlloc 4 -> L1", "KOLVShareEnum L1 0x0A07 -> 0 L2",
          "NUCLSzListGet L2 0 -> =a", "KOLVShareGet =a null -> 0 R1",
          "NUCLSzListGet L2 1 -> =bulk0", "KOLVShareGet =bulk0 R1 -> 0 R1",
          "NUCLSzListGet L2 2 -> =bulk1", "KOLVShareGet =bulk1 R1 -> 0 R1",
          "NUCLSzListGet L2 3 -> =z", "KOLVShareGet =z R1 -> 0 R1", kExec, kUnlock,
          "exit lists=1 records=1"}},
        {"a lock result without a failure keeps the scenario's last error",
         "lock 0 5\nerror 0xBEEF =earlier.c 12\n", "walk",
         {"NUCLFileLockTimeByFile =/run/lock/probe 1 30 -1 -> 0 5", "NUCLErrGet -> 0xBEEF",
          "NUCLErrorGetFile -> =earlier.c", "NUCLErrorGetLine -> 12",
          "exit lists=0 records=0"}},
        {"a failed lock leaves the descriptor",
         "fail NUCLFileLockTimeByFile 1 0x0102 =core.c 41\n", "walk",
         {"NUCLFileLockTimeByFile =/run/lock/probe 1 30 -1 -> 0 -1", "NUCLErrGet -> 0x0102",
          "NUCLErrorGetFile -> =core.c", "NUCLErrorGetLine -> 41", "exit lists=0 records=0"}},
        {"failed list, reload and unlock",
         "fail NUCLSzListAlloc 1 1 =a 1\nfail NUCLFileUnlockByFile 1 3 =c 3\n", "walk",
         {kLock, "NUCLSzListAlloc 4 -> null", "NUCLErrGet -> 0x0001", "NUCLErrorGetFile -> =a",
          "NUCLErrorGetLine -> 1", "NUCLSzListFree null", "KOLVShareFree null",
          "NUCLFileUnlockByFile 7 -> 0", "NUCLErrGet -> 0x0003", "NUCLErrorGetFile -> =c",
          "NUCLErrorGetLine -> 3", "exit lists=0 records=0"}},
        {"pointers the double did not make or has released", "folder =a =a =/a\n", "misuse",
         {"NUCLSzListAlloc 0 -> L1", "NUCLSzListFree L1", "NUCLSzListFree ?",
          "NUCLSzListGet ? 0 -> null", "KOLVShareEnum ? 0x0001 -> -1 ?",
          "KOLVShareGet =a ? -> -1 ?", "KOLVShareGet =nowhere null -> -1 null",
          "NUCLErrGet -> 0x0404", "NUCLErrorGetFile -> =testdouble", "NUCLErrorGetLine -> *",
          "KOLVShareFree null", "KOLVShareFree ?", "exit lists=0 records=0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const ProbeRun run = Run(c.mode, c.scenario);
        EXPECT_EQ(run.status, 0) << run.errors;
        ExpectCalls(run.calls, c.calls);
    }
}

TEST_F(CallRecordTest, WithoutAScenarioTheProcessStopsAtOnce)
{
    struct Case {
        const char *title;
        std::optional<std::string> scenario;
        bool env;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no KOLV_TEST_DOUBLE", "", false,
         "testdouble: KOLV_TEST_DOUBLE is not set to a scenario file\n"},
        {"no scenario file", std::nullopt, true, "testdouble: cannot open the scenario "},
        {"a bad scenario", "folder =a =a =/a\nlock 1\n", true,
         "testdouble: bad scenario: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const ProbeRun run = Run("walk", c.scenario, c.env);
        EXPECT_EQ(run.status, 128 + SIGABRT);
        EXPECT_EQ(run.errors.rfind(c.error, 0), 0u) << run.errors;
        EXPECT_TRUE(run.calls.empty());
    }
    const ProbeRun bad = Run("walk", std::string("folder =a =a =/a\nlock 1\n"));
    EXPECT_NE(bad.errors.find("/scenario: line 2: too few fields"), std::string::npos)
        << bad.errors;
}

}  // namespace
}  // namespace testdouble
