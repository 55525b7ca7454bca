// kolvlintavo_log_keeper.cpp - writes one of the web server's logs, read on
// standard input, to two files of up to 8 MiB.
//   kolvlintavo_log_keeper LOG
// Lines go to the end of LOG.  Once LOG is full it becomes LOG.1, in place
// of the older LOG.1, and a new LOG with its owner, group and mode takes what
// follows: LOG holds the newest lines, LOG.1 those before.
// The server starts a keeper for each configuration and tells the replaced
// one to end (SIGTERM) while processes of that configuration still finish
// their requests and log them into its pipe; when it stops, it waits for the
// keeper to end before it closes its own end of the pipe.  So at SIGTERM the
// keeper ends at once and a child of its own goes on from there, to the end
// of the input, once the last of those processes is gone.  Each
// keeper of a log takes the lock of the log's directory for every write and
// finds LOG by its name, so that any number of them share the two files
// without one emptying or losing what another wrote.
// A log it cannot open (LOG a symbolic link, say) loses its lines, and the
// keeper says so on standard error once; exit status 0 at the end of input,
// 2 on a wrong command line.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr off_t kLogBytes = 8 << 20;
// What is read at once, and the longest piece of a line kept back until its
// end comes, so that a line is not split between the two files.
constexpr size_t kChunk = 64 << 10;

struct Log {
    std::string path;
    int directory = -1;  // locked for each write
    int fd = -1;         // LOG as it was last found
    bool said = false;   // whether a failure was reported

    // Opens LOG anew unless `fd` is still the file of that name.
    void Find()
    {
        struct stat named, open_file;
        if (fd >= 0 && lstat(path.c_str(), &named) == 0 && fstat(fd, &open_file) == 0 &&
            named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino) {
            return;
        }
        if (fd >= 0) {
            close(fd);
        }
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
        if (fd < 0 && !said) {
            fprintf(stderr, "kolvlintavo_log_keeper: cannot open %s: %s\n", path.c_str(),
                    strerror(errno));
            said = true;
        }
    }

    // Moves a full LOG to LOG.1 and opens a new LOG like it for `size` bytes
    // more; where LOG.1 cannot be replaced, empties LOG, so that the log
    // keeps its bound.
    void MakeRoom(size_t size)
    {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size == 0 || st.st_size + off_t(size) <= kLogBytes) {
            return;
        }
        if (rename(path.c_str(), (path + ".1").c_str()) != 0) {
            (void)!ftruncate(fd, 0);
            return;
        }
        close(fd);
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  st.st_mode & 0777);
        if (fd >= 0) {
            (void)!fchown(fd, st.st_uid, st.st_gid);
            (void)!fchmod(fd, st.st_mode & 0777);
        }
    }

    void Append(const char *data, size_t size)
    {
        flock(directory, LOCK_EX);
        Find();
        if (fd >= 0) {
            MakeRoom(size);
        }
        while (fd >= 0 && size > 0) {
            const ssize_t n = write(fd, data, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            data += n;
            size -= size_t(n);
        }
        flock(directory, LOCK_UN);
    }
};

// The child goes on where the keeper was, the keeper ends.
void HandOn(int)
{
    if (fork() > 0) {
        _exit(0);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] != '/') {
        fprintf(stderr, "usage: kolvlintavo_log_keeper /PATH/OF/LOG\n");
        return 2;
    }
    struct sigaction term = {};
    term.sa_handler = HandOn;
    term.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &term, nullptr);
    Log log;
    log.path = argv[1];
    const std::string directory = log.path.substr(0, log.path.rfind('/') + 1);
    log.directory = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (log.directory < 0) {
        fprintf(stderr, "kolvlintavo_log_keeper: cannot open %s: %s\n", directory.c_str(),
                strerror(errno));
        log.said = true;
    }
    std::string pending;
    char buffer[kChunk];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(buffer, size_t(got));
        size_t end = pending.rfind('\n');
        if (end == std::string::npos) {
            if (pending.size() < kChunk) {
                continue;
            }
            end = pending.size() - 1;
        }
        if (log.directory >= 0) {
            log.Append(pending.data(), end + 1);
        }
        pending.erase(0, end + 1);
    }
    if (!pending.empty() && log.directory >= 0) {
        log.Append(pending.data(), pending.size());
    }
    return 0;
}
