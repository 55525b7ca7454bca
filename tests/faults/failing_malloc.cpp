// failing_malloc.cpp - a test-only library, preloaded into the tool
// (LD_PRELOAD), that makes exactly one allocation of a run fail: the N-th
// call of malloc, calloc or realloc, N from FAILING_MALLOC_AT (from 1),
// counted from the tool's first platform call.
//
// Where counting starts.  What the loader and the C and C++ libraries
// allocate while they set themselves up before main is not the tool's, and
// failing it would test nothing of the tool.  The tool's first platform call
// is NUCLFileLockTimeByFile, so this library defines that call as well: being
// preloaded, its definition is the one the tool's call binds to.  It starts
// the count and hands the call on to the platform library's own definition,
// the next one in the lookup order.  From then on every allocation of the
// process counts, the platform's and the tool's alike: the C++ library's
// operator new allocates through malloc, and so do strdup, fopen and the rest
// of the C library, whose own calls of malloc bind to these definitions too.
// A process that never makes that call (the control script, which inherits
// the environment) never counts and never fails.
//
// The blocks come from the C library's allocator itself (__libc_malloc and
// its kin), so free() needs no wrapper and nothing has to be looked up before
// the first allocation.  realloc() with size 0 frees and is not counted.
// Aligned allocations are not failed; nothing on the tool's paths makes one.
//
// When it fails the allocation it appends "N CALL SIZE" to the file named by
// FAILING_MALLOC_REPORT right away, with write(2) and without allocating, so
// the test learns that the run reached N even if the process dies after it.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
}

namespace {

long fail_at = 0;     // the allocation to fail; 0: none
long counted = 0;     // allocations since counting started
bool counting = false;
const char *report_path = nullptr;

// Appends `text` to `line` at `*used`, as far as it fits.
void Append(char *line, size_t room, size_t *used, const char *text)
{
    while (*text != '\0' && *used + 1 < room) {
        line[(*used)++] = *text++;
    }
    line[*used] = '\0';
}

void AppendNumber(char *line, size_t room, size_t *used, unsigned long value)
{
    char digits[24];
    size_t n = sizeof digits - 1;
    digits[n] = '\0';
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n > 0);
    Append(line, room, used, digits + n);
}

void Report(const char *call, size_t size)
{
    if (report_path == nullptr) {
        return;
    }
    char line[96];
    size_t used = 0;
    AppendNumber(line, sizeof line, &used, static_cast<unsigned long>(counted));
    Append(line, sizeof line, &used, " ");
    Append(line, sizeof line, &used, call);
    Append(line, sizeof line, &used, " ");
    AppendNumber(line, sizeof line, &used, size);
    Append(line, sizeof line, &used, "\n");
    const int saved = errno;
    const int fd = open(report_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t written = write(fd, line, used);
        (void)written;
        close(fd);
    }
    errno = saved;
}

// True when this allocation is the one to fail; it is then reported.
bool FailsNow(const char *call, size_t size)
{
    if (!counting) {
        return false;
    }
    ++counted;
    if (counted != fail_at) {
        return false;
    }
    Report(call, size);
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void *malloc(size_t size) noexcept
{
    return FailsNow("malloc", size) ? nullptr : __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(size_t count, size_t size) noexcept
{
    return FailsNow("calloc", count * size) ? nullptr : __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void *realloc(void *block, size_t size) noexcept
{
    if (block != nullptr && size == 0) {
        return __libc_realloc(block, size);
    }
    return FailsNow("realloc", size) ? nullptr : __libc_realloc(block, size);
}

__attribute__((visibility("default"))) int NUCLFileLockTimeByFile(const char *path, int mode,
                                                                 int wait, int *fd)
{
    using Lock = int (*)(const char *, int, int, int *);
    static Lock platform_lock = nullptr;
    if (platform_lock == nullptr) {
        platform_lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "NUCLFileLockTimeByFile"));
        if (platform_lock == nullptr) {
            static const char message[] = "failing_malloc: no NUCLFileLockTimeByFile to call\n";
            const ssize_t written = write(2, message, sizeof message - 1);
            (void)written;
            abort();
        }
    }
    if (!counting) {
        const char *at = getenv("FAILING_MALLOC_AT");
        fail_at = at != nullptr ? strtol(at, nullptr, 10) : 0;
        report_path = getenv("FAILING_MALLOC_REPORT");
        counting = true;
    }
    return platform_lock(path, mode, wait, fd);
}

}  // extern "C"
