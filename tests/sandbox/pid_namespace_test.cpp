// The sandbox's pid namespace: what is started inside, daemons too, ends with
// the sandbox (and with the command kolv_sandbox, also when it is killed);
// its init reaps the orphans handed to it; inside, pids and /proc are the
// namespace's own; one process may make one sandbox after another.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "sandbox_command.h"

namespace {

constexpr const char kPidFile[] = "/run/sandbox/daemon.pid";
// Leaves a daemon behind: a job of a shell that ends, which the namespace's
// init then inherits.  Its pid, as the namespace knows it, is echoed.
constexpr const char kLeaveADaemon[] = "sleep 1000 </dev/null >/dev/null 2>&1 & echo $!";

// The whole content of the file `path` in `dir`; "" when it cannot be read.
std::string ReadAt(int dir, const std::string &path)
{
    std::string content;
    const int fd = openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

// Whether the process `pid` in `proc` is in the pid namespace `ns`.
bool InNamespace(int proc, const std::string &pid, const struct stat &ns)
{
    struct stat st = {};
    return fstatat(proc, (pid + "/ns/pid").c_str(), &st, 0) == 0 && st.st_dev == ns.st_dev &&
           st.st_ino == ns.st_ino;
}

// The pid namespace that `path` in `proc` names ("self/ns/pid", say).
struct stat Namespace(int proc, const std::string &path)
{
    struct stat ns = {};
    EXPECT_EQ(fstatat(proc, path.c_str(), &ns, 0), 0) << path;
    return ns;
}

// The pid, as `proc` knows it, of the process that is `inner` in the pid
// namespace `ns`; 0 when there is none.  The last pid of a process's "NSpid"
// is its pid in its own namespace.
pid_t PidOf(int proc, const struct stat &ns, const std::string &inner)
{
    DIR *dir = fdopendir(openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) {
        return 0;
    }
    pid_t found = 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            !InNamespace(proc, pid, ns)) {
            continue;
        }
        std::istringstream status(ReadAt(proc, pid + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("NSpid:", 0) == 0 && line.substr(line.find_last_of(" \t") + 1) == inner) {
                found = std::atoi(pid.c_str());
            }
        }
    }
    closedir(dir);
    return found;
}

bool Gone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Ends `pid` when a failed check left it running.
void EndIfLeft(pid_t pid)
{
    if (!Gone(pid)) {
        kill(pid, SIGKILL);
    }
}

class PidNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A process that is not root moves into a pid namespace of its own
        // at its first sandbox, and has that namespace's /proc from then on.
        { sandbox::Sandbox first; }
        proc_ = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(proc_, 0);
    }
    void TearDown() override { close(proc_); }

    int proc_ = -1;  // the caller's own /proc, opened outside any sandbox
};

TEST_F(PidNamespaceTest, DaemonsEndWithTheSandboxSandboxAfterSandbox)
{
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("sandbox " + std::to_string(round));
        pid_t daemon = 0;
        {
            sandbox::Sandbox box;
            const std::string script = std::string(kLeaveADaemon) + " > " + kPidFile;
            ASSERT_EQ(box.Run({"/bin/sh", "-c", script}), 0);
            std::string inner = box.ReadFile(kPidFile);
            inner.erase(inner.find_last_not_of('\n') + 1);
            daemon = PidOf(proc_, Namespace(proc_, "self/ns/pid_for_children"), inner);
            ASSERT_GT(daemon, 0) << "no process " << inner << " in the sandbox";
            ASSERT_FALSE(Gone(daemon));
        }
        EXPECT_TRUE(Gone(daemon)) << "the daemon outlived its sandbox";
        EndIfLeft(daemon);
    }
}

// Pids and /proc inside are the namespace's: a shell finds itself at
// /proc/self under its own pid, and sees only itself and the init.
TEST_F(PidNamespaceTest, InsideEveryPidIsTheNamespaces)
{
    sandbox::Sandbox box;
    const std::string output = sandbox::Sandbox::Scratch() + "/pids";
    sandbox::RunOptions options;
    options.output_file = output;
    ASSERT_EQ(box.Run({"/bin/sh", "-c",
                       "echo $$; cd /proc/self && pwd -P; "
                       "for entry in /proc/[0-9]*; do echo \"${entry#/proc/}\"; done"},
                      options),
              0);
    std::istringstream lines(box.ReadFile(output));
    std::string shell;
    std::string self;
    ASSERT_TRUE(std::getline(lines, shell) && std::getline(lines, self));
    EXPECT_EQ(self, "/proc/" + shell);
    std::set<std::string> listed;
    for (std::string pid; std::getline(lines, pid);) {
        listed.insert(pid);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"1", shell}));
}

// A child that the caller forked inside and never waited for does not keep
// the sandbox from ending: it ends, and is waited for.
TEST_F(PidNamespaceTest, ChildrenLeftRunningInsideAreEndedAndWaitedFor)
{
    pid_t child = -1;
    {
        sandbox::Sandbox box;
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pause();
            _exit(0);
        }
    }
    errno = 0;
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(Gone(child));
    EndIfLeft(child);
}

// After a sandbox the caller's children go where they went before it.
TEST_F(PidNamespaceTest, ChildrenAfterASandboxGoWhereTheyWentBefore)
{
    const struct stat before = Namespace(proc_, "self/ns/pid_for_children");
    { sandbox::Sandbox box; }
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << "fork: " << std::strerror(errno);
    if (child == 0) {
        close(gate[1]);
        char byte = 0;
        _exit(read(gate[0], &byte, 1) == 0 ? 0 : 1);
    }
    close(gate[0]);
    EXPECT_TRUE(InNamespace(proc_, std::to_string(child), before));
    close(gate[1]);  // lets the child end
    int status = -1;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}

// The command: a daemon that its command leaves is gone once it has ended.
// The command waits for its standard input to end, so that the daemon can
// be found first.
TEST_F(PidNamespaceTest, KolvSandboxLeavesNothingRunning)
{
    sandbox_test::SandboxCommand command(std::string(kLeaveADaemon) + "; cat > /dev/null");
    ASSERT_GT(command.pid(), 0);
    const std::string inner = command.ReadLine();
    const pid_t daemon = PidOf(
        proc_, Namespace(proc_, std::to_string(command.pid()) + "/ns/pid_for_children"), inner);
    command.CloseInput();  // the command ends
    const int status = command.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(daemon, 0) << "no process " << inner << " in the command's sandbox";
    EXPECT_TRUE(Gone(daemon)) << "the daemon outlived the command";
    EndIfLeft(daemon);
}

// The processes that `proc` lists, but for those in `kept`, each as "PID
// STATE" ("7 Z" for a zombie).
std::vector<std::string> OthersThan(int proc, const std::set<std::string> &kept)
{
    std::vector<std::string> others;
    DIR *dir = fdopendir(openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list /proc";
        return others;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || kept.count(pid) != 0) {
            continue;
        }
        // "PID (NAME) STATE ...", where NAME may hold spaces and parentheses.
        const std::string stat = ReadAt(proc, pid + "/stat");
        const size_t name_end = stat.rfind(')');
        others.push_back(pid + " " +
                         (name_end == std::string::npos ? "?" : stat.substr(name_end + 2, 1)));
    }
    closedir(dir);
    return others;
}

// Waits, for up to 10 s, until `proc` lists only the processes in `kept`;
// returns the others listed last.
std::vector<std::string> WaitForOnly(int proc, const std::set<std::string> &kept)
{
    std::vector<std::string> others = OthersThan(proc, kept);
    for (int i = 0; i < 1000 && !others.empty(); ++i) {
        usleep(10 * 1000);
        others = OthersThan(proc, kept);
    }
    return others;
}

// Orphans go to the sandbox's init, which must reap them as they end, while
// the sandbox lives on (a daemon in it too): a zombie would stay in /proc
// until the sandbox ends.
TEST_F(PidNamespaceTest, TheInitReapsTheOrphansHandedToIt)
{
    struct Case {
        const char *what;
        const char *script;
    };
    const Case cases[] = {
        {"a double-forked process that ends after its parent", "sleep 0.1 &"},
        {"a process that ended before its parent, which did not wait for it",
         "true & exec sleep 0.1"},
        {"the child of a daemon that ends before it",
         "sh -c 'sleep 0.2 & exec sleep 0.1' </dev/null >/dev/null 2>&1 &"},
    };
    sandbox::Sandbox box;
    const std::string script = std::string(kLeaveADaemon) + " > " + kPidFile;
    ASSERT_EQ(box.Run({"/bin/sh", "-c", script}), 0);
    std::string daemon = box.ReadFile(kPidFile);
    daemon.erase(daemon.find_last_not_of('\n') + 1);
    // While the sandbox lives the caller's /proc is the sandbox's.
    const int inside = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inside, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(box.Run({"/bin/sh", "-c", c.script}), 0);
        EXPECT_EQ(WaitForOnly(inside, {"1", daemon}), std::vector<std::string>())
            << "left over (pid and state) besides the init and the daemon " << daemon;
    }
    EXPECT_EQ(OthersThan(inside, {"1"}), std::vector<std::string>{daemon + " S"});
    close(inside);
}

// The pids of the processes in `proc` whose command line holds `marker`.
std::vector<pid_t> Marked(int proc, const std::string &marker)
{
    std::vector<pid_t> marked;
    DIR *dir = fdopendir(openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list /proc";
        return marked;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            ReadAt(proc, pid + "/cmdline").find(marker) != std::string::npos) {
            marked.push_back(std::atoi(pid.c_str()));
        }
    }
    closedir(dir);
    return marked;
}

// The command killed by SIGKILL, which it cannot handle: its sandbox's init
// and every process in it, a daemon too, end with it all the same.  The
// marker, the shells' $0, is in the command line of the command, of its
// init (a fork of it), of the command's shell and of the daemon's.
TEST_F(PidNamespaceTest, KolvSandboxKilledLeavesNothingRunning)
{
    const std::string marker = "kolv-sandbox-killed-" + std::to_string(getpid());
    sandbox_test::SandboxCommand command(
        "sh -c 'sleep 1000; :' \"$0\" </dev/null >/dev/null 2>&1 & echo $!; cat > /dev/null",
        {marker});
    ASSERT_GT(command.pid(), 0);
    ASSERT_NE(command.ReadLine(), "") << "the daemon was not started";
    const std::vector<pid_t> before = Marked(proc_, marker);
    EXPECT_GE(before.size(), 4u) << "the command, its init, its shell and the daemon";
    ASSERT_EQ(kill(command.pid(), SIGKILL), 0);
    const int status = command.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<pid_t> left = Marked(proc_, marker);
    for (int i = 0; i < 1000 && !left.empty(); ++i) {
        usleep(10 * 1000);
        left = Marked(proc_, marker);
    }
    EXPECT_EQ(left, std::vector<pid_t>()) << "left running after the command was killed";
    for (const pid_t pid : left) {
        EndIfLeft(pid);
    }
}

}  // namespace
