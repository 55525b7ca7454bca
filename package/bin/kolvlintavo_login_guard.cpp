// kolvlintavo_login_guard.cpp - counts the web server's failed logins per
// client network, bars a network that fails too often (login_limits.h) and
// keeps a log of them that no flood of other lines rolls over.
//   kolvlintavo_login_guard LOG
// The server starts it as root, as the program of a log that has one line,
// "ADDRESS NAME", for each request whose password check failed.  It opens LOG
// and LOG.1 (which the control script makes, root's and the log group's),
// then becomes the package's own account.  Once a minute it writes a line per
// address and name that failed in that minute, and one line for each bar;
// the log is written to two files of up to kLogBytes in turn, so it keeps at
// least the last kLogBytes; without them it bars all the same, and says so
// on standard error.  Ends at the end of its input or at SIGTERM, writing
// what it counted first; exit status 1, with a reason on standard error,
// when it cannot become the account.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "login_limits.h"

namespace {

constexpr off_t kLogBytes = 4 << 20;
// Longer lines are no request's (the server takes 8 KB of a header).
constexpr size_t kMaxLine = 8192;

struct Log {
    int fds[2] = {-1, -1};  // LOG and LOG.1
    int current = 0;

    // Appends `line`; the other file, emptied, takes over once this one is full.
    void Write(const std::string &line)
    {
        if (fds[0] < 0 || fds[1] < 0) {
            return;
        }
        struct stat st;
        if (fstat(fds[current], &st) == 0 && st.st_size + off_t(line.size()) > kLogBytes) {
            current = 1 - current;
            (void)!ftruncate(fds[current], 0);
        }
        (void)!write(fds[current], line.data(), line.size());
    }
};

std::string Now()
{
    char text[32];
    const time_t now = time(nullptr);
    struct tm tm;
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", localtime_r(&now, &tm));
    return text;
}

// Set when the server ends this program, which then writes what it counted.
volatile sig_atomic_t g_ended = 0;

void NoteEnded(int)
{
    g_ended = 1;
}

// Becomes the package's account, with no other group; false on failure.
bool BecomeTheAccount()
{
    const passwd *pw = getpwnam(login_limits::kAccount);
    return pw != nullptr && setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 &&
           setuid(pw->pw_uid) == 0 && getuid() == pw->pw_uid && prctl(PR_SET_DUMPABLE, 0) == 0;
}

// Bars `network` until kBarSeconds from now.
bool Bar(const std::string &network)
{
    const int fd = open(login_limits::BarFile(network).c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += login_limits::kBarSeconds;
    times[1] = times[0];
    const bool done = futimens(fd, times) == 0;
    close(fd);
    return done;
}

// Removes the files of bars that have ended, which no one reads again.
void RemoveEndedBars()
{
    DIR *dir = opendir(login_limits::kLimitsDir);
    if (dir == nullptr) {
        return;
    }
    const time_t now = time(nullptr);
    for (const dirent *entry; (entry = readdir(dir)) != nullptr;) {
        struct stat st;
        if (entry->d_name[0] != '.' &&
            fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_mtime <= now) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

// What is counted: the failures of each network within the window, and of
// each address and name since the last summary.
struct Counts {
    std::map<std::string, std::deque<time_t>> failures;
    std::map<std::pair<std::string, std::string>, long> minute;
};

// Counts the failed login that `line` ("ADDRESS NAME") tells of, and bars
// the address's network when that makes too many.
void Count(const std::string &line, Counts &counts, Log &log)
{
    const size_t space = line.find(' ');
    const std::string address = line.substr(0, std::min(space, size_t(64)));
    const std::string name = space == std::string::npos ? "" : line.substr(space + 1, 255);
    const std::string network = login_limits::Network(address);
    const time_t at = time(nullptr);
    std::deque<time_t> &times = counts.failures[network];
    times.push_back(at);
    while (times.front() <= at - login_limits::kWindowSeconds) {
        times.pop_front();
    }
    ++counts.minute[{address, name}];
    if (times.size() < size_t(login_limits::kFailures)) {
        return;
    }
    times.clear();
    const bool barred = Bar(network);
    log.Write(Now() + " " + network + " barred for " + std::to_string(login_limits::kBarSeconds) +
              " s: " + std::to_string(login_limits::kFailures) + " failed logins within " +
              std::to_string(login_limits::kWindowSeconds) + " s, the last from " + address +
              (barred ? "" : " (cannot bar it: " + std::string(strerror(errno)) + ")") + "\n");
}

// Writes a line for each address and name that failed since the last
// summary, and forgets what is out of the window.
void Summarise(Counts &counts, Log &log)
{
    for (const auto &[who, count] : counts.minute) {
        log.Write(Now() + " " + who.first + " user " + who.second + ": " + std::to_string(count) +
                  " failed logins\n");
    }
    counts.minute.clear();
    const time_t out = time(nullptr) - login_limits::kWindowSeconds;
    for (auto at = counts.failures.begin(); at != counts.failures.end();) {
        at = at->second.empty() || at->second.back() <= out ? counts.failures.erase(at)
                                                            : std::next(at);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kolvlintavo_login_guard LOG\n");
        return 1;
    }
    Log log;
    const std::string names[2] = {argv[1], std::string(argv[1]) + ".1"};
    time_t written[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        log.fds[i] = open(names[i].c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        // Without its log the guard still bars.
        if (log.fds[i] < 0 || fstat(log.fds[i], &st) != 0) {
            fprintf(stderr, "kolvlintavo_login_guard: cannot open %s, writing no log: %s\n",
                    names[i].c_str(), strerror(errno));
            continue;
        }
        written[i] = st.st_mtime;
    }
    // The newer lines go on where they are, so that it is the older ones
    // that a full file lets go.
    log.current = written[1] > written[0] ? 1 : 0;
    if (!BecomeTheAccount()) {
        fprintf(stderr, "kolvlintavo_login_guard: cannot become the account %s\n",
                login_limits::kAccount);
        return 1;
    }
    // SIGTERM comes through only while the program waits, so that it is
    // never missed between a look at the flag and the wait.
    sigset_t term, waiting;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &waiting);
    sigdelset(&waiting, SIGTERM);
    struct sigaction ended = {};
    ended.sa_handler = NoteEnded;
    sigaction(SIGTERM, &ended, nullptr);

    Counts counts;
    time_t summed = time(nullptr);
    std::string line;
    for (bool open = true; open;) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        const time_t left = summed + 60 - time(nullptr);
        const struct timespec timeout = {left > 0 ? left : 0, 0};
        const int ready = ppoll(&in, 1, &timeout, &waiting);
        char buffer[4096];
        const ssize_t got = ready > 0 ? read(STDIN_FILENO, buffer, sizeof buffer) : 0;
        open = !g_ended && (ready <= 0 || got > 0 || (got < 0 && errno == EINTR));
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                if (line.size() <= kMaxLine) {
                    line += buffer[i];
                }
                continue;
            }
            Count(line, counts, log);
            line.clear();
        }
        if (time(nullptr) >= summed + 60 || !open) {
            Summarise(counts, log);
            RemoveEndedBars();
            summed = time(nullptr);
        }
    }
    return 0;
}
