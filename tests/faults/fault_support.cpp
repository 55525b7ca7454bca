/*
 * Builds matching registry and alias texts from one folder list, and starts and reaps child
 * processes for tests that run many at once. Start forks a child that may block on a pipe, and
 * WaitFor or WaitForAll later turns its wait status into one number. The caller keeps the pids in
 * between, since nothing is stored here. Each pid can be reaped only once, so it goes to one of
 * the two waiting functions, not both.
 */
#include "fault_support.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "build_variant.h"
#include "kolvcore.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace faults {

std::vector<Folder> NumberedFolders(const std::string &prefix, int count)
{
    std::vector<Folder> folders;
    for (int i = 0; i < count; ++i) {
        folders.push_back({prefix + std::to_string(i), "/srv/" + prefix + "/" + std::to_string(i)});
    }
    return folders;
}

std::string RegistryText(const std::vector<Folder> &folders)
{
    std::string text;
    for (const Folder &folder : folders) {
        text += folder.name + "\t" + folder.path + "\n";
    }
    return text;
}

std::string AliasText(const std::vector<Folder> &folders)
{
    std::string text;
    for (const Folder &folder : folders) {
        text += "Alias \"/" + folder.name + "\" \"" + folder.path + "\"\n";
    }
    // The closing newline is added even for an empty list, which gives "\n" and not "".
    return text + "\n";
}

std::string TracingControlScript(const std::string &trace)
{
    return "#!/bin/sh\necho \"$@\" >> " + trace + "\n";
}

std::vector<std::string> Preloaded(const std::string &library)
{
    const std::string preload = "LD_PRELOAD=" + library;
    std::vector<std::string> env = {test_support::kUnderEmulation ? "QEMU_SET_ENV=" + preload
                                                                  : preload};
    if (test_support::kSanitized) {
        env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    return env;
}

int CountLines(const std::string &path)
{
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

pid_t Start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int gate,
            int gate_writer)
{
    // Both arrays borrow the strings' own buffers and end in the null that execve needs. They are
    // filled before the fork, so the child allocates nothing for them.
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char *> vars;
    for (const std::string &var : env) {
        vars.push_back(const_cast<char *>(var.c_str()));
    }
    vars.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (gate >= 0) {
            // The child inherits a copy of the write end; while any copy stays open, read never
            // reports end of file and the gate stays shut.
            close(gate_writer);
            char byte = 0;
            while (read(gate, &byte, 1) < 0 && errno == EINTR) {
            }
            close(gate);
        }
        execve(args[0], args.data(), vars.data());
        std::perror(args[0]);
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<int> WaitForAll(sandbox::Sandbox &box, const std::vector<pid_t> &pids,
                            std::vector<std::string> *log)
{
    // -1 marks a child not yet reaped; no real status is negative.
    std::vector<int> statuses(pids.size(), -1);
    size_t running = pids.size();
    while (running > 0) {
        pollfd lines = {box.LogSocket(), POLLIN, 0};
        // The 10 ms limit lets the loop notice children that end without logging.
        poll(&lines, 1, 10);
        const std::vector<std::string> taken = tool_test::ToolLog(box);
        log->insert(log->end(), taken.begin(), taken.end());
        for (size_t i = 0; i < pids.size(); ++i) {
            int status = 0;
            if (statuses[i] == -1 && waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                --running;
            }
        }
    }
    // Picks up lines sent after the last drain but before the final child was reaped.
    const std::vector<std::string> taken = tool_test::ToolLog(box);
    log->insert(log->end(), taken.begin(), taken.end());
    return statuses;
}

std::string TakeRunLock(int wait)
{
    int fd = -1;
    // Zero means the lock was not taken.
    if (NUCLFileLockTimeByFile(tool_test::kLockFile, 1, wait, &fd) == 0) {
        char error[32];
        std::snprintf(error, sizeof error, "0x%04X ", NUCLErrGet());
        return error + std::string(NUCLErrorGetFile()) + ":" + std::to_string(NUCLErrorGetLine());
    }
    NUCLFileUnlockByFile(fd);
    unlink(tool_test::kLockFile);
    return "";
}

}  // namespace faults
