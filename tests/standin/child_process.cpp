// child_process.cpp - a forked child that reports texts over a pipe, each as
// its decimal length, ':' and its bytes.

#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace standin_test {
namespace {

// Runs in the child only. A write may take just part of the bytes, so it goes on from `done`; a
// failure exits with 3, which RunInChild's status check turns into a test failure.
void WriteAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            _exit(3);
        }
        done += static_cast<size_t>(n);
    }
}

// Reads until every write end of the pipe is closed; a read error also ends it, with the bytes got
// so far.
std::string ReadAll(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// Takes "2:hi0:" apart as "hi" and "": the first colon is at 1, so the next length starts at 1 + 1
// + 2 = 4. Texts may hold colons themselves, since the length skips over them.
Texts Decode(const std::string &bytes)
{
    Texts texts;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t colon = bytes.find(':', at);
        if (colon == std::string::npos) {
            ADD_FAILURE() << "the child's report is cut short";
            break;
        }
        const size_t length = std::strtoul(bytes.substr(at, colon - at).c_str(), nullptr, 10);
        texts.push_back(bytes.substr(colon + 1, length));
        at = colon + 1 + length;
    }
    return texts;
}

}  // namespace

Texts RunInChild(const std::function<Texts()> &body)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Text still in stdio buffers would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        for (const std::string &text : body()) {
            report += std::to_string(text.size()) + ":" + text;
        }
        WriteAll(fds[1], report);
        // Leaves without running the exit handlers and static destructors inherited from the test
        // process.
        _exit(0);
    }
    close(fds[1]);
    // Reading comes before waitpid: a child whose report overfills the pipe blocks until someone
    // reads it.
    const Texts texts = Decode(ReadAll(fds[0]));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with wait status " << status;
    return texts;
}

}  // namespace standin_test
