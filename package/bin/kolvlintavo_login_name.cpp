// kolvlintavo_login_name.cpp - the web server's map from the name a
// request's Basic credentials give to the account its connection is to run as.
//   kolvlintavo_login_name
// Reads one line at a time, "ADDRESS NAME": the client's address and the name
// (the server takes it from the credentials and never passes on the
// password), and answers each with one line: "LIMITED" while the address's
// network is barred for failing too many logins (login_limits.h);
// "NAME:GROUP", the name and that account's primary group, when that is an
// account that may log in; ":NAME" when the name is printable ASCII but no
// account that may log in (the server logs that refusal with the name);
// "NULL" (the server's word for no value) otherwise.  Once the server has
// loaded a new configuration, "NAME:GROUP" becomes "STALE NAME:GROUP": the
// configuration that asks is no longer the server's.  Ends at the end of its
// input.
//
// The server switches to that account before it checks the password, so an
// account that may not log in must be refused here, the same way as a wrong
// password is refused later; the server still checks that the account it
// switched to is the one that logged in.  It runs as the package's own
// account and makes itself undumpable, so that no other user may trace it.

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "login_limits.h"

namespace {

// People's accounts; root, the system's accounts and nobody are outside.
constexpr uid_t kFirstUid = 1000;
constexpr uid_t kLastUid = 60000;
// Their own groups, or the group users that many systems give all of them;
// the server's processes may take no group below it (LimitGIDRange).
constexpr gid_t kFirstGid = 1000;
constexpr gid_t kLastGid = 60000;
constexpr gid_t kUsersGid = 100;
// Longer names are no account's (the server takes 8 KB of a header).
constexpr size_t kMaxLine = 8192;

// Whether `name` is plain printable ASCII, which keeps an answer on one line.
bool Plain(const std::string &name)
{
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7f || c == ':') {
            return false;
        }
    }
    return !name.empty();
}

// "NAME:GROUP" of the account `name`, when it may log in; ":NAME" when that
// printable name is no such account; "" otherwise.
std::string Account(const std::string &name)
{
    if (!Plain(name)) {
        return "";
    }
    const passwd *pw = getpwnam(name.c_str());
    if (pw == nullptr || name != pw->pw_name || pw->pw_uid < kFirstUid || pw->pw_uid > kLastUid ||
        ((pw->pw_gid < kFirstGid || pw->pw_gid > kLastGid) && pw->pw_gid != kUsersGid)) {
        return ":" + name;
    }
    const group *gr = getgrgid(pw->pw_gid);
    if (gr == nullptr || !Plain(gr->gr_name)) {
        return ":" + name;
    }
    return name + ":" + gr->gr_name;
}

// Whether the client at `address` is barred now.  No bar lasts longer than
// one made now would, were the clock set back.
bool Barred(const std::string &address)
{
    struct stat st;
    const time_t now = time(nullptr);
    return lstat(login_limits::BarFile(login_limits::Network(address)).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && st.st_mtime > now && st.st_mtime <= now + login_limits::kBarSeconds;
}

// The answer to `line`, "ADDRESS NAME".
std::string Answer(const std::string &line)
{
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
        return "";
    }
    return Barred(line.substr(0, space)) ? "LIMITED" : Account(line.substr(space + 1));
}

// Set once the configuration that started this program has been replaced.
volatile sig_atomic_t g_replaced = 0;
// The process that answers, in the one the server started.
pid_t g_child = -1;

void NoteReplaced(int)
{
    g_replaced = 1;
}

void PassOnReplaced(int)
{
    kill(g_child, SIGHUP);
    _exit(0);
}

}  // namespace

int main()
{
    // Not even a process of the package's own account may read what this
    // one is told, nor signal it through a debugger.
    if (prctl(PR_SET_DUMPABLE, 0) != 0) {
        perror("kolvlintavo_login_name: cannot make itself undumpable");
        return 1;
    }
    // The server ends this program (SIGTERM) when it loads a new
    // configuration, but the old configuration's processes go on serving the
    // connections they hold, and ask this program for each request.  So a
    // child answers them until the last has closed the pipe, with "STALE" once
    // the configuration is replaced: the server then hands such a request on
    // to the new configuration and ends the connection after it.  Where the
    // server dies instead, its workers serve on and the child answers them.
    // Both signals wait until their handlers are in place.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const pid_t server = getppid();
    g_child = fork();
    if (g_child > 0) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        signal(SIGTERM, PassOnReplaced);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        while (getppid() == server) {
            pause();
        }
        return 0;
    }
    signal(SIGHUP, NoteReplaced);
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    std::string line;
    for (int c; (c = getchar()) != EOF;) {
        if (c != '\n') {
            if (line.size() <= kMaxLine) {
                line += char(c);
            }
            continue;
        }
        const std::string answer = line.size() <= kMaxLine ? Answer(line) : "";
        if (answer.empty()) {
            printf("NULL\n");
        } else if (g_replaced && answer[0] != ':' && answer != "LIMITED") {
            printf("STALE %s\n", answer.c_str());
        } else {
            printf("%s\n", answer.c_str());
        }
        fflush(stdout);
        line.clear();
    }
    return 0;
}
