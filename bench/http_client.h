// http_client.h - the plain HTTP/1.1 client of the served benchmark: one GET
// at a time over TCP to the package's web server on the loopback, each with a
// bounded wait.
#ifndef BENCH_HTTP_CLIENT_H
#define BENCH_HTTP_CLIENT_H

#include <string>

namespace bench {

// A connection to 127.0.0.1:8880 whose every send and receive waits at most
// `timeout_seconds`; -1 when it cannot be made.
int ConnectToServer(int timeout_seconds);

// The same to 127.0.0.1:`port`.
int ConnectToPort(int port, int timeout_seconds);
// The same from the local IPv4 address `source` (nullptr for the system's
// choice).
int ConnectToPortFrom(const char *source, int port, int timeout_seconds);

struct Answer {
    int status = 0;       // the HTTP status; 0 when no whole response came
    bool closes = false;  // the server closes the connection after it
    // With status 0: the server closed the connection (or reset it) before
    // any byte of a response, as it does to a kept connection it ends while
    // idle; false when the wait ran out or a response broke off.
    bool closed_unanswered = false;
    std::string body;     // the response's body, when a whole one came
    size_t body_bytes = 0;  // its length, also when Transfer discards it
};

// Makes every request from here on carry Basic `credentials` ("name:password";
// "" for none).
void SetCredentials(const std::string &credentials);

// The Authorization header line, CRLF and all, that every request carries
// ("" when SetCredentials gave none).
std::string AuthorizationLine();

// `text` in base64, as Basic credentials carry it.
std::string Base64(const std::string &text);

// Sends a request of `method` (with an empty body) for `path` on `fd` and
// reads the whole response.  With `keep_alive` the connection is asked to
// stay open for the next request.
Answer Send(int fd, const std::string &method, const std::string &path, bool keep_alive);

// Send with `header_lines` (each ending in CRLF) among the request's headers.
Answer SendWithHeaders(int fd, const std::string &method, const std::string &path,
                       const std::string &header_lines, bool keep_alive);

// Send with GET.
Answer Get(int fd, const std::string &path, bool keep_alive);

// A GET of `path` on `fd` without credentials, whatever SetCredentials gave,
// the connection closed after the answer; as the control script's probe.
Answer GetWithoutCredentials(int fd, const std::string &path);

// A PROPFIND of `path` with Depth 1 (every property of the folder and of
// each entry), the connection closed after the answer, whose body is counted
// (body_bytes) but not kept.
Answer ListFolder(int fd, const std::string &path);

// Send with `body` as the request's body; with `discard_body` the response's
// body is read and counted (body_bytes) but not kept, for large transfers.
Answer Transfer(int fd, const std::string &method, const std::string &path,
                const std::string &body, bool keep_alive, bool discard_body);

}  // namespace bench

#endif  // BENCH_HTTP_CLIENT_H
