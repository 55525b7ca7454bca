// exec.cpp - runs a program and waits for it.

#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "kolvcore_internal.h"

extern char **environ;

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
