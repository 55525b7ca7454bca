// kolvlintavo_probe.cpp - asks the package's web server for its own URL on
// the loopback, without credentials, and waits for the answer.
//   kolvlintavo_probe PORT SECONDS
// Exits 0 once an HTTP answer's status line has come back from
// 127.0.0.1:PORT within SECONDS (whatever the status: a refusal is an answer
// too), 1 when none has, and 2 with a usage line when the arguments are not
// a port (1 to 65535) and a number of seconds (1 to 3600).  Prints nothing
// else.
//
// The control script asks it once a reload's new workers alone take
// connections; it costs a few milliseconds less than a general client,
// which every run of the tool waits for.

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// The number in `text`, when it is all decimal digits and within `low` to
// `high`; -1 otherwise.
long Number(const char *text, long low, long high)
{
    long value = 0;
    if (*text == '\0' || strlen(text) > 5) {
        return -1;
    }
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return -1;
        }
        value = value * 10 + (*c - '0');
    }
    return value >= low && value <= high ? value : -1;
}

// Milliseconds on a clock that never goes back (64 bits: a 32-bit long
// would overflow after some weeks of uptime).
int64_t NowMs()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for `events` on `fd` until `deadline` (NowMs's clock); whether they
// came.
bool WaitFor(int fd, short events, int64_t deadline)
{
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            return false;
        }
        struct pollfd p = {fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Whether `fd`, a connection being made to `port` on the loopback, gets an
// answer's status line by `deadline`.
bool Answered(int fd, long port, int64_t deadline)
{
    struct sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0 &&
        errno != EINPROGRESS) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (!WaitFor(fd, POLLOUT, deadline) ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return false;
    }
    char request[64];
    const int size = snprintf(request, sizeof request,
                              "GET / HTTP/1.0\r\nHost: 127.0.0.1:%ld\r\n\r\n", port);
    if (send(fd, request, static_cast<size_t>(size), MSG_NOSIGNAL) != size) {
        return false;
    }
    // "HTTP/1.1 401" and the line's end: a whole status line.
    char answer[64];
    size_t got = 0;
    while (got < sizeof answer) {
        if (!WaitFor(fd, POLLIN, deadline)) {
            return false;
        }
        const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return false;
        }
        got += static_cast<size_t>(n);
        if (memchr(answer, '\n', got) != nullptr) {
            break;
        }
    }
    return got >= 13 && memcmp(answer, "HTTP/1.", 7) == 0 && answer[8] == ' ' &&
           memchr(answer, '\n', got) != nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    const long port = argc == 3 ? Number(argv[1], 1, 65535) : -1;
    const long seconds = argc == 3 ? Number(argv[2], 1, 3600) : -1;
    if (port < 0 || seconds < 0) {
        fprintf(stderr, "usage: kolvlintavo_probe PORT SECONDS\n");
        return 2;
    }
    const int64_t deadline = NowMs() + static_cast<int64_t>(seconds) * 1000;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool answered = fd >= 0 && Answered(fd, port, deadline);
    if (fd >= 0) {
        close(fd);
    }
    return answered ? 0 : 1;
}
