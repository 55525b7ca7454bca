// The package's control script against the real web server: what each
// action does, says and exits with.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"
#include "tool_under_test.h"

namespace e2e {
namespace {

class ControlScriptTest : public PackageServerTest {
protected:
    // Runs the script and checks its exit status and, on success, that it
    // said nothing; on failure that it said why.
    void Expect(const std::vector<std::string> &args, bool succeeds)
    {
        SCOPED_TRACE(args.empty() ? "(no action)" : args.front());
        const int status = server_->Control(args);
        if (succeeds) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(server_->ControlOutput(), "");
        } else {
            EXPECT_NE(status, 0);
            EXPECT_NE(server_->ControlOutput().find("kolvlintavo_httpd_control.sh: "),
                      std::string::npos)
                << server_->ControlOutput();
        }
    }
};

TEST_F(ControlScriptTest, ActionsOnARunningAndAStoppedServer)
{
    Expect({"status"}, false);
    Expect({"reload"}, false);
    Expect({"stop"}, true);  // nothing to stop
    Expect({"start"}, true);
    Expect({"status"}, true);
    Expect({"start"}, true);  // already running
    Expect({"reload"}, true);
    Expect({"reload", "", "", ""}, true);
    Expect({"stop"}, true);
    Expect({"status"}, false);
    Expect({"bogus"}, false);
    Expect({}, false);
}

// The server starts on an alias file that is empty or a single line feed,
// and on none at all (the script makes an empty one).
TEST_F(ControlScriptTest, StartsOnAnEmptyAliasFile)
{
    for (const char *alias_text : std::vector<const char *>{"", "\n", nullptr}) {
        SCOPED_TRACE(alias_text == nullptr ? "none" : alias_text);
        if (alias_text != nullptr) {
            box_->WriteFile(tool_test::kAliasFile, alias_text);
        } else {
            unlink(tool_test::kAliasFile);
        }
        Expect({"start"}, true);
        EXPECT_EQ(server_->Request("GET", "/").status, 404);
        Expect({"stop"}, true);
    }
}

// A configuration that fails its test is never loaded: the reload fails and
// the server goes on with the configuration it has.
TEST_F(ControlScriptTest, ReloadTestsTheConfigurationFirst)
{
    box_->WriteFile("/run/sandbox/shares/docs/file", "docs\n");
    box_->WriteFile(tool_test::kAliasFile, "Alias \"/docs\" \"/run/sandbox/shares/docs\"\n\n");
    Expect({"start"}, true);
    box_->WriteFile(tool_test::kAliasFile, "Alias \"/docs\"\n\n");  // one argument short
    Expect({"reload"}, false);
    Expect({"status"}, true);
    EXPECT_EQ(server_->Request("GET", "/docs/file").body, "docs\n");
}

// Once a reload has returned, the server answers with the new configuration.
TEST_F(ControlScriptTest, ReloadReturnsOnceTheNewConfigurationServes)
{
    box_->WriteFile(tool_test::kAliasFile, "\n");
    Expect({"start"}, true);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "r" + std::to_string(round);
        box_->WriteFile("/run/sandbox/shares/" + name + "/file", name);
        box_->WriteFile(tool_test::kAliasFile,
                        "Alias \"/" + name + "\" \"/run/sandbox/shares/" + name + "\"\n\n");
        Expect({"reload"}, true);
        EXPECT_EQ(server_->Request("GET", "/" + name + "/file").body, name);
    }
}

}  // namespace
}  // namespace e2e
