// background_client.h - a client that keeps fetching one URL path from the
// package's web server in a thread of its own while a change is made, and
// reports the longest wait it saw and how many requests failed.
#ifndef BENCH_BACKGROUND_CLIENT_H
#define BENCH_BACKGROUND_CLIENT_H

#include <atomic>
#include <string>
#include <thread>

namespace bench {

struct ClientFigures {
    long requests = 0;       // answered or not
    long failed = 0;         // tries without a 200 (with keep-alive, each is
                             // tried again on a new connection)
    long unanswered = 0;     // requests that no try answered with a 200
    double longest = 0;      // seconds from a request's first try to its answer
};

// Fetches `path` one request after another, each a millisecond after the last
// answer, until Stop(), for at most `max_requests` requests and
// `max_seconds`.  Without keep-alive each request has a connection of its
// own; with it the connection is kept, and a request that the server leaves
// unanswered (a graceful restart closes idle connections) counts as failed
// and is tried again on a new connection, as a client does.
class BackgroundClient {
public:
    BackgroundClient(const std::string &path, bool keep_alive, long max_requests,
                     double max_seconds);
    ~BackgroundClient();
    BackgroundClient(const BackgroundClient &) = delete;
    BackgroundClient &operator=(const BackgroundClient &) = delete;

    // Stops the client and gives what it saw.
    ClientFigures Stop();

private:
    void Loop();

    const std::string path_;
    const bool keep_alive_;
    const long max_requests_;
    const double max_seconds_;
    std::atomic<bool> stop_{false};
    ClientFigures figures_;
    std::thread thread_;
};

}  // namespace bench

#endif  // BENCH_BACKGROUND_CLIENT_H
