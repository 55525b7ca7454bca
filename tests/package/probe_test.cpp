// The control script's probe of the server: it succeeds only on an HTTP
// status line from the loopback port it is given, within its time, and
// refuses arguments that are not a port and a number of seconds.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "target_command.h"

namespace package_test {
namespace {

const std::string kProbe = std::string(BUILD_DIR) + "/bin/kolvlintavo_probe";

int RunProbe(sandbox::Sandbox &box, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    sandbox::RunOptions options;
    options.output_file = sandbox::Sandbox::Scratch() + "/probe.out";
    return box.Run(test_support::TargetCommand(argv), options);
}

// A socket listening on the loopback at a port of the kernel's choice; -1
// on failure.  Sets `port`.
int Listen(int &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

TEST(ProbeTest, SucceedsOnlyOnAStatusLineInTime)
{
    struct Case {
        const char *name;
        std::vector<std::string> replies;  // written in turn after the request came
        bool close_at_once;                 // closes before reading anything
        int status;
    };
    const std::vector<Case> cases = {
        {"a refusal", {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"}, false, 0},
        {"a status line in pieces", {"HTTP/1.0 2", "00 OK\r\n\r\n"}, false, 0},
        {"no answer", {}, false, 1},
        {"the connection closed", {}, true, 1},
        {"another protocol", {"SSH-2.0-server\r\n"}, false, 1},
        {"a status line cut off", {"HTTP/1.1 200"}, false, 1},
    };
    sandbox::Sandbox box;
    for (const Case &c : cases) {
        int port = 0;
        const int listener = Listen(port);
        ASSERT_GE(listener, 0) << c.name;
        const pid_t server = fork();
        if (server == 0) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0 && !c.close_at_once) {
                char request[256];
                if (read(fd, request, sizeof request) > 0) {
                    for (const std::string &reply : c.replies) {
                        if (write(fd, reply.data(), reply.size()) < 0) {
                            break;
                        }
                        usleep(50000);
                    }
                }
                // What the probe waits for beyond the replies does not come.
                pause();
            }
            _exit(0);
        }
        ASSERT_GT(server, 0);
        close(listener);
        struct timespec start = {}, end = {};
        clock_gettime(CLOCK_MONOTONIC, &start);
        EXPECT_EQ(RunProbe(box, {std::to_string(port), "1"}), c.status) << c.name;
        clock_gettime(CLOCK_MONOTONIC, &end);
        // It gives up after its second, not never (the bound leaves room for
        // an emulator's start).
        EXPECT_LT(end.tv_sec - start.tv_sec, 10) << c.name;
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }

    // And where nothing listens any more.
    int port = 0;
    const int listener = Listen(port);
    ASSERT_GE(listener, 0);
    close(listener);
    EXPECT_EQ(RunProbe(box, {std::to_string(port), "1"}), 1);
}

TEST(ProbeTest, TakesAPortAndSecondsOnly)
{
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"80"}, {"80", "1", "1"}, {"0", "1"}, {"65536", "1"}, {"+80", "1"}, {"8a", "1"},
        {"", "1"}, {"80", "0"}, {"80", "3601"}, {"80", "-1"}, {"80", "1.5"}, {"123456", "1"},
    };
    sandbox::Sandbox box;
    for (const std::vector<std::string> &args : wrong) {
        std::string shown;
        for (const std::string &arg : args) {
            shown += " '" + arg + "'";
        }
        EXPECT_EQ(RunProbe(box, args), 2) << shown;
    }
    EXPECT_NE(box.ReadFile(sandbox::Sandbox::Scratch() + "/probe.out")
                  .find("usage: kolvlintavo_probe PORT SECONDS"),
              std::string::npos);
}

}  // namespace
}  // namespace package_test
