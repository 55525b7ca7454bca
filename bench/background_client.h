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
    // Requests that got no 200: an error status (failed_status, of which
    // 401s), or no connection or no whole answer (failed_connection).
    long failed = 0;
    long failed_status = 0;
    long failed_401 = 0;
    long failed_connection = 0;
    // With keep-alive: requests whose kept connection the server closed
    // before any byte of an answer, as it ends an idle connection, and that
    // were tried again on a new connection, as HTTP clients do; not failed
    // unless that try failed too.
    long retried = 0;
    double longest = 0;      // seconds from a request's first try to its answer
};

// Fetches `path` one request after another, each a millisecond after the last
// answer, until Stop(), for at most `max_requests` requests and
// `max_seconds`.  Without keep-alive each request has a connection of its
// own; with it the connection is kept.  A request sent on a kept connection
// that the server closes before answering is tried once again on a new
// connection, as a client does; any other answer but a 200 (an error status,
// a refused connection, a wait that runs out, a close on a new connection)
// fails the request, which is not tried again.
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
