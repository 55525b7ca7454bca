/*
 * Fetches one path over TLS and reduces the answer to its status number. TlsGet connects a socket,
 * borrows the shared context, then shakes hands, sends and reads; a failed step skips those after
 * it and leaves the status 0.
 */
#include "tls_client.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "http_client.h"

namespace bench {
namespace {

constexpr int kTlsPort = 8443;

// The client's context, made once; it keeps no sessions, so every
// connection does the whole handshake.
SSL_CTX *Context()
{
    // Initialised once, even when first calls coincide; a null from a failed creation is kept too,
    // so later calls do not retry.
    static SSL_CTX *context = [] {
        SSL_CTX *made = SSL_CTX_new(TLS_client_method());
        if (made != nullptr) {
            SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);
            SSL_CTX_set_options(made, SSL_OP_NO_TICKET);
        }
        return made;
    }();
    return context;
}

}  // namespace

int TlsGet(const std::string &path, int timeout_seconds)
{
    int status = 0;
    SSL *ssl = nullptr;
    const int fd = ConnectToPort(kTlsPort, timeout_seconds);
    SSL_CTX *context = Context();
    if (fd >= 0 && context != nullptr && (ssl = SSL_new(context)) != nullptr &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n" +
                                    AuthorizationLine() + "Connection: close\r\n\r\n";
        std::string answer;
        if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) ==
            static_cast<int>(request.size())) {
            // The server closes the connection after its answer.
            char chunk[16384];
            int n = 0;
            while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0) {
                answer.append(chunk, static_cast<size_t>(n));
            }
            const size_t head_end = answer.find("\r\n\r\n");
            if (head_end != std::string::npos && answer.compare(0, 9, "HTTP/1.1 ") == 0) {
                // "HTTP/1.1 " is 9 characters, so in "HTTP/1.1 200 OK" atoi starts at "200" and
                // stops at the space.
                status = std::atoi(answer.c_str() + 9);
            }
        }
        SSL_shutdown(ssl);
    }
    // SSL_free accepts null and does not close a descriptor given by SSL_set_fd, hence the
    // separate close.
    SSL_free(ssl);
    if (fd >= 0) {
        close(fd);
    }
    return status;
}

}  // namespace bench
