// kolv_sandbox: runs a command inside a private sandbox (see sandbox.h) and
// prints every syslog line sent there, as it arrives, on standard error, and
// at the end how many there were.
//
//   kolv_sandbox COMMAND [ARGUMENT...]
//
// The command gets the caller's environment.  The exit status is the
// command's, or 128 plus the signal that ended it.  Once the command has
// ended, whatever it left running in the sandbox (a daemon, say) is ended
// too, as it is when kolv_sandbox itself is killed.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sandbox.h"

namespace {

// Prints the lines received since the last call; returns how many.
int PrintLog(sandbox::Sandbox &box)
{
    int printed = 0;
    for (const sandbox::LogLine &line : box.TakeLog()) {
        std::fprintf(stderr, "syslog <%d> %s: %s\n", line.priority, line.tag.c_str(),
                     line.message.c_str());
        ++printed;
    }
    return printed;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    sandbox::Sandbox box;
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "kolv_sandbox: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    int lines = 0;
    for (;;) {
        pollfd log = {box.LogSocket(), POLLIN, 0};
        poll(&log, 1, 100);
        lines += PrintLog(box);
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
    }
    lines += PrintLog(box);
    std::fprintf(stderr, "kolv_sandbox: %d syslog line%s received\n", lines, lines == 1 ? "" : "s");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
