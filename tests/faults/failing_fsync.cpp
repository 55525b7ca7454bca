// failing_fsync.cpp - a test-only library, preloaded into the tool
// (LD_PRELOAD), in whose process every fsync and fdatasync fails with EIO,
// as when the disk reports that it could not write the file's data back.
// Nothing else changes: the data were written to the file, and stay there.

#include <errno.h>

extern "C" {

__attribute__((visibility("default"))) int fsync(int)
{
    errno = EIO;
    return -1;
}

__attribute__((visibility("default"))) int fdatasync(int)
{
    errno = EIO;
    return -1;
}

}  // extern "C"
