// The tool as built, on the stand-in platform: a whole run from the registry
// to the reload, and the failures that the real platform gives.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "target_command.h"
#include "tool_under_test.h"

namespace tool_test {
namespace {

constexpr const char kReloads[] = "/run/sandbox/reloads";

// A control script that notes its arguments and exits with `status`.
std::string ControlScript(int status)
{
    return "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> " + std::string(kReloads) +
           "\necho >> " + kReloads + "\nexit " + std::to_string(status) + "\n";
}

class StandinRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box_.WriteFile(kAliasFile, kOldAliasText);
        box_.WriteFile(kControlScript, ControlScript(0), 0755);
    }

    std::string Reloads() const { return box_.Exists(kReloads) ? box_.ReadFile(kReloads) : ""; }

    sandbox::Sandbox box_;
    StandinTool tool_{box_};
};

TEST_F(StandinRunTest, RebuildsFromTheRegistryAndReloadsOnce)
{
    box_.WriteFile(kRegistry,
                   "Documents\t/srv/Documents\n"
                   "bad\"name\t/srv/bad\n"
                   "Fotos 2026\t/srv/Fotos 2026\n"
                   "Music\t/srv/Music");
    const Outcome outcome = tool_.Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.log, std::vector<std::string>());
    EXPECT_EQ(box_.ReadFile(kAliasFile),
              "Alias \"/Documents\" \"/srv/Documents\"\n"
              "Alias \"/Fotos 2026\" \"/srv/Fotos 2026\"\n"
              "Alias \"/Music\" \"/srv/Music\"\n\n");
    EXPECT_EQ(Reloads(), "4|reload||||\n");
    EXPECT_FALSE(box_.Exists(kTempAliasFile));
    EXPECT_FALSE(box_.Exists(kLockFile));
    EXPECT_TRUE(box_.Exists(kLockDir));  // made by the lock, gone after a reboot
}

// The tool makes its own file 0644 but leaves the control script the umask
// it was given.
TEST_F(StandinRunTest, ControlScriptGetsTheCallersUmask)
{
    box_.WriteFile(kRegistry, "Documents\t/srv/Documents\n");
    box_.WriteFile(kControlScript, "#!/bin/sh\numask > " + std::string(kReloads) + "\n", 0755);
    for (const mode_t mask : {0000, 0077}) {
        SCOPED_TRACE(mask);
        const mode_t saved = umask(mask);
        const Outcome outcome = tool_.Run();
        umask(saved);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(Reloads(), mask == 0 ? "0000\n" : "0077\n");
    }
}

// A parent that ignores SIGCHLD (the tool inherits that) does not turn a
// successful reload into a failed run.
TEST_F(StandinRunTest, ReloadSucceedsWhenTheCallerIgnoresChildSignals)
{
    box_.WriteFile(kRegistry, "Documents\t/srv/Documents\n");
    // bash, whose trap '' does ignore SIGCHLD for what it runs (dash's does not).
    std::vector<std::string> argv = {"/bin/bash", "-c", "trap '' CHLD; exec \"$@\"", "bash"};
    for (const std::string &arg : test_support::TargetCommand({TOOL_BINARY})) {
        argv.push_back(arg);
    }
    EXPECT_EQ(box_.Run(argv), 0);
    EXPECT_EQ(ToolLog(box_), std::vector<std::string>());
    EXPECT_EQ(Reloads(), "4|reload||||\n");
}

TEST_F(StandinRunTest, EmptyRegistryGivesTheOneByteFile)
{
    box_.WriteFile(kRegistry, "");
    const Outcome outcome = tool_.Run();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(box_.ReadFile(kAliasFile), "\n");
    EXPECT_EQ(Reloads(), "4|reload||||\n");
}

// A reload that fails, however it fails, is reported and the lock is given
// back; the new file is in place by then.
TEST_F(StandinRunTest, FailedReloadIsReported)
{
    struct Case {
        const char *title;
        const char *script;  // nullptr: no control script at all
    };
    const std::string exits_3 = ControlScript(3);
    const std::string killed = "#!/bin/sh\nkill -9 $$\n";
    const std::vector<Case> cases = {
        {"exit status 3", exits_3.c_str()},
        {"killed by a signal", killed.c_str()},
        {"missing", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        box_.WriteFile(kRegistry, "Documents\t/srv/Documents\n");
        box_.WriteFile(kAliasFile, kOldAliasText);
        if (c.script != nullptr) {
            box_.WriteFile(kControlScript, c.script, 0755);
        } else {
            unlink(kControlScript);
        }
        const Outcome outcome = tool_.Run();
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(outcome.log, std::vector<std::string>{PlainLine("Fail to reload WebDAV")});
        EXPECT_EQ(box_.ReadFile(kAliasFile), "Alias \"/Documents\" \"/srv/Documents\"\n\n");
        EXPECT_FALSE(box_.Exists(kLockFile));
    }
}

// A registry the platform cannot read never becomes an empty alias file.
TEST_F(StandinRunTest, UnreadableRegistryKeepsTheLiveFile)
{
    struct Case {
        const char *registry;  // nullptr: none at all
        const char *code;
        const char *raised_by;  // where the stand-in raises the error
    };
    const char *const kNoTab = "            STANDIN_RAISE(kErrRegistryFormat)";  // in the line loop
    const std::vector<Case> cases = {
        {nullptr, "0x0401", "STANDIN_RAISE(kErrRegistryMissing)"},
        {"docs\t/srv/docs\n\n", "0x0403", kNoTab},
        {"no tab\n", "0x0403", kNoTab},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.registry == nullptr ? "missing" : c.registry);
        if (c.registry != nullptr) {
            box_.WriteFile(kRegistry, c.registry);
        } else {
            unlink(kRegistry);
        }
        const Outcome outcome = tool_.Run();
        EXPECT_EQ(outcome.status, 255);
        const std::string error =
            std::string("[") + c.code + " share_registry.cpp:" +
            std::to_string(SourceLine("standin/share_registry.cpp", c.raised_by)) + "]";
        EXPECT_EQ(outcome.log, (std::vector<std::string>{PlatformLine("KOLVShareEnum", error),
                                                         PlainLine("Fail to UpdateShareFolderAlias")}));
        EXPECT_EQ(box_.ReadFile(kAliasFile), kOldAliasText);
        EXPECT_FALSE(box_.Exists(kTempAliasFile));
        EXPECT_EQ(Reloads(), "");
    }
}

}  // namespace
}  // namespace tool_test
