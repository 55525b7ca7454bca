// kolvlintavo_log_keeper.cpp - keeps a piped log's program reading after the
// web server lets it go.
//   kolvlintavo_log_keeper PROGRAM [ARGUMENT...]
// The server starts each log's program anew with each configuration and ends
// the old one (SIGTERM), while processes of the old configuration still
// finish the requests they serve and log them into the old pipe.  So this
// program runs PROGRAM as its child, on the same standard input, and ends at
// once when told to, leaving the child to read until the last of those
// processes has closed the pipe.  When the child ends first, this program
// exits with its status, and the server starts the log's program again.

#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: kolvlintavo_log_keeper PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    // Both signals wait, blocked, until this program asks for them.
    sigset_t signals;
    sigset_t before;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    sigprocmask(SIG_BLOCK, &signals, &before);
    const pid_t child = fork();
    if (child < 0) {
        perror("kolvlintavo_log_keeper: cannot fork");
        return 1;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execv(argv[1], argv + 1);
        perror("kolvlintavo_log_keeper: cannot run the log's program");
        _exit(127);
    }
    // The child alone reads the pipe, so that it sees its end.
    close(STDIN_FILENO);
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0 || signal == SIGTERM) {
            return 0;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
    }
}
