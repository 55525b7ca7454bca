// tls_client.h - one request over a new TLS connection to the package's web
// server on 127.0.0.1:8443, for the served benchmark's cost of a connection.
//
// Each call makes its own connection and its own session (a full handshake,
// nothing resumed), sends one GET with the credentials that SetCredentials
// gave (http_client.h), reads the whole answer and closes.  The server's
// certificate is not checked: the benchmark measures what a connection
// costs, not whom it reaches.
#ifndef BENCH_TLS_CLIENT_H
#define BENCH_TLS_CLIENT_H

#include <string>

namespace bench {

// The HTTP status of a GET of `path` over a new TLS connection, each send
// and receive waiting at most `timeout_seconds`; 0 when no connection, no
// handshake or no whole answer came.
int TlsGet(const std::string &path, int timeout_seconds);

}  // namespace bench

#endif  // BENCH_TLS_CLIENT_H
