// The package tree's modes, whatever the umask of whoever installs it: root
// runs its control script and its web server reads its configuration, so
// nobody else may write anything in it, nor in the directories above it that
// the install makes; and the web server's workers (the package's account,
// then the accounts that log in) must read it.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_install.h"
#include "sandbox.h"

namespace package_test {
namespace {

// "dir 755", "file 644", "link 777" and the like.
std::string KindAndMode(const std::string &path)
{
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    const char *kind = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
    char text[32];
    std::snprintf(text, sizeof text, "%s %o", kind, static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// Everything below `root`, by its path relative to it ("." for `root`).
void Walk(const std::string &root, const std::string &relative,
          std::map<std::string, std::string> *found)
{
    const std::string path = relative == "." ? root : root + "/" + relative;
    (*found)[relative] = KindAndMode(path);
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            Walk(root, relative == "." ? name : relative + "/" + name, found);
        }
    }
    closedir(dir);
}

// The directories above `path` that do not exist, which the install makes.
std::vector<std::string> MissingParents(const std::string &path)
{
    std::vector<std::string> missing;
    std::string dir = path.substr(0, path.rfind('/'));
    while (!dir.empty() && access(dir.c_str(), F_OK) != 0) {
        missing.push_back(dir);
        dir = dir.substr(0, dir.rfind('/'));
    }
    return missing;
}

TEST(InstallModesTest, EveryDirectoryAndFileHasItsModeWhateverTheUmask)
{
    const std::map<std::string, std::string> expected = {
        {".", "dir 755"},
        {"bin", "dir 755"},
        {"bin/update_share_folder_alias", "file 755"},
        {"bin/kolvlintavo_lock_dir", "file 755"},
        {"bin/kolvlintavo_login_guard", "file 755"},
        {"bin/kolvlintavo_log_keeper", "file 755"},
        {"bin/kolvlintavo_probe", "file 755"},
        {"bin/kolvlintavo_login_name", "file 755"},
        {"lib", "dir 755"},
        {"lib/libkolvcore.so", "file 755"},
        {"lib/libkolvsdk.so", "file 755"},
        {"lib/mod_lintavo_reading_limit.so", "file 755"},
        {"scripts", "dir 755"},
        {"scripts/kolvlintavo_httpd_control.sh", "file 755"},
        {"scripts/kolvlintavo_package_hooks.sh", "file 755"},
        {"etc", "dir 755"},
        {"etc/httpd", "dir 755"},
        {"etc/httpd/conf", "dir 755"},
        {"etc/httpd/conf/httpd.conf", "file 644"},
        {"etc/httpd/conf/ports.conf", "file 644"},
        {"etc/httpd/conf/extra", "dir 755"},
        {"etc/httpd/lua", "dir 755"},
        {"etc/httpd/lua/server_hooks.lua", "file 644"},
        {"etc/pam.d", "dir 755"},
        {"etc/pam.d/lintavo-webdav", "file 644"},
        {"etc/tmpfiles.d", "dir 755"},
        {"etc/tmpfiles.d/lintavo.conf", "file 644"},
    };
    for (const mode_t mask : {0000, 0022, 0077}) {
        char title[16];
        std::snprintf(title, sizeof title, "umask %03o", static_cast<unsigned>(mask));
        SCOPED_TRACE(title);
        sandbox::Sandbox box;
        const std::vector<std::string> made = MissingParents(kTarget);
        if (!Install(box, mask)) {
            continue;
        }
        std::map<std::string, std::string> found;
        Walk(kTarget, ".", &found);
        EXPECT_EQ(found, expected);
        for (const std::string &dir : made) {
            EXPECT_EQ(KindAndMode(dir), "dir 755") << dir;
        }
    }
}

// The ports are the owner's: a new install keeps the ports.conf it finds,
// and makes the package's own where there is none.
TEST(InstallKeepsTest, TheOwnersPortsStay)
{
    sandbox::Sandbox box;
    ASSERT_TRUE(Install(box, 0022));
    const std::string ports = std::string(kTarget) + "/etc/httpd/conf/ports.conf";
    const std::string shipped = box.ReadFile(ports);
    EXPECT_NE(shipped.find("Define LintavoPlainPort 8880\n"), std::string::npos) << shipped;
    const std::string owners = "Define LintavoPlainPort 18880\nDefine LintavoTlsPort 18443\n";
    box.WriteFile(ports, owners, 0644);
    ASSERT_TRUE(Install(box, 0022));
    EXPECT_EQ(box.ReadFile(ports), owners);
    ASSERT_EQ(unlink(ports.c_str()), 0);
    ASSERT_TRUE(Install(box, 0022));
    EXPECT_EQ(box.ReadFile(ports), shipped);
}

}  // namespace
}  // namespace package_test
