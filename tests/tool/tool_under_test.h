// tool_under_test.h - runs the built tool, unchanged, inside a sandbox, on
// the test double or on the stand-in platform, and says what it should have
// logged.
#ifndef TESTS_TOOL_TOOL_UNDER_TEST_H
#define TESTS_TOOL_TOOL_UNDER_TEST_H

#include <string>
#include <vector>

#include "sandbox.h"
#include "scenario.h"
#include "tool_paths.h"

namespace tool_test {

// A live alias file as an earlier run left it.
constexpr const char kOldAliasText[] = "Alias \"/old\" \"/srv/old\"\n\n";

struct Outcome {
    int status = -1;                  // exit status
    std::vector<std::string> log;     // the messages it sent to syslog
    std::vector<std::string> calls;   // the double's record of calls
};

// The number of the one line of the project's source file `file` (a path
// from the top of the tree) that holds `needle`.
int SourceLine(const std::string &file, const std::string &needle);

// The text the tool logs at the report site `needle` (a piece of its source
// unique to one line), headed by the file name and that line's number.
std::string Logged(const std::string &needle, const std::string &text);
// A plain line, "update_share_folder_alias.cpp:N " and `message`.
std::string PlainLine(const std::string &message);
// The platform-failure line of `call`, with the last error `error`
// ("[0x0102 core.c:41]").
std::string PlatformLine(const std::string &call, const std::string &error);

// The tool on the test double, in `box`.
class DoubleTool {
public:
    explicit DoubleTool(sandbox::Sandbox &box);

    // Plays `scenario` once; extra options (an address-space limit) apply.
    Outcome Run(const testdouble::Scenario &scenario, const std::vector<std::string> &args = {},
                const sandbox::RunOptions &options = sandbox::RunOptions());

private:
    sandbox::Sandbox &box_;
    std::string tool_;
};

// The tool as built, on the stand-in platform, in `box`.
class StandinTool {
public:
    explicit StandinTool(sandbox::Sandbox &box);
    // One run; the options (an environment) apply.
    Outcome Run(const std::vector<std::string> &args = {},
                const sandbox::RunOptions &options = sandbox::RunOptions());

private:
    sandbox::Sandbox &box_;
};

// Every syslog message from the tool in `box` since the last call; each line
// must come from the tool at LOG_USER|LOG_ERR.
std::vector<std::string> ToolLog(sandbox::Sandbox &box);

}  // namespace tool_test

#endif  // TESTS_TOOL_TOOL_UNDER_TEST_H
