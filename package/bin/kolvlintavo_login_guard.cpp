// kolvlintavo_login_guard.cpp - counts the web server's failed logins per
// client address, bars an address that fails too often (login_limits.h) and
// keeps a log of them that no flood of other lines rolls over.
//   kolvlintavo_login_guard LOG
// The server starts it as root, as the program of a log that has one line,
// "ADDRESS NAME", for each request whose password check failed.  It opens LOG
// and LOG.1 (which the control script makes, root's and the log group's),
// then becomes the package's own account.  Once a minute it writes a line per
// address and name that failed in that minute, and one line for each bar;
// the log is written to two files of up to kLogBytes in turn, so it keeps at
// least the last kLogBytes.  Ends at the end of its input or at SIGTERM,
// writing what it counted first; exit status 1, with a reason on standard
// error, when it cannot start.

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

// Bars `address` until kBarSeconds from now.
bool Bar(const std::string &address)
{
    const int fd = open(login_limits::BarFile(address).c_str(),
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

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kolvlintavo_login_guard LOG\n");
        return 1;
    }
    Log log;
    const std::string names[2] = {argv[1], std::string(argv[1]) + ".1"};
    for (int i = 0; i < 2; ++i) {
        log.fds[i] = open(names[i].c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (log.fds[i] < 0) {
            fprintf(stderr, "kolvlintavo_login_guard: cannot open %s: %s\n", names[i].c_str(),
                    strerror(errno));
            return 1;
        }
    }
    if (!BecomeTheAccount()) {
        fprintf(stderr, "kolvlintavo_login_guard: cannot become the account %s\n",
                login_limits::kAccount);
        return 1;
    }

    struct sigaction ended = {};
    ended.sa_handler = NoteEnded;
    sigaction(SIGTERM, &ended, nullptr);

    std::map<std::string, std::deque<time_t>> failures;  // by address, within the window
    std::map<std::pair<std::string, std::string>, long> minute;  // by address and name
    time_t summed = time(nullptr);
    std::string line;
    bool open = true;
    while (open) {
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        const time_t now = time(nullptr);
        const int ready = poll(&in, 1, int(summed + 60 - now > 0 ? summed + 60 - now : 0) * 1000);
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
            const size_t space = line.find(' ');
            const std::string address = line.substr(0, space);
            const std::string name = space == std::string::npos ? "" : line.substr(space + 1);
            line.clear();
            if (!login_limits::PlainAddress(address) || name.size() > 255) {
                continue;
            }
            const time_t at = time(nullptr);
            std::deque<time_t> &times = failures[address];
            times.push_back(at);
            while (times.front() <= at - login_limits::kWindowSeconds) {
                times.pop_front();
            }
            ++minute[{address, name}];
            if (times.size() >= size_t(login_limits::kFailures)) {
                times.clear();
                log.Write(Now() + " " + address + " barred for " +
                          std::to_string(login_limits::kBarSeconds) + " s: " +
                          std::to_string(login_limits::kFailures) + " failed logins within " +
                          std::to_string(login_limits::kWindowSeconds) + " s" +
                          (Bar(address) ? "" : " (cannot bar it: " + std::string(strerror(errno)) +
                                                   ")") +
                          "\n");
            }
        }
        if (time(nullptr) >= summed + 60 || !open) {
            for (const auto &[who, count] : minute) {
                log.Write(Now() + " " + who.first + " user " + who.second + ": " +
                          std::to_string(count) + " failed logins\n");
            }
            minute.clear();
            for (auto at = failures.begin(); at != failures.end();) {
                at = at->second.empty() || at->second.back() <= time(nullptr) -
                                                                    login_limits::kWindowSeconds
                         ? failures.erase(at)
                         : std::next(at);
            }
            summed = time(nullptr);
        }
    }
    return 0;
}
