// kolvlintavo_lock_dir.cpp - puts the run lock's directory in place,
// /run/lock/Lintavo, root's and 0755, whatever a user left there.
//   kolvlintavo_lock_dir
// Runs as root, from scripts/kolvlintavo_package_hooks.sh; prints nothing on
// success and a short reason on standard error on failure, exit status 0 or 1.
// When what was there cannot all be removed, rm says why, and the directory
// is in place all the same.
//
// Until the boot empties it, /run/lock is anyone's: a user may have left a
// symbolic link, a file or a directory of their own at the path, and may make
// one again the moment it is gone.  So nothing is removed first: a fresh
// directory of root's, under a random name beside it, takes the path in one
// rename (renameat2(2): RENAME_NOREPLACE when nothing is there,
// RENAME_EXCHANGE otherwise), and what was there, now under the random name,
// is removed after.  Once root's directory is in place, the sticky /run/lock
// keeps it.  A directory of root's that is there already stays as it is: a
// run of the tool may hold its lock in it.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLockDir[] = "/run/lock/Lintavo";
// Each try fails only when the path appeared or vanished since it was looked at.
constexpr int kTries = 100;

char fresh[] = "/run/lock/.Lintavo.XXXXXX";
bool made_fresh = false;

// Says `message` and `path`, with the reason errno gives, and exits 1,
// leaving no fresh directory behind.
[[noreturn]] void Fail(const char *message, const char *path)
{
    fprintf(stderr, "kolvlintavo_lock_dir: %s %s: %s\n", message, path, strerror(errno));
    if (made_fresh) {
        rmdir(fresh);
    }
    exit(1);
}

// Whether `path` is a directory of root's; a symbolic link is not one.
// Fails the program when `path` cannot be looked at for any other reason
// than being missing; `*there` tells whether it exists.
bool IsRootsDirectory(const char *path, bool *there)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) {
            Fail("cannot look at", path);
        }
        *there = false;
        return false;
    }
    *there = true;
    return S_ISDIR(st.st_mode) && st.st_uid == 0;
}

}  // namespace

int main()
{
    for (int tries = 0; tries < kTries; tries++) {
        bool there;
        if (IsRootsDirectory(kLockDir, &there)) {
            if (made_fresh && rmdir(fresh) != 0) {
                Fail("cannot remove", fresh);
            }
            return 0;
        }
        if (!made_fresh) {
            if (mkdtemp(fresh) == nullptr) {
                Fail("cannot make a directory like", fresh);
            }
            made_fresh = true;
            if (chmod(fresh, 0755) != 0) {
                Fail("cannot set the mode of", fresh);
            }
        }
        const unsigned flags = there ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (renameat2(AT_FDCWD, fresh, AT_FDCWD, kLockDir, flags) != 0) {
            if (errno == ENOSYS || errno == EINVAL) {
                Fail("no atomic rename here (renameat2's RENAME_EXCHANGE and RENAME_NOREPLACE "
                     "need Linux 3.15 or later and a file system that has them) to replace",
                     kLockDir);
            }
            if (errno != EEXIST && errno != ENOENT) {
                Fail("cannot rename a directory onto", kLockDir);
            }
            continue;
        }
        if (!there) {
            return 0;
        }
        // `fresh` now names what was there.  Only root can have made a
        // directory of root's there since the look (a run of the tool makes
        // its lock's directory when it is missing): that one goes back.
        if (IsRootsDirectory(fresh, &there)) {
            if (renameat2(AT_FDCWD, fresh, AT_FDCWD, kLockDir, RENAME_EXCHANGE) != 0) {
                Fail("cannot put back the directory of root's at", kLockDir);
            }
            continue;
        }
        // rm removes a link itself and goes into no directory by a path
        // that its owner could change meanwhile.
        made_fresh = false;
        execl("/bin/rm", "rm", "-rf", "--", fresh, static_cast<char *>(nullptr));
        Fail("cannot run /bin/rm to remove", fresh);
    }
    fprintf(stderr, "kolvlintavo_lock_dir: %s kept changing, nothing put in place\n", kLockDir);
    rmdir(fresh);
    return 1;
}
