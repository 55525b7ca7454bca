// lock_directory.cpp - walks down to a lock file's directory with openat,
// making what is missing.  The lock directories lie in a world-writable tree,
// where anyone may plant a symbolic link in place of a directory the system
// has not made yet.  So neither the lock's own directory nor anything inside
// a world-writable directory is reached through a symbolic link; links that
// only the system can have made (/var/run) are followed.  And the lock's
// directory must belong to the caller and be writable by nobody else: one
// made by someone else first could hold a lock, or a companion file, of
// theirs.

#include "lock_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "kolvcore_internal.h"

namespace standin {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Others may look in but not write: the lock refuses a directory they may.
constexpr mode_t kDirectoryMode = 0755;

// Opens the directory `name` in `parent` with `flags`, making it when it is
// missing.
int OpenOrMake(int parent, const char *name, int flags)
{
    int fd = openat(parent, name, flags);
    if (fd < 0 && errno == ENOENT) {
        if (mkdirat(parent, name, kDirectoryMode) != 0 && errno != EEXIST) {
            return -1;
        }
        fd = openat(parent, name, flags);
    }
    return fd;
}

// The flags to open a component with: no symbolic link when it is the last
// (`rest` names no further one) or lies in a world-writable directory.
int ComponentFlags(int parent, const char *rest)
{
    struct stat st = {};
    const bool last = rest[strspn(rest, "/")] == '\0';
    const bool shared = fstat(parent, &st) != 0 || (st.st_mode & S_IWOTH) != 0;
    return last || shared ? kDirectoryFlags | O_NOFOLLOW : kDirectoryFlags;
}

}  // namespace

int OpenLockDirectory(const char *dir)
{
    std::string components;
    try {
        components = dir;  // cut in place, a component at a time
    } catch (const std::bad_alloc &) {
        STANDIN_RAISE(kErrNoMemory);
        return -1;
    }
    int fd = open(dir[0] == '/' ? "/" : ".", kDirectoryFlags);
    char *rest = &components[0];
    while (fd >= 0 && *rest != '\0') {
        char *name = rest;
        char *slash = strchr(rest, '/');
        if (slash != nullptr) {
            *slash = '\0';
            rest = slash + 1;
        } else {
            rest += strlen(rest);
        }
        if (*name == '\0') {
            continue;
        }
        const int next = OpenOrMake(fd, name, ComponentFlags(fd, rest));
        close(fd);
        fd = next;
    }
    struct stat st = {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        STANDIN_RAISE(kErrLockPath);
    }
    return fd;
}

}  // namespace standin
