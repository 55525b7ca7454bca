// pid_namespace.cpp - private pid namespaces (see pid_namespace.h).
//
// The children that the caller forks are copies of a process that may have
// threads: until they exec or exit they make only async-signal-safe calls.

#include "pid_namespace.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace sandbox {
namespace {

[[noreturn]] void Die(const char *what)
{
    std::fprintf(stderr, "sandbox: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

void Wait(pid_t pid)
{
    while (waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
    }
}

// The errno a child sent on `channel`, or EPIPE when it sent none.
int ReceiveError(int channel)
{
    int error = 0;
    return recv(channel, &error, sizeof error, MSG_WAITALL) == sizeof error ? error : EPIPE;
}

// Sends `error` on `channel`; false when nobody is at the other end any more.
bool SendError(int channel, int error)
{
    return send(channel, &error, sizeof error, MSG_NOSIGNAL) == sizeof error;
}

// Forks the init of the namespace that the caller's children go into, which
// mounts the namespace's proc on /proc.  Returns its pid.
pid_t StartInit()
{
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        Die("socketpair");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        Die("fork the init of a pid namespace");
    }
    if (pid == 0) {
        close(channel[0]);
        struct sigaction reap = {};
        reap.sa_handler = SIG_IGN;  // the kernel reaps what ends
        int error = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || sigaction(SIGCHLD, &reap, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            error = errno;
        }
        // Nobody to tell when the caller died before the death signal was set.
        if (!SendError(channel[1], error) || error != 0) {
            _exit(1);
        }
        close(channel[1]);
        for (;;) {
            pause();
        }
    }
    close(channel[1]);
    errno = ReceiveError(channel[0]);
    close(channel[0]);
    if (errno != 0) {
        Die("start the init of a pid namespace and mount its /proc");
    }
    return pid;
}

// The whole content of the file `path` in `dir`; "" when it cannot be read.
std::string ReadAt(int dir, const std::string &path)
{
    std::string content;
    const int fd = openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

}  // namespace

void MoveIntoOwnPidNamespace()
{
    if (unshare(CLONE_NEWPID) != 0) {
        Die("unshare(CLONE_NEWPID)");
    }
    StartInit();
    const pid_t carrier = fork();
    if (carrier < 0) {
        Die("fork into the pid namespace");
    }
    if (carrier == 0) {
        return;  // the process carries on here
    }
    int status = 0;
    while (waitpid(carrier, &status, 0) < 0) {
        if (errno != EINTR) {
            Die("wait for the process");
        }
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

PidNamespace::PidNamespace()
{
    proc_ = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    saved_ = proc_ < 0 ? -1 : openat(proc_, "self/ns/pid_for_children", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0) {
        Die("open /proc/self/ns/pid_for_children");
    }
    if (unshare(CLONE_NEWPID) != 0) {
        Die("unshare(CLONE_NEWPID)");
    }
    if (fstatat(proc_, "self/ns/pid_for_children", &namespace_, 0) != 0) {
        Die("stat the new pid namespace");
    }
    init_ = StartInit();
}

PidNamespace::~PidNamespace()
{
    kill(init_, SIGKILL);
    ReapChildren();
    Wait(init_);
    if (setns(saved_, CLONE_NEWPID) != 0) {
        Die("setns back to the pid namespace");
    }
    close(saved_);
    close(proc_);
}

// The init, as it ends, kills every other process in the namespace and waits
// until all are gone; those that are the caller's children are gone only once
// the caller has waited for them.  The caller's children are listed, thread
// by thread, in /proc/self/task/*/children.
void PidNamespace::ReapChildren() const
{
    const int fd = openat(proc_, "self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *tasks = fd < 0 ? nullptr : fdopendir(fd);
    if (tasks == nullptr) {
        Die("open /proc/self/task");
    }
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        const std::string list = std::string("self/task/") + task->d_name + "/children";
        std::istringstream children(ReadAt(proc_, list));
        pid_t child = 0;
        while (children >> child) {
            struct stat st = {};
            const std::string its_namespace = std::to_string(child) + "/ns/pid";
            if (child != init_ && fstatat(proc_, its_namespace.c_str(), &st, 0) == 0 &&
                st.st_dev == namespace_.st_dev && st.st_ino == namespace_.st_ino) {
                Wait(child);
            }
        }
    }
    closedir(tasks);
}

}  // namespace sandbox
