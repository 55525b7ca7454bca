// sandbox_command.h - the command kolv_sandbox, started by a test on a shell
// script, with pipes to the script's standard input and from its standard
// output.
//
// Life cycle
// ----------
//   SandboxCommand command(script);     kolv_sandbox /bin/sh -c SCRIPT ARG...
//   std::string line = command.ReadLine();
//   command.WriteLine("go");            the script reads a line
//   command.CloseInput();               the script reads the end of its input
//   int status = command.Wait();        as waitpid(2) gives it
//   }                                   killed and waited for, if not yet
//
// The command starts outside any sandbox: a test that is not root has made
// (and ended) its first sandbox before, so that the command is its child
// and stays so (see sandbox.h).  A sandbox that the test makes while the
// command runs holds the write end of the script's input too (its init keeps
// the caller's descriptors): the script sees the end of its input only once
// that sandbox has ended, a line at once.
#ifndef TESTS_SANDBOX_SANDBOX_COMMAND_H
#define TESTS_SANDBOX_SANDBOX_COMMAND_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace sandbox_test {

class SandboxCommand {
public:
    // Starts kolv_sandbox on `script`; `args` become $0, $1 and so on.
    explicit SandboxCommand(const std::string &script, const std::vector<std::string> &args = {});
    ~SandboxCommand();
    SandboxCommand(const SandboxCommand &) = delete;
    SandboxCommand &operator=(const SandboxCommand &) = delete;

    // The pid of kolv_sandbox (or of the emulator that runs it); -1 when it
    // could not be started.
    pid_t pid() const { return pid_; }
    // The script's next line of output, without its line feed; "" at the
    // end of the output.
    std::string ReadLine();
    // The script's next lines up to one that is `end` (not included) or up
    // to the end of the output.
    std::vector<std::string> ReadLinesUntil(const std::string &end);
    // Writes `line` and a line feed to the script's input; false on error.
    bool WriteLine(const std::string &line);
    void CloseInput();
    // Waits for the command; its status as waitpid(2) gives it, -1 on error.
    int Wait();

private:
    bool ReadLineInto(std::string &line);

    pid_t pid_ = -1;
    int input_ = -1;   // the script's standard input
    int output_ = -1;  // its standard output
};

}  // namespace sandbox_test

#endif  // TESTS_SANDBOX_SANDBOX_COMMAND_H
