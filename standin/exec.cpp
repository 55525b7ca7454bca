// exec.cpp - runs a program and waits for it.

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "kolvcore_internal.h"

extern char **environ;

namespace {

// While it lives, SIGCHLD has its default disposition if the caller had the
// kernel reap its children (SIGCHLD ignored, or SA_NOCLDWAIT); the caller's
// is put back at the end.  Any other disposition (a handler, or the default)
// is left alone: the program's status then waits for waitpid as usual.
class ChildSignalDefault {
public:
    ChildSignalDefault()
    {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        restore_ = sigaction(SIGCHLD, nullptr, &caller_) == 0 &&
                   (caller_.sa_handler == SIG_IGN || (caller_.sa_flags & SA_NOCLDWAIT) != 0) &&
                   sigaction(SIGCHLD, &dfl, nullptr) == 0;
    }
    ~ChildSignalDefault()
    {
        if (restore_) {
            sigaction(SIGCHLD, &caller_, nullptr);
        }
    }
    ChildSignalDefault(const ChildSignalDefault &) = delete;
    ChildSignalDefault &operator=(const ChildSignalDefault &) = delete;

private:
    struct sigaction caller_ = {};
    bool restore_ = false;
};

}  // namespace

int NUCLExec(const char *path, const char *a1, const char *a2, const char *a3,
             const char *a4)
{
    if (path == nullptr) {
        STANDIN_RAISE(standin::kErrInvalidArgument);
        return -1;
    }
    // argv[0] is the path, then the arguments up to the first null one.
    const char *given[] = {a1, a2, a3, a4};
    char *argv[6] = {};
    argv[0] = const_cast<char *>(path);
    for (int i = 0; i < 4 && given[i] != nullptr; ++i) {
        argv[i + 1] = const_cast<char *>(given[i]);
    }

    // A caller that ignores SIGCHLD would have the kernel reap the program at
    // its exit, and its status would be lost: the default disposition holds
    // for the length of the call.
    const ChildSignalDefault chld_default;
    pid_t pid = -1;
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) {
        STANDIN_RAISE(standin::kErrExecStart);
        return -1;
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        STANDIN_RAISE(standin::kErrExecWait);
        return -1;
    }
    if (WIFSIGNALED(status)) {
        STANDIN_RAISE(standin::kErrExecSignal);
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        STANDIN_RAISE(standin::kErrExecStatus);
        return -1;
    }
    return 0;
}
