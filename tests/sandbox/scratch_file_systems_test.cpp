// The sandbox's scratch file systems: /tmp is a tmpfs of each sandbox's
// own, so that what one program leaves there (valgrind's pipes, named by
// pids that every sandbox gives out alike) meets nothing of the host's or of
// another sandbox living at the same time.

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "sandbox_command.h"
#include "target_command.h"

namespace {

// The names of the directories right below /tmp that the sandbox keeps in
// sight, looked up before any sandbox.
std::vector<std::string> KeptNames()
{
    std::vector<std::string> names;
    for (const std::string &dir : sandbox::Sandbox::DirectoriesKeptInTmp()) {
        names.push_back(dir.substr(5));
    }
    return names;
}

const std::vector<std::string> kOwnDirectoriesInTmp = KeptNames();

// The names in `dir`, in the order listed, without "." and ".." and the
// test's own directory.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *listing = opendir(dir.c_str());
    if (listing == nullptr) {
        ADD_FAILURE() << "opendir " << dir;
        return names;
    }
    while (const dirent *entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." &&
            std::find(kOwnDirectoriesInTmp.begin(), kOwnDirectoriesInTmp.end(), name) ==
                kOwnDirectoriesInTmp.end()) {
            names.push_back(name);
        }
    }
    closedir(listing);
    return names;
}

bool Exists(const std::string &path)
{
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0;
}

class ScratchFileSystemsTest : public ::testing::Test {
protected:
    // What a test made in the host's /tmp goes, and whatever a failed check
    // left there, the last made first.
    void TearDown() override
    {
        for (auto path = on_host_.rbegin(); path != on_host_.rend(); ++path) {
            remove(path->c_str());
        }
    }

    std::vector<std::string> on_host_;  // paths in the host's /tmp
    std::string host_file_ = "/tmp/kolv_sandbox_test-XXXXXX";
    const std::string of_command_ = "made-by-the-command-" + std::to_string(getpid());
    const std::string of_caller_ = "made-in-the-caller-" + std::to_string(getpid());
};

// A file in the host's /tmp, a sandbox started by the command kolv_sandbox
// and one in this process, all at the same time: neither sandbox sees the
// host's file or the other's, and neither leaves its own on the host.
TEST_F(ScratchFileSystemsTest, TmpIsEachSandboxsOwn)
{
    // A process that is not root moves into a pid namespace of its own at
    // its first sandbox; the command must be started after that.
    { sandbox::Sandbox first; }
    on_host_ = {"/tmp/" + of_command_, "/tmp/" + of_caller_};
    const int fd = mkstemp(host_file_.data());
    ASSERT_GE(fd, 0);
    close(fd);
    on_host_.push_back(host_file_);

    // Lists /tmp once it has made its file, and again once it reads a line.
    sandbox_test::SandboxCommand command(
        "echo > \"/tmp/$0\" && ls -A /tmp | grep -vxF -e \"$1\" -e \"$2\" && echo . &&"
        " read line && ls -A /tmp | grep -vxF -e \"$1\" -e \"$2\" && echo .",
        {of_command_, kOwnDirectoriesInTmp.size() > 0 ? kOwnDirectoriesInTmp[0] : "",
         kOwnDirectoriesInTmp.size() > 1 ? kOwnDirectoriesInTmp[1] : ""});
    ASSERT_GT(command.pid(), 0);
    EXPECT_EQ(command.ReadLinesUntil("."), std::vector<std::string>{of_command_});
    {
        sandbox::Sandbox box;
        struct stat st = {};
        struct statfs fs = {};
        ASSERT_EQ(stat("/tmp", &st), 0);
        ASSERT_EQ(statfs("/tmp", &fs), 0);
        EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC));
        EXPECT_EQ(st.st_mode & 07777, 01777u);
        EXPECT_EQ(Names("/tmp"), std::vector<std::string>());
        EXPECT_FALSE(Exists(host_file_));

        ASSERT_EQ(box.Run({"/bin/sh", "-c", "echo > \"/tmp/$0\"", of_caller_}), 0);
        EXPECT_EQ(Names("/tmp"), std::vector<std::string>{of_caller_});
        ASSERT_TRUE(command.WriteLine("again"));
        EXPECT_EQ(command.ReadLinesUntil("."), std::vector<std::string>{of_command_});
    }
    const int status = command.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Exists(host_file_));
    EXPECT_FALSE(Exists("/tmp/" + of_command_));
    EXPECT_FALSE(Exists("/tmp/" + of_caller_));
}

// A checkout in /tmp still works: the directory below /tmp that holds the
// program or the working directory is carried into the sandbox's own /tmp,
// and nothing else of the host's /tmp is.
TEST_F(ScratchFileSystemsTest, AProgramInTmpKeepsItsOwnDirectory)
{
    std::string dir = "/tmp/kolv_sandbox_test-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string beside = "/tmp/kolv_sandbox_beside-XXXXXX";
    ASSERT_NE(mkdtemp(beside.data()), nullptr);
    const std::string copy = dir + "/kolv_sandbox";
    const std::string output = dir + "/output";
    on_host_ = {dir, beside, copy, output};
    std::ifstream program(KOLV_SANDBOX, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << program.rdbuf();
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    const std::string script = "ls " + dir + "; if test -e " + beside + "; then echo beside seen; fi";
    const std::vector<std::string> argv = test_support::TargetCommand({copy, "/bin/sh", "-c", script});
    std::string command = "cd '" + dir + "' && exec";
    for (const std::string &arg : argv) {
        command += " '" + arg + "'";
    }
    const int status = std::system((command + " >'" + output + "' 2>&1").c_str());
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << said;
    EXPECT_NE(said.find("kolv_sandbox\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("beside seen"), std::string::npos) << said;
}

}  // namespace
