// lock_directory.cpp - walks down to a lock file's directory with openat, so
// that no component is reached through a symbolic link: the lock directories
// lie in a world-writable tree, where anyone may plant one.

#include "lock_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kolvcore_internal.h"

namespace standin {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kDirectoryMode = 0755;

// Opens the directory `name` in `parent`, making it when it is missing.
int OpenOrMake(int parent, const char *name)
{
    int fd = openat(parent, name, kDirectoryFlags);
    if (fd < 0 && errno == ENOENT) {
        if (mkdirat(parent, name, kDirectoryMode) != 0 && errno != EEXIST) {
            return -1;
        }
        fd = openat(parent, name, kDirectoryFlags);
    }
    return fd;
}

}  // namespace

int OpenLockDirectory(const char *dir)
{
    char *components = strdup(dir);
    if (components == nullptr) {
        STANDIN_RAISE(kErrNoMemory);
        return -1;
    }
    int fd = open(dir[0] == '/' ? "/" : ".", kDirectoryFlags);
    char *rest = components;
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
        const int next = OpenOrMake(fd, name);
        close(fd);
        fd = next;
    }
    free(components);
    if (fd < 0) {
        STANDIN_RAISE(kErrLockPath);
    }
    return fd;
}

}  // namespace standin
