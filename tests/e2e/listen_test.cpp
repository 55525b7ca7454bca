// The server's ports are above 1024, so any user may take them.  While the
// server runs it holds 8880 on both loopback addresses, 127.0.0.1 and ::1
// (where clients that resolve localhost may go first), and 8443 on every
// address; while it is down, a user who took a port keeps start from
// starting, and start says who.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"

namespace e2e {
namespace {

using ListenTest = PackageServerTest;

constexpr uid_t kNobody = 65534;

// Binds a TCP socket to `address` (IPv4 or IPv6) and `port`; the socket, or
// -1 with errno set.
int Bind(const std::string &address, int port)
{
    sockaddr_storage storage = {};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto *six = reinterpret_cast<sockaddr_in6 *>(&storage);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &six->sin6_addr);
        length = sizeof *six;
    } else {
        auto *four = reinterpret_cast<sockaddr_in *>(&storage);
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &four->sin_addr);
        length = sizeof *four;
    }
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Starts a process of user nobody among the sandbox's processes that listens
// on `address` and `port` until killed, and sets `child` to its pid.  Gives
// its pid as the sandbox's processes see it, or -1 when it could not listen.
// With a `name`, the process is a shell that names itself so.
pid_t ListenAsNobody(const std::string &address, int port, pid_t &child,
                     const char *name = nullptr)
{
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    child = fork();
    if (child == 0) {
        close(ready[0]);
        pid_t inside = -1;
        const int fd = setgid(kNobody) == 0 && setuid(kNobody) == 0 ? Bind(address, port) : -1;
        if (fd >= 0 && listen(fd, 8) == 0) {
            inside = getpid();
        }
        (void)!write(ready[1], &inside, sizeof inside);
        close(ready[1]);
        if (name != nullptr && fd >= 0 && fcntl(fd, F_SETFD, 0) == 0) {
            // The shell keeps the socket, and its command line, until killed.
            execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", name,
                  static_cast<char *>(nullptr));
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    pid_t inside = -1;
    if (read(ready[0], &inside, sizeof inside) != sizeof inside) {
        inside = -1;
    }
    close(ready[0]);
    return inside;
}

TEST_F(ListenTest, ServesBothLoopbackAddressesAndHoldsThem)
{
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    for (const char *address : {"127.0.0.1", "[::1]"}) {
        SCOPED_TRACE(address);
        const Response response = server_->RequestAt(address, "GET", "/docs/file");
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "docs");
    }
    const std::vector<std::pair<std::string, int>> taken = {
        {"127.0.0.1", 8880}, {"::1", 8880}, {"0.0.0.0", 8443}, {"::", 8443}, {"127.0.0.1", 8443}};
    for (const auto &[address, port] : taken) {
        SCOPED_TRACE(address + " port " + std::to_string(port));
        errno = 0;
        EXPECT_EQ(Bind(address, port), -1);
        EXPECT_EQ(errno, EADDRINUSE);
    }
}

// Without the IPv6 loopback address the server listens on 127.0.0.1 alone,
// and still starts and reloads.
TEST_F(ListenTest, ServesWithoutTheIPv6Loopback)
{
    ASSERT_EQ(server_->Shell("echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6"), 0);
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    ExpectServes("docs");
    ServeOnly("other");
    ExpectControl({"reload"}, true);
    ExpectServes("other");
    EXPECT_EQ(server_->RequestAt("[::1]", "GET", "/other/file").status, 0);
}

TEST_F(ListenTest, StartSaysWhoHoldsThePort)
{
    ServeOnly("docs");
    const std::vector<std::pair<std::string, int>> holders = {
        {"127.0.0.1", 8880}, {"::1", 8880}, {"0.0.0.0", 8443}, {"::", 8443}};
    for (const auto &[address, port] : holders) {
        SCOPED_TRACE(address + " port " + std::to_string(port));
        pid_t child = -1;
        const pid_t holder = ListenAsNobody(address, port, child);
        ASSERT_GT(holder, 0);
        ExpectControl({"start"}, false);
        EXPECT_NE(server_->ControlOutput().find("port " + std::to_string(port) +
                                                " is held by process " +
                                                std::to_string(holder) + " of user nobody"),
                  std::string::npos)
            << server_->ControlOutput();
        ExpectControl({"status"}, false);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        ExpectControl({"start"}, true);
        ExpectServes("docs");
        ExpectControl({"stop"}, true);
    }
}

// What another user's process calls itself is printed as text: escapes
// that a shell's echo would turn into bytes stay as they are, and bytes that
// are no printable text become "?".
TEST_F(ListenTest, StartPrintsTheHoldersCommandLineAsText)
{
    ServeOnly("docs");
    const char name[] = "\\033[31m\\c\\n\x1b[0m";
    pid_t child = -1;
    const pid_t holder = ListenAsNobody("127.0.0.1", 8880, child, name);
    ASSERT_GT(holder, 0);
    // The shell has taken over the child's command line.
    ASSERT_TRUE(WaitFor([&] {
        return server_->Shell("grep -q 033 /proc/" + std::to_string(holder) + "/cmdline") == 0;
    }));
    ExpectControl({"start"}, false);
    const std::string said = server_->ControlOutput();
    EXPECT_NE(said.find("of user nobody: sh -c while :; do sleep 1; done \\033[31m\\c\\n?[0m"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace e2e
