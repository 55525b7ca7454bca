/*
 * Sends HTTP/1.1 requests over blocking sockets and reads each answer whole. The connecting
 * functions all end in ConnectToPortFrom, and the request functions all end in Exchange, differing
 * in method, body, header lines and whether the connection is to stay open. SetCredentials fills
 * one unlocked string that all of them but GetWithoutCredentials send, so it has to be called
 * before other threads make requests. The caller owns a connected descriptor: Exchange does not
 * close it, and a status of 0 or Answer.closes tells the caller when to.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

constexpr int kPort = 8880;
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// The Authorization header line that every request carries, or "".
std::string authorization;


// Loops because send may take only part of the data; empty data succeeds without a call.
// MSG_NOSIGNAL turns a write to a closed connection into an error, where the signal would by
// default end the whole program.
bool SendAll(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads more of the response into `buffer`; false at the end of the stream,
// on an error or when the wait runs out, with `closed` set when the peer
// closed or reset the connection.
bool ReadMore(int fd, std::string &buffer, bool *closed = nullptr)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // An end of stream (n of 0) does not set errno, so it is tested first. A wait that ran
            // out is an error other than ECONNRESET and leaves `closed` false.
            if (closed != nullptr) {
                *closed = n == 0 || errno == ECONNRESET;
            }
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

// The value of header `name` in `head` (the status line and headers), or ""
// when it is not there.
std::string Header(const std::string &head, const char *name)
{
    const size_t length = std::strlen(name);
    for (size_t line = head.find("\r\n"); line != std::string::npos;
         line = head.find("\r\n", line + 2)) {
        const size_t start = line + 2;
        // The colon right after the name keeps a longer header with the same beginning from
        // matching. The size test comes first so that the index stays inside `head`.
        if (head.size() > start + length && head[start + length] == ':' &&
            strncasecmp(head.c_str() + start, name, length) == 0) {
            const size_t value = head.find_first_not_of(' ', start + length + 1);
            const size_t end = head.find("\r\n", start);
            // The last header has no CRLF in `head`, so `end` is npos and the value runs to the
            // end of the string. A header with nothing but blanks after its colon counts as not
            // there.
            return value == std::string::npos || value >= end ? ""
                                                               : head.substr(value, end - value);
        }
    }
    return "";
}

// Transfer with `header_lines` (the Authorization header line and any
// other, each with its CRLF; or "").
Answer Exchange(int fd, const std::string &method, const std::string &path,
                const std::string &body, const std::string &header_lines, bool keep_alive,
                bool discard_body);

}  // namespace

// Packs three bytes into 24 bits and writes them as four digits of 6 bits, highest first: "a:b"
// gives the digits 24, 19, 41 and 34, "YTpi". A last group of n bytes is filled up with zero bits
// and written as n + 1 digits and then "=": "a:" gives "YTo=".
std::string Base64(const std::string &text)
{
    static const char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        const size_t n = std::min<size_t>(3, text.size() - i);
        unsigned bits = 0;
        for (size_t k = 0; k < 3; ++k) {
            bits = (bits << 8) | (k < n ? static_cast<unsigned char>(text[i + k]) : 0);
        }
        for (size_t k = 0; k < 4; ++k) {
            out += k <= n ? digits[(bits >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return out;
}

int ConnectToServer(int timeout_seconds)
{
    return ConnectToPort(kPort, timeout_seconds);
}

int ConnectToPort(int port, int timeout_seconds)
{
    return ConnectToPortFrom(nullptr, port, timeout_seconds);
}

int ConnectToPortFrom(const char *source, int port, int timeout_seconds)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Set before connect, which the send timeout also bounds on Linux. Each limit holds for one
    // call, so an answer that comes in small pieces may take longer in all.
    const timeval timeout = {timeout_seconds, 0};
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Exchange sends head and body in separate calls; without this the body could be held back
    // until the head is acknowledged, and that wait would show in the timings.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (source != nullptr) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

Answer Get(int fd, const std::string &path, bool keep_alive)
{
    return Send(fd, "GET", path, keep_alive);
}

std::string AuthorizationLine()
{
    return authorization;
}

void SetCredentials(const std::string &credentials)
{
    authorization = credentials.empty() ? "" : "Authorization: Basic " + Base64(credentials) + "\r\n";
}

Answer Send(int fd, const std::string &method, const std::string &path, bool keep_alive)
{
    return Transfer(fd, method, path, "", keep_alive, false);
}

Answer SendWithHeaders(int fd, const std::string &method, const std::string &path,
                       const std::string &header_lines, bool keep_alive)
{
    return Exchange(fd, method, path, "", authorization + header_lines, keep_alive, false);
}

Answer Transfer(int fd, const std::string &method, const std::string &path,
                const std::string &body, bool keep_alive, bool discard_body)
{
    return Exchange(fd, method, path, body, authorization, keep_alive, discard_body);
}

Answer GetWithoutCredentials(int fd, const std::string &path)
{
    return Exchange(fd, "GET", path, "", "", false, false);
}

Answer ListFolder(int fd, const std::string &path)
{
    return Exchange(fd, "PROPFIND", path, "", authorization + "Depth: 1\r\n", false, true);
}

namespace {

Answer Exchange(int fd, const std::string &method, const std::string &path,
                const std::string &body, const std::string &header_lines, bool keep_alive,
                bool discard_body)
{
    Answer answer;
    const std::string request = method + " " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:8880\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n" + header_lines +
                                "Connection: " + (keep_alive ? "keep-alive" : "close") + "\r\n\r\n";
    if (!SendAll(fd, request) || !SendAll(fd, body)) {
        return answer;
    }
    std::string buffer;
    size_t head_end = std::string::npos;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        bool closed = false;
        // The size is tested before each read, so at exactly 65536 bytes without a blank line one
        // more chunk is still read. The buffer is empty only if not one byte of the answer came,
        // which is what closed_unanswered promises.
        if (buffer.size() > kMaxHeaderBytes || !ReadMore(fd, buffer, &closed)) {
            answer.closed_unanswered = closed && buffer.empty();
            return answer;
        }
    }
    const std::string head = buffer.substr(0, head_end);
    if (head.compare(0, 9, "HTTP/1.1 ") != 0 && head.compare(0, 9, "HTTP/1.0 ") != 0) {
        return answer;
    }
    // The version and its blank are nine characters, so "HTTP/1.1 200 OK" is read from "200" on.
    const int status = std::atoi(head.c_str() + 9);
    const std::string length = Header(head, "Content-Length");
    const bool closes = strcasecmp(Header(head, "Connection").c_str(), "close") == 0 ||
                        head.compare(0, 9, "HTTP/1.0 ") == 0;
    buffer.erase(0, head_end + 4);
    size_t received = buffer.size();
    // A large body is counted as it comes and not kept.
    const auto take = [&]() {
        // Clearing before the read keeps only the newest chunk of a discarded body, so `received`
        // has to add up the sizes; a kept body grows in `buffer`, whose size is the count.
        if (discard_body) {
            buffer.clear();
        }
        if (!ReadMore(fd, buffer)) {
            return false;
        }
        received = discard_body ? received + buffer.size() : buffer.size();
        return true;
    };
    if (status == 204 || status == 304 || method == "HEAD") {
        // These have no body, whatever the headers say; reading on would
        // wait for the server to end a kept connection.
        received = 0;
        buffer.clear();
        answer.closes = closes;
    } else if (length.empty()) {
        // No length: the body runs to the end of the stream.
        while (take()) {
        }
        // The loop ends only when nothing more can be read, so the connection is of no use for
        // another request.
        answer.closes = true;
    } else {
        const size_t want = std::strtoul(length.c_str(), nullptr, 10);
        while (received < want) {
            if (!take()) {
                return answer;
            }
        }
        // The last read may have brought bytes past the stated length; they are not part of this
        // body.
        received = want;
        if (!discard_body) {
            buffer.resize(want);
        }
        answer.closes = closes;
    }
    // Set only here, once the body is complete: each return above leaves status 0, even when a
    // status line had been read.
    answer.status = status;
    answer.body_bytes = received;
    if (!discard_body) {
        answer.body = buffer;
    }
    return answer;
}

}  // namespace

}  // namespace bench
