// lock_directory.h - opening the directory of a lock file.
#ifndef STANDIN_LOCK_DIRECTORY_H
#define STANDIN_LOCK_DIRECTORY_H

namespace standin {

// Opens the directory `dir` (absolute, or relative to the working directory),
// creating it and its missing parents with mode 0755, one component at a time.
// Neither the directory itself nor anything in a world-writable directory is
// reached through a symbolic link; other links above it are followed.  The
// directory must belong to the caller and be writable by nobody else.
// Returns a close-on-exec descriptor, or -1 with the last error set.
int OpenLockDirectory(const char *dir);

}  // namespace standin

#endif  // STANDIN_LOCK_DIRECTORY_H
