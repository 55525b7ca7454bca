/*
 * Runs a shell script under the sandbox program and talks to it over two pipes. The constructor
 * forks and execs it, the line methods exchange text with it, and Wait collects its status. The
 * pid and both descriptors start at -1 and the methods check them, so after a failed pipe reads
 * give nothing, and WriteLine and Wait report failure.
 */
#include "sandbox_command.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "target_command.h"

namespace sandbox_test {

SandboxCommand::SandboxCommand(const std::string &script, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {KOLV_SANDBOX, "/bin/sh", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    argv = test_support::TargetCommand(argv);
    std::vector<char *> pointers;
    // The pointers lead into argv's own strings, so argv must stay unchanged until execv.
    for (std::string &arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    int to_command[2];
    int from_command[2];
    if (pipe2(to_command, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(from_command, O_CLOEXEC) != 0) {
        close(to_command[0]);
        close(to_command[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The copies that dup2 makes at 0 and 1 lose close-on-exec; the original pipe ends vanish
        // at execv.
        if (dup2(to_command[0], 0) < 0 || dup2(from_command[1], 1) < 0) {
            _exit(127);
        }
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // If the parent kept the output's write end, its reads would never meet the end of the output.
    close(to_command[0]);
    close(from_command[1]);
    input_ = to_command[1];
    output_ = from_command[0];
}

SandboxCommand::~SandboxCommand()
{
    // Killing comes first, as Wait would otherwise block on a script that is still running.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
    }
    Wait();
    CloseInput();
    if (output_ >= 0) {
        close(output_);
    }
}

// Reads one line into `line`; false at the end of the output.
bool SandboxCommand::ReadLineInto(std::string &line)
{
    line.clear();
    char c = 0;
    ssize_t n = 0;
    while (output_ >= 0 && (n = read(output_, &c, 1)) == 1 && c != '\n') {
        line += c;
    }
    // Output "a\n\nb" gives "a", "", "b", then false: a blank line leaves n at 1, and an unended
    // last line is not empty.
    return n == 1 || !line.empty();
}

std::string SandboxCommand::ReadLine()
{
    std::string line;
    ReadLineInto(line);
    return line;
}

std::vector<std::string> SandboxCommand::ReadLinesUntil(const std::string &end)
{
    std::vector<std::string> lines;
    for (std::string line; ReadLineInto(line) && line != end;) {
        lines.push_back(line);
    }
    return lines;
}

bool SandboxCommand::WriteLine(const std::string &line)
{
    const std::string text = line + "\n";
    return input_ >= 0 && write(input_, text.data(), text.size()) ==
                              static_cast<ssize_t>(text.size());
}

void SandboxCommand::CloseInput()
{
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

int SandboxCommand::Wait()
{
    if (pid_ <= 0) {
        return -1;
    }
    int status = -1;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    // With the pid forgotten, a second Wait returns -1 and the destructor cannot signal a process
    // that got the same number.
    pid_ = -1;
    return status;
}

}  // namespace sandbox_test
