// update_share_folder_alias: rebuilds the web server's share-folder alias
// file from the platform's shared folders, puts it in place of the live file
// by one rename and has the package's control script reload the server.  A
// lock file keeps two runs apart.  Failures go to the system log; the exit
// status is 0 when the rebuild and the reload both succeeded, 255 otherwise.

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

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
constexpr int kLockMode = 1;  // exclusive, the platform's only mode
// Seconds to wait for the run ahead; a run that waits longer fails, logged.
constexpr int kLockWaitLimit = 30;
constexpr const char kControlScript[] =
    "/var/packages/Lintavo/target/scripts/kolvlintavo_httpd_control.sh";

constexpr const char kAliasFile[] =
    "/var/packages/Lintavo/target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav";
constexpr const char kTempAliasFile[] =
    "/var/packages/Lintavo/target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav_tmp";
// The list's room before the enumeration: more than an appliance's folders
// as a rule; the platform grows the list past it.
constexpr int kListSize = 1024;
// Selects, in the platform's terms (bits 0-2, 9 and 11), the shared folders
// that this package serves; what each bit means is the platform's to say.
constexpr int kShareFlags = 0x0A07;
// The longest name a folder may have: the longest file name.
constexpr size_t kMaxNameLength = 255;
// The web server opens no file whose name is longer than 4064 bytes, and a
// file in the folder adds a slash and a name to the path.
constexpr size_t kMaxPathLength = 4064 - 1 - kMaxNameLength;
// A stream creates its file 0666 less the umask: this one makes it 0644.
constexpr mode_t kTempFileUmask = 022;
// The room reserved for each folder's line; few are longer.
constexpr size_t kLineRoom = 64;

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

// True when `text` (a C string) can stand quoted in the server's configuration
// as it is: nothing in it ends the argument or line, escapes or is a variable.
bool IsPlainArgument(std::string_view text)
{
    return std::strpbrk(text.data(), "\"\\\r\n") == nullptr &&
           text.find("${") == std::string_view::npos;
}

// True when the server serves this name's URL and no other folder's there: one
// segment, not "." or ".." (the server drops those), no longer than a file name.
bool IsServedName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxNameLength && IsPlainArgument(name) &&
           name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// True when `path` holds a "." or ".." segment.
bool HasDotSegment(std::string_view path)
{
    for (size_t dot = path.find("/."); dot != std::string_view::npos;
         dot = path.find("/.", dot + 1)) {
        const size_t after = path.compare(dot, 3, "/..") == 0 ? dot + 3 : dot + 2;
        if (after == path.size() || path[after] == '/') {
            return true;
        }
    }
    return false;
}

// True when the server serves the directory `path` names: it takes a relative
// path in its own root, resolves "." and ".." in the text, opens no long names.
bool IsServedPath(std::string_view path)
{
    return !path.empty() && path[0] == '/' && path.size() <= kMaxPathLength &&
           IsPlainArgument(path) && !HasDotSegment(path);
}

// Appends the alias line of one folder.  False when memory ran out; the text
// may then end in part of the line and is good only for dropping.
bool AppendAliasLine(std::string &text, std::string_view name, std::string_view path) noexcept
{
    try {
        text.append("Alias \"/").append(name).append("\" \"").append(path).append("\"\n");
    } catch (const std::exception &) {  // bad_alloc, or length_error past max_size()
        return false;
    }
    return true;
}

// Reserves room for `lines` lines, so that the text seldom copies itself as it
// grows.  Only a hint: when memory is short, the appends find out.
void ReserveAliasText(std::string &text, int lines) noexcept
{
    if (lines <= 0 || static_cast<size_t>(lines) > text.max_size() / kLineRoom) {
        return;
    }
    try {
        text.reserve(static_cast<size_t>(lines) * kLineRoom);
    } catch (const std::exception &) {
    }
}

// Opens `out` on the temporary file, made afresh with mode 0644 whatever the
// umask: the web server runs what it says as root, so no other user may write
// to it or hold open a left-over one, which is removed first.  Memory running
// out leaves the stream closed and failed, as any failed open does.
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

// Gives the run lock back and removes the lock file.  False when the unlock
// failed, which it has logged; the lock file then stays.
bool ReleaseFileLock(int fd)
{
    if (fd <= 0) {
        return true;
    }
    if (NUCLFileUnlockByFile(fd) == 0) {
        LogPlatformFailure("NUCLFileUnlockByFile", __LINE__);
        return false;
    }
    unlink(kLockFile);
    return true;
}

// Rebuilds the alias file: one line for each served folder, gathered in
// memory, written whole, made durable and renamed over the live file.
// True when the live file has been replaced; false on any failure, which it
// has logged, and the live file is then as it was.
bool UpdateShareFolderAlias()
{
    bool replaced = false;
    std::string text;
    SzList *list = nullptr;
    KOLVShare *share = nullptr;
    std::ofstream out;
    int sync_fd = -1;

    OpenTemporaryFile(out);
    // The stream has no descriptor to give, so fsync gets one of its own,
    // opened before anything is written so that it sees every write-back error.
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
        if (share->name == nullptr || share->path == nullptr) {
            continue;
        }
        const std::string_view name = share->name;
        const std::string_view path = share->path;
        if (!IsServedName(name) || !IsServedPath(path)) {
            continue;
        }
        if (!AppendAliasLine(text, name, path)) {
            std::string().swap(text);  // gives its memory back, for syslog
            syslog(LOG_ERR, "%s:%d Out of memory for the alias text", kSourceFile, __LINE__);
            goto exit;
        }
    }

    if (!out.is_open() && !out.good()) {
        syslog(LOG_ERR, "%s:%d ofstream failed", kSourceFile, __LINE__);
        goto exit;
    }

    // A full disk fails the write, the flush or the fsync; any of them must
    // keep the part written from replacing the live file.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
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
    replaced = true;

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
    return replaced;
}

int main(int, char **)
{
    int status = -1;

    const int lock_fd = AcquireFileLock();
    if (lock_fd < 0) {
        syslog(LOG_ERR, "%s:%d Fail to AcquireFileLock", kSourceFile, __LINE__);
        return -1;
    }

    if (!UpdateShareFolderAlias()) {
        syslog(LOG_ERR, "%s:%d Fail to UpdateShareFolderAlias", kSourceFile, __LINE__);
    } else if (NUCLExec(kControlScript, "reload", "", "", "") < 0) {
        syslog(LOG_ERR, "%s:%d Fail to reload WebDAV", kSourceFile, __LINE__);
    } else {
        status = 0;
    }

    if (!ReleaseFileLock(lock_fd)) {
        syslog(LOG_ERR, "%s:%d Fail to ReleaseFileLock", kSourceFile, __LINE__);
    }
    return status;
}
