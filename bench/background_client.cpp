/*
 * Sends GETs one after another on a thread that the constructor starts and Stop joins. Loop alone
 * writes figures_, and Stop reads them only after the join, so they need no lock; stop_ is atomic
 * because both threads use it while Loop runs.
 */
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

}  // namespace

BackgroundClient::BackgroundClient(const std::string &path, bool keep_alive, long max_requests,
                                   double max_seconds)
    : path_(path), keep_alive_(keep_alive), max_requests_(max_requests), max_seconds_(max_seconds)
{
    thread_ = std::thread(&BackgroundClient::Loop, this);
}

BackgroundClient::~BackgroundClient()
{
    // After a call of Stop the thread is no longer joinable and must not be joined again; without
    // one it has to be joined here, since destroying a joinable std::thread ends the program.
    if (thread_.joinable()) {
        Stop();
    }
}

ClientFigures BackgroundClient::Stop()
{
    stop_ = true;
    // Loop looks at the flag between requests, so this waits for the request in hand to end.
    thread_.join();
    return figures_;
}

void BackgroundClient::Loop()
{
    const double deadline = Now() + max_seconds_;
    int fd = -1;
    while (!stop_ && figures_.requests < max_requests_ && Now() < deadline) {
        const double start = Now();
        Answer answer;
        for (bool retry = false;; retry = true) {
            const bool reused = fd >= 0;
            if (!reused) {
                fd = ConnectToServer(kRequestTimeoutSeconds);
            }
            answer = fd >= 0 ? Get(fd, path_, keep_alive_) : Answer();
            // After status 0 the rest of an answer may still arrive, and the next request would
            // take it for its own.
            if (fd >= 0 && (!keep_alive_ || answer.status == 0 || answer.closes)) {
                close(fd);
                fd = -1;
            }
            // Only a kept connection closed before any answer is tried again.
            if (!retry && reused && answer.status == 0 && answer.closed_unanswered) {
                ++figures_.retried;
                continue;
            }
            break;
        }
        ++figures_.requests;
        if (answer.status != 200) {
            ++figures_.failed;
            ++(answer.status != 0 ? figures_.failed_status : figures_.failed_connection);
            figures_.failed_401 += answer.status == 401 ? 1 : 0;
        }
        figures_.longest = std::max(figures_.longest, Now() - start);
        usleep(1000);
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace bench
