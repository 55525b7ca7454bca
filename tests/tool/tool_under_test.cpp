/*
 * Runs the tool inside a sandbox and gathers its exit status, its syslog messages and, on the
 * double, the recorded calls into an Outcome. Both Run methods drain the log through ToolLog
 * straight after the run, so messages still untaken from before it would land in that Outcome too.
 * Expected log lines take their numbers from the tool's source, read while the test runs, so
 * moving a report site breaks no test.
 */
#include "tool_under_test.h"

#include <syslog.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "target_command.h"

namespace tool_test {
namespace {

constexpr const char kScenario[] = "/run/sandbox/scenario";
constexpr const char kCalls[] = "/run/sandbox/scenario.calls";

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty entry: "a\nb\n" gives two lines, and an empty text gives none.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

int SourceLine(const std::string &file, const std::string &needle)
{
    const std::string path = std::string(PROJECT_SOURCE) + "/" + file;
    std::ifstream source(path);
    EXPECT_TRUE(source.is_open()) << path;
    // Lines count from 1, so 0 can mean not found.
    int found = 0;
    int number = 0;
    for (std::string line; std::getline(source, line);) {
        ++number;
        if (line.find(needle) != std::string::npos) {
            // This check does not stop the scan; with several matches the last one's number is
            // returned.
            EXPECT_EQ(found, 0) << "'" << needle << "' stands on more than one line of " << file;
            found = number;
        }
    }
    EXPECT_NE(found, 0) << "'" << needle << "' is not in " << file;
    return found;
}

std::string Logged(const std::string &needle, const std::string &text)
{
    return "update_share_folder_alias.cpp:" + std::to_string(SourceLine("tool/update_share_folder_alias.cpp", needle)) + " " + text;
}

std::string PlainLine(const std::string &message)
{
    // The needle keeps both quotes of the format literal, so a longer message with the same
    // beginning does not match.
    return Logged("\"%s:%d " + message + "\"", message);
}

std::string PlatformLine(const std::string &call, const std::string &error)
{
    return Logged("LogPlatformFailure(\"" + call + "\"", "Fail to " + call + "()." + error);
}

std::vector<std::string> ToolLog(sandbox::Sandbox &box)
{
    std::vector<std::string> messages;
    for (const sandbox::LogLine &line : box.TakeLog()) {
        // The tool passes LOG_ERR alone; syslog adds LOG_USER as the default facility.
        EXPECT_EQ(line.priority, LOG_USER | LOG_ERR) << line.message;
        EXPECT_EQ(line.tag, "update_share_folder_alias") << line.message;
        messages.push_back(line.message);
    }
    return messages;
}

DoubleTool::DoubleTool(sandbox::Sandbox &box) : box_(box)
{
    tool_ = box_.InstallProgram(sandbox::Sandbox::Scratch() + "/double", TOOL_BINARY,
                                DOUBLE_LIB_DIR);
}

Outcome DoubleTool::Run(const testdouble::Scenario &scenario,
                        const std::vector<std::string> &args, const sandbox::RunOptions &options)
{
    box_.WriteFile(kScenario, scenario.Contents());
    // Emptied first, so that calls left by an earlier run in this box are not read back as this
    // run's.
    box_.WriteFile(kCalls, "");
    sandbox::RunOptions run = options;
    run.env.push_back(std::string("KOLV_TEST_DOUBLE=") + kScenario);
    std::vector<std::string> argv = {tool_};
    argv.insert(argv.end(), args.begin(), args.end());

    Outcome outcome;
    outcome.status = box_.Run(test_support::TargetCommand(argv), run);
    outcome.log = ToolLog(box_);
    outcome.calls = SplitLines(box_.ReadFile(kCalls));
    return outcome;
}

StandinTool::StandinTool(sandbox::Sandbox &box) : box_(box) {}

Outcome StandinTool::Run(const std::vector<std::string> &args, const sandbox::RunOptions &options)
{
    std::vector<std::string> argv = {TOOL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome outcome;
    outcome.status = box_.Run(test_support::TargetCommand(argv), options);
    outcome.log = ToolLog(box_);
    return outcome;
}

}  // namespace tool_test
