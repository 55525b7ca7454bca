// target_command.h - the command line that starts a program built for the
// target.  In a cross build the tests run under the target's emulator; a
// program they start cannot run on the host by itself either, so it runs
// through the emulator too, whose command line goes first.
#ifndef TESTS_TARGET_COMMAND_H
#define TESTS_TARGET_COMMAND_H

#include <string>
#include <vector>

namespace test_support {

#ifdef TARGET_EMULATOR
constexpr bool kUnderEmulation = true;
#else
constexpr bool kUnderEmulation = false;
#define TARGET_EMULATOR
#endif

// `argv` (the program's path, then its arguments) as the command to execve.
inline std::vector<std::string> TargetCommand(const std::vector<std::string> &argv)
{
    std::vector<std::string> command = {TARGET_EMULATOR};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// A shell script to stand in the place of the target's program `path` where
// a program of the host's starts it: it runs that program through the
// emulator with the arguments it is given and no environment.
inline std::string EmulatorWrapper(const std::string &path)
{
    std::string script = "#!/bin/sh\nexec env -i";
    for (const std::string &word : TargetCommand({path})) {
        script += " '" + word + "'";
    }
    return script + " \"$@\"\n";
}

}  // namespace test_support

#endif  // TESTS_TARGET_COMMAND_H
