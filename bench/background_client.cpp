#include "background_client.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "figures.h"
#include "http_client.h"

namespace bench {
namespace {

// How long one send or receive may wait: longer than the longest reload.
constexpr int kRequestTimeoutSeconds = 60;
// Tries of one request on kept connections before it counts as unanswered.
constexpr int kTries = 5;

}  // namespace

BackgroundClient::BackgroundClient(const std::string &path, bool keep_alive, long max_requests,
                                   double max_seconds)
    : path_(path), keep_alive_(keep_alive), max_requests_(max_requests), max_seconds_(max_seconds)
{
    thread_ = std::thread(&BackgroundClient::Loop, this);
}

BackgroundClient::~BackgroundClient()
{
    if (thread_.joinable()) {
        Stop();
    }
}

ClientFigures BackgroundClient::Stop()
{
    stop_ = true;
    thread_.join();
    return figures_;
}

void BackgroundClient::Loop()
{
    const double deadline = Now() + max_seconds_;
    int fd = -1;
    while (!stop_ && figures_.requests < max_requests_ && Now() < deadline) {
        const double start = Now();
        bool answered = false;
        if (keep_alive_) {
            for (int attempt = 0; attempt < kTries && !answered; ++attempt) {
                if (fd < 0) {
                    fd = ConnectToServer(kRequestTimeoutSeconds);
                }
                const Answer answer = fd >= 0 ? Get(fd, path_, true) : Answer();
                answered = answer.status == 200;
                if (!answered) {
                    ++figures_.failed;
                }
                if (fd >= 0 && (answer.status == 0 || answer.closes)) {
                    close(fd);
                    fd = -1;
                }
            }
        } else {
            fd = ConnectToServer(kRequestTimeoutSeconds);
            answered = fd >= 0 && Get(fd, path_, false).status == 200;
            if (fd >= 0) {
                close(fd);
            }
            fd = -1;
            if (!answered) {
                ++figures_.failed;
            }
        }
        ++figures_.requests;
        if (!answered) {
            ++figures_.unanswered;
        }
        figures_.longest = std::max(figures_.longest, Now() - start);
        usleep(1000);
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace bench
