// The run lock's directory as the system makes it at boot from the package's
// tmpfiles.d entry (which the appliance links into /usr/lib/tmpfiles.d):
// root's and 0755, before any user can make it, and even when one made it
// first; the platform's lock then takes it.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "kolvcore.h"
#include "package_install.h"
#include "sandbox.h"

namespace package_test {
namespace {

// Debian's systemd or systemd-standalone-tmpfiles; "" when neither is there.
std::string TmpfilesCommand()
{
    for (const char *path : {"/usr/bin/systemd-tmpfiles", "/bin/systemd-tmpfiles"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

TEST(TmpfilesTest, TheEntryMakesALockDirectoryOfRootsThatTheLockTakes)
{
    const std::string tmpfiles = TmpfilesCommand();
    if (tmpfiles.empty()) {
        GTEST_SKIP() << "systemd-tmpfiles is not installed (Debian's systemd-standalone-tmpfiles "
                        "or systemd has it)";
    }
    for (const bool made_first : {false, true}) {
        SCOPED_TRACE(made_first ? "another user made it first" : "missing, as after a boot");
        sandbox::Sandbox box;
        ASSERT_TRUE(Install(box, 022));
        const std::string entry = std::string(kTarget) + "/etc/tmpfiles.d/lintavo.conf";
        ASSERT_TRUE(box.Exists(entry));

        // A root of its own, with /run/lock as at boot and the entry linked in.
        const std::string root = sandbox::Sandbox::Scratch() + "/root";
        const std::string lock_dir = root + "/run/lock/Lintavo";
        box.MakeDirs(root + "/run/lock");
        ASSERT_EQ(chmod((root + "/run/lock").c_str(), 01777), 0);
        box.WriteFile(root + "/usr/lib/tmpfiles.d/lintavo.conf", box.ReadFile(entry));
        if (made_first) {
            box.MakeDirs(lock_dir);
            ASSERT_EQ(chmod(lock_dir.c_str(), 0777), 0);
            if (chown(lock_dir.c_str(), 65534, 65534) != 0) {
                GTEST_SKIP() << "no other user to own the directory: that needs real root";
            }
        }

        const std::string output = sandbox::Sandbox::Scratch() + "/tmpfiles.out";
        sandbox::RunOptions options;
        options.output_file = output;
        EXPECT_EQ(box.Run({tmpfiles, "--create", "--root=" + root}, options), 0)
            << box.ReadFile(output);
        struct stat st = {};
        ASSERT_EQ(lstat(lock_dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);

        int fd = -1;
        const std::string lock = lock_dir + "/update_share_folder_alias";
        ASSERT_NE(NUCLFileLockTimeByFile(lock.c_str(), 1, 0, &fd), 0) << "error " << NUCLErrGet();
        EXPECT_NE(NUCLFileUnlockByFile(fd), 0);
    }
}

}  // namespace
}  // namespace package_test
