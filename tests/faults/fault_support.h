// fault_support.h - what the fault tests share: registries and the alias
// files that the tool makes of them, control scripts that leave a trace, and
// programs started without waiting for them.
#ifndef TESTS_FAULTS_FAULT_SUPPORT_H
#define TESTS_FAULTS_FAULT_SUPPORT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "sandbox.h"

namespace faults {

struct Folder {
    std::string name;
    std::string path;
};

// `count` folders "<prefix>0", "<prefix>1", ... with the paths
// "/srv/<prefix>/0", "/srv/<prefix>/1", ...
std::vector<Folder> NumberedFolders(const std::string &prefix, int count);

// The shares registry that lists `folders`, in order.
std::string RegistryText(const std::vector<Folder> &folders);

// The alias file for `folders`, every one of which the tool writes.
std::string AliasText(const std::vector<Folder> &folders);

// A control script that appends one line to `trace` for each run and
// succeeds.
std::string TracingControlScript(const std::string &trace);

// The environment that preloads the shared library `library` into the
// tool, and into it alone: under the emulator the preload is the target's
// loader's business, and the emulator, a program of the host, must not see
// it; a sanitized tool is told to accept a library loaded before the
// sanitizers' runtime.
std::vector<std::string> Preloaded(const std::string &library);

// The number of lines in the file at `path`; 0 when there is none.
int CountLines(const std::string &path);

// Starts the program argv[0] with exactly the environment `env` and returns
// its process id without waiting for it.  With `gate` (the read end of a
// pipe, the write end being `gate_writer`), the child waits until the pipe
// is closed on the writing side before it starts the program, so that many
// children can be let go at once.
pid_t Start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            int gate = -1, int gate_writer = -1);

// Waits for the child `pid`: its exit status, or 128 plus the signal that
// ended it.
int WaitFor(pid_t pid);

// Waits for every child in `pids` and gives their statuses in that order,
// taking the tool's log lines from `box` meanwhile into *log: a datagram
// socket holds only a few unread lines, and a sender blocks on a full one.
std::vector<int> WaitForAll(sandbox::Sandbox &box, const std::vector<pid_t> &pids,
                            std::vector<std::string> *log);

// Takes the run lock, waiting up to `wait` seconds, gives it back and
// removes its lock file, as the tool does.  Returns "" on success, else the
// platform's last error ("0x0102 file_lock.cpp:111").
std::string TakeRunLock(int wait);

}  // namespace faults

#endif  // TESTS_FAULTS_FAULT_SUPPORT_H
