// update_share_folder_alias: rebuilds the web server's share-folder alias
// file from the platform's shared folders, puts it in place of the live file
// by one rename and has the package's control script reload the server.  A
// lock file keeps two runs apart.  Failures go to the system log; the exit
// status is 0 when the rebuild and the reload both succeeded, 255 otherwise.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "kolvcore.h"
#include "kolvsdk.h"

namespace {

// The file's own name, without the directories the build passed along.
constexpr const char *BaseName(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}

constexpr const char *kSourceFile = BaseName(__FILE__);

constexpr const char kLockFile[] = "/run/lock/Lintavo/update_share_folder_alias";
constexpr int kLockMode = 1;
constexpr int kLockWaitLimit = 30;
constexpr const char kControlScript[] =
    "/var/packages/Lintavo/target/scripts/kolvlintavo_httpd_control.sh";

constexpr const char kAliasFile[] =
    "/var/packages/Lintavo/target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav";
constexpr const char kTempAliasFile[] =
    "/var/packages/Lintavo/target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav_tmp";
// The longest name a folder may have: the longest file name.
constexpr long kMaxNameLength = 255;
// The longest path a folder may have: the web server opens no file whose name
// is longer than 4064 bytes, and a file in the folder adds a slash and a name
// of up to 255 bytes to the path.
constexpr long kMaxPathLength = 4064 - 1 - kMaxNameLength;
// A stream creates its file 0666 less the umask: this one makes it 0644.
constexpr mode_t kTempFileUmask = 022;
constexpr int kListSize = 1024;
constexpr int kShareFlags = 0x0A07;
// Room reserved for each folder's alias line before the walk; lines are seldom
// longer, and room that stays unused is seldom touched, so costs little
// memory (a huge page is taken whole, where the system gives one).
constexpr size_t kLineRoom = 64;
// The text's room is backed by pages of this size where the system has them.
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// While the walk goes on, the text gathered is written to the temporary file
// whenever this much of it is new, and its write-back to the disk is started
// at once, so that the fsync at the end has little left to wait for.
constexpr size_t kWritePiece = size_t{1} << 20;

// Logs the failure of platform call `call`, reported at `line`, with the
// platform's last error, read before anything else can change it.
void LogPlatformFailure(const char *call, int line)
{
    const unsigned int code = NUCLErrGet();
    const char *file = NUCLErrorGetFile();
    const int error_line = NUCLErrorGetLine();
    syslog(LOG_ERR, "%s:%d Fail to %s().[0x%04X %s:%d]", kSourceFile, line, call, code,
           file, error_line);
}

// The length of `text` when it may stand inside a double-quoted argument of
// the web server's configuration as it is: nothing that ends the argument,
// escapes, breaks the line or names a configuration variable.  -1 when it may
// not, or when there is no text.
long PlainArgumentLength(const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    const char *p = text;
    for (;;) {
        p += std::strcspn(p, "\"\\\r\n$");
        if (*p == '\0') {
            return p - text;
        }
        if (*p != '$' || p[1] == '{') {
            return -1;
        }
        ++p;  // a '$' that starts no variable
    }
}

// The length of the folder's name when the web server serves the folder at
// "/" and that name, and at no URL of another folder: one segment of a URL
// path (not empty, no "/", neither "." nor "..", which the server removes
// before it matches), no longer than a file name may be (a URL of a longer
// one, percent-encoded, may outgrow the request line the server accepts),
// that may stand in a quoted argument.  -1 otherwise.
long UrlSegmentLength(const char *name)
{
    const long length = PlainArgumentLength(name);
    if (length <= 0 || length > kMaxNameLength ||
        std::memchr(name, '/', static_cast<size_t>(length)) != nullptr ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return -1;
    }
    return length;
}

// True when the `length` bytes of the absolute `path` hold a "." or ".."
// segment.
bool HasDotSegment(const char *path, long length)
{
    const char *const end = path + length;
    for (const char *p = path; p < end; p += 2) {
        p = static_cast<const char *>(memmem(p, static_cast<size_t>(end - p), "/.", 2));
        if (p == nullptr) {
            return false;
        }
        const char *after = p + 2 < end && p[2] == '.' ? p + 3 : p + 2;
        if (after == end || *after == '/') {
            return true;
        }
    }
    return false;
}

// The length of the folder's path when it names a directory whose files the
// web server can open, and that directory alone: absolute (a relative one is
// taken inside the server's own root), with no "." or ".." segment (the
// server resolves them in the text, so after a symbolic link or a missing
// directory ".." leads where the kernel would not), short enough that a file
// name of any length fits after it, and fit for a quoted argument (an empty
// one is no argument at all).  -1 otherwise.
long AbsolutePathLength(const char *path)
{
    if (path == nullptr || path[0] != '/') {
        return -1;
    }
    const long length = PlainArgumentLength(path);
    if (length < 0 || length > kMaxPathLength || HasDotSegment(path, length)) {
        return -1;
    }
    return length;
}

// Copies the `length` bytes at `text` to `out`; returns the byte after them.
char *Put(char *out, const char *text, size_t length)
{
    std::memcpy(out, text, length);
    return out + length;
}

// Appends the alias line of one folder, whose name and path have the lengths
// given.  False when memory ran out (or the text would outgrow what a string
// can hold); the text may then end in part of the line and is good only for
// dropping.
bool AppendAliasLine(std::string &text, const char *name, size_t name_length, const char *path,
                     size_t path_length) noexcept
{
    static constexpr char kStart[] = "Alias \"/";
    static constexpr char kMiddle[] = "\" \"";
    static constexpr char kEnd[] = "\"\n";
    constexpr size_t kStartLength = sizeof kStart - 1;
    constexpr size_t kMiddleLength = sizeof kMiddle - 1;
    constexpr size_t kEndLength = sizeof kEnd - 1;
    try {
        const size_t start = text.size();
        text.resize(start + kStartLength + name_length + kMiddleLength + path_length + kEndLength);
        char *p = &text[start];
        p = Put(p, kStart, kStartLength);
        p = Put(p, name, name_length);
        p = Put(p, kMiddle, kMiddleLength);
        p = Put(p, path, path_length);
        Put(p, kEnd, kEndLength);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
    return true;
}

// Asks the system to back the whole huge pages within `bytes` bytes at
// `start` by huge pages where it has them: memory filled at once then costs
// one page fault for every huge page, not one for every 4 KiB page, each of
// which takes microseconds on a virtual machine.  Only a hint; nothing changes
// where it is refused.
void AdviseHugePages(const char *start, size_t bytes) noexcept
{
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHugePage - 1);
    if (first < end) {
        (void)madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    }
}

// Reserves room for `lines` alias lines, so that the text seldom grows, each
// time copying itself, on the way.  Only a hint: when memory runs out here (or
// the room would outgrow what a string can hold), the appends find out for
// themselves.
void ReserveAliasText(std::string &text, int lines) noexcept
{
    const size_t count = static_cast<size_t>(lines);
    if (count > text.max_size() / kLineRoom) {
        return;
    }
    try {
        text.reserve(count * kLineRoom);
    } catch (const std::bad_alloc &) {
        return;
    }
    AdviseHugePages(text.data(), text.capacity());
}

// Writes the text after its first `written` bytes to `out` and starts their
// write-back to the disk; returns the bytes of the text written so far.  A
// failed write leaves the stream failed, for the caller to find at the end.
size_t WriteOn(std::ofstream &out, int sync_fd, const std::string &text, size_t written)
{
    const size_t length = text.size() - written;
    out.write(text.data() + written, static_cast<std::streamsize>(length));
    out.flush();
    if (out.good() && sync_fd >= 0) {
        // Only a start: the fsync at the end waits for the write-back and
        // reports its failure, which this call may not.
        (void)sync_file_range(sync_fd, static_cast<off_t>(written), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
    }
    return text.size();
}

// Opens `out` on the temporary file, made afresh: one left over from an
// interrupted run is removed first.  The file is 0644 (root writes it,
// everyone may read it) whatever the caller's umask or the mode the old one
// had: the web server runs what the file says as root, so no other user may
// ever write to it, nor hold it open for writing from an earlier run.  Memory
// running out there leaves the stream closed and failed, as any failed open
// does.
void OpenTemporaryFile(std::ofstream &out) noexcept
{
    unlink(kTempAliasFile);
    const mode_t caller_umask = umask(kTempFileUmask);
    try {
        out.open(kTempAliasFile, std::ios::out | std::ios::trunc);
    } catch (const std::bad_alloc &) {
        out.setstate(std::ios::failbit);
    }
    umask(caller_umask);
}

}  // namespace

// Takes the run lock.  Returns the lock descriptor, or -1 when no lock is held.
int AcquireFileLock()
{
    int fd = -1;
    if (NUCLFileLockTimeByFile(kLockFile, kLockMode, kLockWaitLimit, &fd) == 0) {
        LogPlatformFailure("NUCLFileLockTimeByFile", __LINE__);
        fd = -1;
    }
    return fd;
}

// Gives the run lock back and removes the lock file.  Returns 0 when the lock
// was given back or there was none to give back, -1 when the unlock failed.
int ReleaseFileLock(int fd)
{
    if (fd <= 0) {
        return 0;
    }
    if (NUCLFileUnlockByFile(fd) == 0) {
        LogPlatformFailure("NUCLFileUnlockByFile", __LINE__);
        return -1;
    }
    unlink(kLockFile);
    return 0;
}

// Rebuilds the alias file: one line for each shared folder, gathered in
// memory and written to the temporary file as it grows, made durable and
// renamed over the live file.  Returns 0 when the live file has been
// replaced, -1 on any failure, which it has logged; the live file is then as
// it was.
int UpdateShareFolderAlias()
{
    int result = -1;
    std::string text;
    SzList *list = nullptr;
    KOLVShare *share = nullptr;
    std::ofstream out;
    int sync_fd = -1;
    size_t written = 0;  // the bytes of the text in the temporary file

    OpenTemporaryFile(out);
    // The descriptor for fsync is opened before any text is written, so that
    // it sees every write-back error of the text.
    if (out.is_open()) {
        sync_fd = open(kTempAliasFile, O_RDONLY | O_CLOEXEC);
    }

    list = NUCLSzListAlloc(kListSize);
    if (list == nullptr) {
        LogPlatformFailure("NUCLSzListAlloc", __LINE__);
        goto exit;
    }
    if (KOLVShareEnum(&list, kShareFlags) < 0) {
        LogPlatformFailure("KOLVShareEnum", __LINE__);
        goto exit;
    }
    ReserveAliasText(text, list->count);
    for (int i = 0; i < list->count; ++i) {
        const char *item = NUCLSzListGet(list, i);
        if (item == nullptr) {
            LogPlatformFailure("NUCLSzListGet", __LINE__);
            goto exit;
        }
        if (KOLVShareGet(item, &share) < 0) {
            LogPlatformFailure("KOLVShareGet", __LINE__);
            goto exit;
        }
        const long name_length = UrlSegmentLength(share->name);
        const long path_length = name_length < 0 ? -1 : AbsolutePathLength(share->path);
        if (path_length < 0) {
            continue;
        }
        if (!AppendAliasLine(text, share->name, static_cast<size_t>(name_length), share->path,
                             static_cast<size_t>(path_length))) {
            std::string().swap(text);  // gives its memory back before logging
            syslog(LOG_ERR, "%s:%d Out of memory for the alias text", kSourceFile, __LINE__);
            goto exit;
        }
        if (text.size() - written >= kWritePiece && out.good()) {
            written = WriteOn(out, sync_fd, text, written);
        }
    }

    if (!out.is_open() && !out.good()) {
        syslog(LOG_ERR, "%s:%d ofstream failed", kSourceFile, __LINE__);
        goto exit;
    }

    out.write(text.data() + written, static_cast<std::streamsize>(text.size() - written));
    out.put('\n');
    out.flush();
    if (!out.good() || sync_fd < 0 || fsync(sync_fd) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to write the temporary alias file", kSourceFile, __LINE__);
        goto exit;
    }

    if (rename(kTempAliasFile, kAliasFile) < 0) {
        LogPlatformFailure("rename", __LINE__);
        goto exit;
    }
    result = 0;

exit:
    out.close();
    if (sync_fd >= 0) {
        close(sync_fd);
    }
    if (list != nullptr) {
        NUCLSzListFree(list);
    }
    if (share != nullptr) {
        KOLVShareFree(share);
    }
    unlink(kTempAliasFile);
    return result;
}

int main(int, char **)
{
    int status = -1;

    const int lock_fd = AcquireFileLock();
    if (lock_fd < 0) {
        syslog(LOG_ERR, "%s:%d Fail to AcquireFileLock", kSourceFile, __LINE__);
        return -1;
    }

    if (UpdateShareFolderAlias() < 0) {
        syslog(LOG_ERR, "%s:%d Fail to UpdateShareFolderAlias", kSourceFile, __LINE__);
    } else if (NUCLExec(kControlScript, "reload", "", "", "") < 0) {
        syslog(LOG_ERR, "%s:%d Fail to reload WebDAV", kSourceFile, __LINE__);
    } else {
        status = 0;
    }

    if (ReleaseFileLock(lock_fd) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to ReleaseFileLock", kSourceFile, __LINE__);
    }
    return status;
}
