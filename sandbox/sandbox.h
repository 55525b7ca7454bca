// sandbox.h - a private world in which the tool and the platform may use
// their fixed paths without touching the host.
//
// Life cycle
// ----------
//   sandbox::Sandbox box;              enters new private namespaces
//   box.WriteFile("/etc/kolv/shares", "docs\t/srv/docs\n");
//   int status = box.Run({tool});      runs a program in it
//   for (const sandbox::LogLine &line : box.TakeLog()) ...
//   }                                  every process started in it killed;
//                                      back in the namespaces we came from
//
// While a Sandbox lives, the calling process itself is in the private mount
// and network namespaces, so it reads and writes the sandbox's files by their
// ordinary paths, and every program it starts runs there too.  The network
// has only a loopback interface of its own, so servers in different
// sandboxes may listen on the same port.  Inside:
//   /run   a scratch tmpfs, with /run/lock (mode 1777) and Scratch();
//   /tmp   another (mode 1777): programs name files there by pid, and pids
//          repeat from sandbox to sandbox; the host's /tmp is out of sight,
//          but for the directory right below it that holds the program
//          itself (a checkout there, whose build tree tests hand in);
//   /var   an overlay on the host's /var whose changes stay in the sandbox;
//   /etc   the same for /etc (the writable layers of both lie in the scratch
//          tmpfs, or in a directory of the host that the caller names);
//   /dev   a tmpfs with null, zero, full, random and urandom from the host
//          and a datagram socket at /dev/log that gathers syslog lines;
//   /proc  that of the sandbox's own pid namespace (see pid_namespace.h).
// The processes the caller starts (by Run, or by fork) go into a private pid
// namespace, where they see pids of their own, 1 being the sandbox's init,
// and /proc shows only them.  The caller stays outside, so while the sandbox
// lives: pids that programs inside report mean other processes to the caller
// (those fork and Run give it are its own); /proc/self does not resolve for
// it; and it can start no thread.  When the sandbox ends, every process in
// it ends, daemons too; those that are the caller's children and were not
// waited for are waited for then.
// A process that is not root first enters a user namespace of its own, in
// which it is root, and a pid namespace of that user namespace, in which it
// carries on as a child of the process that was started (which waits for it
// and ends as it ends); this happens once, at the first Sandbox, and needs
// the process to have one thread.
//
// Sandboxes do not nest, and one process holds one at a time, which the
// thread that made it ends.  Errors in setting one up are fatal: the
// constructor prints the reason and exits the process with status 2, since
// nothing can run safely without it.
#ifndef SANDBOX_SANDBOX_H
#define SANDBOX_SANDBOX_H

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "pid_namespace.h"

namespace sandbox {

// One datagram received at /dev/log, split into its parts.
struct LogLine {
    int priority = -1;  // facility * 8 + severity, as sent
    std::string tag;    // the sender's tag (the program's name)
    std::string message;
};

struct RunOptions {
    std::vector<std::string> env;   // the whole environment, "NAME=value"
    unsigned long address_space_limit = 0;  // RLIMIT_AS in bytes; 0: none
    std::string output_file;        // stdout and stderr go here; "": inherited
    // When set, receives the program's resource usage as wait4(2) reports it
    // (ru_maxrss: its peak resident set, which also counts what the caller had
    // resident when it forked the program).
    struct rusage *usage = nullptr;
};

class Sandbox {
public:
    // `layers_dir`, when given, is an absolute path of a directory of the
    // host (made if missing) that holds the writable layers of the /var and
    // /etc overlays instead of the scratch tmpfs, so that what is written
    // there goes to that directory's file system, a disk say; it should be
    // empty, and the caller removes it once the sandbox is gone.
    explicit Sandbox(const std::string &layers_dir = "");
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // A directory of the sandbox's own for the caller's files.
    static std::string Scratch();
    // The directories right below /tmp (paths) that hold this program or the
    // working directory, which a sandbox keeps in sight in its own /tmp: a
    // checkout there, whose build tree the tests hand in.  (Under an emulator
    // that runs the program through its loader, the program's path is the
    // loader's.)  Empty inside a sandbox, where /proc/self does not resolve
    // for the process that made it.
    static std::vector<std::string> DirectoriesKeptInTmp();

    // Writes `content` to `path`, creating missing directories (mode 0755).
    void WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644);
    // The whole content of `path`; fails the process if it cannot be read.
    std::string ReadFile(const std::string &path) const;
    // True when something is at `path`; a symbolic link counts, broken or not.
    bool Exists(const std::string &path) const;
    // Creates `path` and its missing parents.
    void MakeDirs(const std::string &path, mode_t mode = 0755);
    // Mounts a fresh tmpfs on `path` (created if missing) with mount options
    // such as "size=16k"; it lives as long as the sandbox.
    void MountTmpfs(const std::string &path, const std::string &options = "");
    // Mounts the host's directory `host_dir` (outside /run, /tmp, /var, /etc
    // and /dev) at `path` (created if missing), so that files there lie on that
    // directory's own file system, with no overlay between (an overlay passes
    // some calls, such as sync_file_range(2), to no file system at all); it
    // lives as long as the sandbox.
    void BindHostDirectory(const std::string &host_dir, const std::string &path);
    // Makes the mount at `path` (one made by MountTmpfs) read-only.
    void RemountReadOnly(const std::string &path);

    // Lays out a package tree at `root`: a copy of the executable `program`
    // in root/bin and copies of the shared libraries of `lib_dir` in root/lib.
    // Returns the path of the copied program.
    std::string InstallProgram(const std::string &root, const std::string &program,
                               const std::string &lib_dir);

    // Runs argv[0] with the given arguments and waits for it.  Returns its
    // exit status, or 128 plus the signal number that ended it.
    int Run(const std::vector<std::string> &argv, const RunOptions &options = RunOptions());

    // Every line received at /dev/log since the last call, in order.
    std::vector<LogLine> TakeLog();
    // The socket at /dev/log, for a caller that waits for lines with poll(2).
    int LogSocket() const { return log_socket_; }

private:
    int saved_mount_namespace_ = -1;
    int saved_net_namespace_ = -1;
    int saved_cwd_ = -1;
    int log_socket_ = -1;
    std::unique_ptr<PidNamespace> pids_;
};

}  // namespace sandbox

#endif  // SANDBOX_SANDBOX_H
