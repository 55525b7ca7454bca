/*
 * Builds a private copy of the system's fixed paths around the calling process, runs programs in
 * it and collects their syslog lines. The constructor saves descriptors to the old namespaces,
 * enters new ones, then mounts /run, /tmp, the /var and /etc overlays and /dev in an order where
 * later steps rely on earlier ones. The pid namespace comes last, because it takes /proc/self away
 * from the caller, and the destructor ends it first. In between, the file methods work on ordinary
 * paths, Run forks programs that inherit the surroundings, and their datagrams queue in the log
 * socket until TakeLog drains it.
 */
#include "sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pid_namespace.h"

extern char **environ;

namespace sandbox {
namespace {

constexpr const char kScratch[] = "/run/sandbox";
constexpr const char kHostDev[] = "/run/sandbox/.host-dev";
constexpr const char *kDevices[] = {"null", "zero", "full", "random", "urandom"};

// Prints errno as the failed call left it, so nothing that may change errno belongs between that
// call and this one.
[[noreturn]] void Die(const std::string &what)
{
    std::fprintf(stderr, "sandbox: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

void Check(bool ok, const std::string &what)
{
    if (!ok) {
        Die(what);
    }
}

// The text must go out in a single write: the kernel accepts only one write to a uid_map or
// gid_map, so a short write counts as failure and is not continued.
void WriteProcFile(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    Check(fd >= 0, std::string("open ") + path);
    Check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
          std::string("write ") + path);
    close(fd);
}

// A process that is not root becomes root of a user namespace of its own, in
// which it may mount, with mount, network and pid namespaces owned by it to
// come back to.
// Done once per process.
void EnterUserNamespaceOnce()
{
    static bool entered = false;
    if (entered || geteuid() == 0) {
        return;
    }
    // Both ids are read before unshare, since in the new user namespace they show as the overflow
    // id until the maps are written.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    Check(unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) == 0, "unshare(CLONE_NEWUSER)");
    // The kernel lets an unprivileged process write gid_map only after setgroups has been denied.
    WriteProcFile("/proc/self/setgroups", "deny");
    // The fields are the id inside, the id outside and the length of the range: for uid 1000, "0
    // 1000 1" makes that one user root inside.
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    // Returns only in a forked child, which carries on as the process, so `entered` is set in that
    // child's memory.
    MoveIntoOwnPidNamespace();
    entered = true;
}

void Mount(const char *source, const std::string &target, const char *type,
           unsigned long flags, const std::string &data)
{
    Check(mount(source, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) == 0,
          "mount " + target);
}

// A path that already exists is accepted and keeps its mode. The umask cuts `mode` for a new one,
// which is why callers that need 01777 call chmod afterwards.
void MakeDir(const std::string &path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        Die("mkdir " + path);
    }
}

// An overlay on `dir` whose upper and work directories lie in `layers`.
void MountOverlay(const std::string &dir, const std::string &layers)
{
    // `dir` starts with a slash, so "/run/sandbox/.overlay" and "/var" give
    // "/run/sandbox/.overlay/var". Keeping upper and work under one base puts them on the same
    // file system, as overlayfs demands.
    const std::string base = layers + dir;
    MakeDir(layers, 0700);
    MakeDir(base, 0700);
    MakeDir(base + "/upper", 0755);
    MakeDir(base + "/work", 0700);
    // The lower directory is the mount point itself: it is looked up before the overlay covers it,
    // so it still means the old content.
    Mount("overlay", dir, "overlay", 0,
          "lowerdir=" + dir + ",upperdir=" + base + "/upper,workdir=" + base + "/work");
}

// A fresh /dev with the host's harmless devices and nothing else.
void MountDev()
{
    // The old /dev is bound aside first, because the tmpfs mounted next would hide the devices
    // that the loop needs as sources.
    MakeDir(kHostDev, 0700);
    Mount("/dev", kHostDev, "none", MS_BIND | MS_REC, "");
    Mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755");
    for (const char *name : kDevices) {
        const std::string node = std::string("/dev/") + name;
        // A bind mount needs an existing target, so an empty file is made for the device to cover.
        const int fd = open(node.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        Check(fd >= 0, "create " + node);
        close(fd);
        Mount((std::string(kHostDev) + "/" + name).c_str(), node, "none", MS_BIND, "");
    }
    // Detaches the whole recursive bind at once. The single devices bound above are mounts of
    // their own and stay.
    Check(umount2(kHostDev, MNT_DETACH) == 0, "umount host /dev");
    rmdir(kHostDev);
    MakeDir("/dev/shm", 01777);
    chmod("/dev/shm", 01777);
    Check(symlink("/proc/self/fd", "/dev/fd") == 0, "symlink /dev/fd");
    Check(symlink("/proc/self/fd/0", "/dev/stdin") == 0, "symlink /dev/stdin");
    Check(symlink("/proc/self/fd/1", "/dev/stdout") == 0, "symlink /dev/stdout");
    Check(symlink("/proc/self/fd/2", "/dev/stderr") == 0, "symlink /dev/stderr");
}

// Brings up the loopback interface of a new network namespace.
void BringUpLoopback()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Check(fd >= 0, "socket for lo");
    ifreq request = {};
    std::strcpy(request.ifr_name, "lo");
    Check(ioctl(fd, SIOCGIFFLAGS, &request) == 0, "get the flags of lo");
    // Adds to the flags just read, so that those already set on the interface are kept.
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    Check(ioctl(fd, SIOCSIFFLAGS, &request) == 0, "bring up lo");
    close(fd);
}

int BindLogSocket()
{
    // A datagram socket queues only max_dgram_qlen unread datagrams (10 by
    // default), after which a sender blocks; the sandbox's own network
    // namespace lets it queue more, so that a program that logs a lot while
    // nobody reads never hangs.  Best effort: the default serves the tool.
    const int qlen = open("/proc/sys/net/unix/max_dgram_qlen", O_WRONLY | O_CLOEXEC);
    if (qlen >= 0) {
        const char value[] = "4096";
        (void)!write(qlen, value, sizeof value - 1);
        close(qlen);
    }
    // Non-blocking, so that TakeLog can drain the queue and stop when it is empty instead of
    // waiting for another line.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    Check(fd >= 0, "socket");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    Check(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0, "bind /dev/log");
    // Sending to a Unix socket takes write permission on its file, and the umask may have removed
    // that for other users.
    chmod("/dev/log", 0666);
    const int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return fd;
}

// Splits "<PRI>Mmm dd hh:mm:ss TAG: MESSAGE" as the C library sends it.
LogLine ParseLogLine(const std::string &datagram)
{
    // For example, "<30>Dec 30 03:56:42 demo[7]: ready" gives priority 30, tag "demo[7]" and
    // message "ready". A part that is missing keeps its default, and the remaining text becomes
    // the message.
    LogLine line;
    std::string rest = datagram;
    if (rest.size() > 1 && rest[0] == '<') {
        const size_t end = rest.find('>');
        if (end != std::string::npos) {
            line.priority = std::atoi(rest.substr(1, end - 1).c_str());
            rest.erase(0, end + 1);
        }
    }
    constexpr size_t kTimestamp = 16;  // "Dec 30 03:56:42 "
    // Only the spaces at positions 3 and 15 are tested, which also fits a day padded with a blank,
    // as in "Jan  1".
    if (rest.size() >= kTimestamp && rest[3] == ' ' && rest[kTimestamp - 1] == ' ') {
        rest.erase(0, kTimestamp);
    }
    // The first ": " ends the tag, and later ones stay in the message: "a: b: c" gives "a" and "b:
    // c".
    const size_t colon = rest.find(": ");
    if (colon != std::string::npos) {
        line.tag = rest.substr(0, colon);
        rest.erase(0, colon + 2);
    }
    if (!rest.empty() && rest.back() == '\n') {
        rest.pop_back();
    }
    line.message = rest;
    return line;
}

}  // namespace

Sandbox::Sandbox(const std::string &layers_dir)
{
    // Must precede the opens below, so that the saved namespaces are ones this process has the
    // rights to return to.
    EnterUserNamespaceOnce();
    saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved_cwd_ < 0) {
        saved_cwd_ = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    saved_mount_namespace_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    saved_net_namespace_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    Check(saved_mount_namespace_ >= 0 && saved_net_namespace_ >= 0 && saved_cwd_ >= 0,
          "open the current namespaces");
    Check(unshare(CLONE_NEWNS | CLONE_NEWNET) == 0, "unshare(CLONE_NEWNS | CLONE_NEWNET)");
    BringUpLoopback();
    // Stops mounts from propagating to the namespace left behind, so it has to come before the
    // first mount. MS_MOVE below also fails under a shared parent mount.
    Mount("none", "/", "none", MS_REC | MS_PRIVATE, "");

    Mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    MakeDir("/run/lock", 01777);
    chmod("/run/lock", 01777);
    MakeDir(kScratch, 0755);
    // Programs name their files in /tmp by pid (valgrind's vgdb pipes, say),
    // and pids repeat from one sandbox to the next.
    const std::vector<std::string> own_dirs = Sandbox::DirectoriesKeptInTmp();
    // The tmpfs on /tmp would hide these directories, so they are parked here and moved back on
    // top of it. "/tmp/build", say, waits at "/run/sandbox/.own-tmp-dirs/0" in between.
    const std::string parked = std::string(kScratch) + "/.own-tmp-dirs/";
    MakeDir(parked, 0700);
    for (size_t i = 0; i < own_dirs.size(); ++i) {
        MakeDir(parked + std::to_string(i), 0700);
        Mount(own_dirs[i].c_str(), parked + std::to_string(i), "none", MS_BIND | MS_REC, "");
    }
    Mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    for (size_t i = 0; i < own_dirs.size(); ++i) {
        MakeDir(own_dirs[i], 0755);
        Mount((parked + std::to_string(i)).c_str(), own_dirs[i], "none", MS_MOVE, "");
    }
    // A `layers_dir` is looked up only now, when /run and /tmp are already covered by the new
    // mounts.
    const std::string layers =
        layers_dir.empty() ? std::string(kScratch) + "/.overlay" : layers_dir;
    MountOverlay("/var", layers);
    MountOverlay("/etc", layers);
    MountDev();
    // Needs the new /dev in place, as the socket's file is created in it.
    log_socket_ = BindLogSocket();
    // From here on children go into the new pid namespace and /proc/self no longer resolves for
    // this process, so the steps that need it come earlier.
    pids_ = std::make_unique<PidNamespace>();
}

Sandbox::~Sandbox()
{
    // Goes first, because a process still running would keep the mount namespace, and so its
    // mounts, alive.
    pids_.reset();
    close(log_socket_);
    // Leaving the namespace drops every mount made in it, once no process
    // started in it is left.
    if (setns(saved_mount_namespace_, CLONE_NEWNS) != 0 ||
        setns(saved_net_namespace_, CLONE_NEWNET) != 0) {
        Die("setns back");
    }
    close(saved_mount_namespace_);
    close(saved_net_namespace_);
    // Entering a mount namespace resets the working directory to its root, so the saved one is
    // restored by descriptor.
    if (fchdir(saved_cwd_) != 0) {
        Die("fchdir back");
    }
    close(saved_cwd_);
}

std::vector<std::string> Sandbox::DirectoriesKeptInTmp()
{
    std::vector<std::string> dirs;
    char path[PATH_MAX] = {};
    // readlink adds no terminator, so its result gives the length, and a failure yields an empty
    // string. The braced list below is evaluated left to right, so this path is copied before
    // getcwd reuses the buffer.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    for (const std::string &own : {std::string(path, n > 0 ? static_cast<size_t>(n) : 0),
                                   std::string(getcwd(path, sizeof path) ? path : "")}) {
        // The search starts behind "/tmp/": "/tmp/build/bin/tool" gives end 10 and "/tmp/build",
        // while for "/tmp/build" itself nothing is found and the whole path is taken.
        const size_t end = own.find('/', 5);
        if (own.compare(0, 5, "/tmp/") == 0 && end != 5) {
            const std::string dir = own.substr(0, end);
            // Program and working directory often share a checkout, which must be parked and
            // mounted just once.
            if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
                dirs.push_back(dir);
            }
        }
    }
    return dirs;
}

std::string Sandbox::Scratch()
{
    return kScratch;
}

void Sandbox::MakeDirs(const std::string &path, mode_t mode)
{
    // Starts at 1 to skip the root: "/etc/kolv/shares" makes "/etc", then "/etc/kolv", and the
    // last part after the loop. Only that last part gets `mode`.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        MakeDir(path.substr(0, slash), 0755);
    }
    MakeDir(path, mode);
}

void Sandbox::WriteFile(const std::string &path, const std::string &content, mode_t mode)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        MakeDirs(path.substr(0, slash));
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    Check(fd >= 0, "open " + path);
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as failure too, so the loop cannot spin without progress.
        Check(n > 0, "write " + path);
        done += static_cast<size_t>(n);
    }
    // open applies the umask to `mode` and ignores it for an existing file, so the exact mode is
    // set here.
    Check(fchmod(fd, mode) == 0, "chmod " + path);
    close(fd);
}

std::string Sandbox::ReadFile(const std::string &path) const
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "open " + path);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        Check(n >= 0, "read " + path);
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

bool Sandbox::Exists(const std::string &path) const
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void Sandbox::MountTmpfs(const std::string &path, const std::string &options)
{
    MakeDirs(path);
    Mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, options);
}

void Sandbox::BindHostDirectory(const std::string &host_dir, const std::string &path)
{
    MakeDirs(path);
    Mount(host_dir.c_str(), path, "none", MS_BIND, "");
}

void Sandbox::RemountReadOnly(const std::string &path)
{
    // MS_REMOUNT with MS_BIND replaces the flags of this one mount, so the two that MountTmpfs set
    // are repeated to keep them.
    Mount("none", path, "none", MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, "");
}

std::string Sandbox::InstallProgram(const std::string &root, const std::string &program,
                                    const std::string &lib_dir)
{
    // A `program` without a slash works too: npos + 1 wraps to 0, and the whole name is taken.
    const std::string target = root + "/bin/" + program.substr(program.rfind('/') + 1);
    WriteFile(target, ReadFile(program), 0755);
    const std::vector<std::string> libraries = {"libkolvcore.so", "libkolvsdk.so"};
    for (const std::string &library : libraries) {
        WriteFile(root + "/lib/" + library, ReadFile(lib_dir + "/" + library), 0755);
    }
    return target;
}

int Sandbox::Run(const std::vector<std::string> &argv, const RunOptions &options)
{
    // The arrays point into the strings of `argv` and `options`, which outlive the fork. `argv`
    // needs at least one element, as args[0] is what gets executed.
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char *> env;
    for (const std::string &entry : options.env) {
        env.push_back(const_cast<char *>(entry.c_str()));
    }
    env.push_back(nullptr);

    const pid_t pid = fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        if (!options.output_file.empty()) {
            const int fd = open(options.output_file.c_str(),
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            // The copies made by dup2 lack the close-on-exec flag, so they survive execve while
            // `fd` itself is closed. With O_APPEND, later runs add to the same file.
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
                _exit(127);
            }
        }
        // Set in the child, so the limit binds the program and not the caller.
        if (options.address_space_limit != 0) {
            const rlimit limit = {options.address_space_limit, options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(127);
            }
        }
        execve(args[0], args.data(), env.data());
        std::fprintf(stderr, "sandbox: exec %s: %s\n", args[0], std::strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the caller, which exit would
        // run and flush a second time.
        _exit(127);
    }
    int status = 0;
    while (wait4(pid, &status, 0, options.usage) < 0) {
        Check(errno == EINTR, "wait4");
    }
    // A program ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<LogLine> Sandbox::TakeLog()
{
    std::vector<LogLine> lines;
    char buffer[65536];
    for (;;) {
        // Each recv takes one whole datagram, and whatever exceeds the buffer is cut off. An empty
        // datagram still yields a line, with priority -1 and no text.
        const ssize_t n = recv(log_socket_, buffer, sizeof buffer, 0);
        if (n < 0) {
            Check(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR, "recv /dev/log");
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        lines.push_back(ParseLogLine(std::string(buffer, static_cast<size_t>(n))));
    }
    return lines;
}

}  // namespace sandbox
