// curl_client.h - requests over kept TLS connections for the served
// benchmark, made and timed by curl: one curl process sends a list of
// requests to 127.0.0.1:8443 one after another on the connection it keeps,
// with the credentials that SetCredentials gave (http_client.h), and says
// for each how long it took.  The server's certificate is not checked.
#ifndef BENCH_CURL_CLIENT_H
#define BENCH_CURL_CLIENT_H

#include <string>
#include <vector>

namespace bench {

struct CurlRequest {
    std::string method;       // GET, PUT, PROPFIND (asked with Depth 1)
    std::string path;         // the URL path
    std::string upload_file;  // the body's file for a PUT, "" for none
};

struct CurlAnswer {
    int status = 0;          // the HTTP status; 0 when none came
    double seconds = 0;      // from the request's start to its answer's end
    double bytes_per_second = 0;  // the body's rate, down or up
};

// Sends `requests` in order from one curl process, whose configuration it
// writes to `config_file`; the answers in the same order, fewer (or none)
// when curl ended early.
std::vector<CurlAnswer> CurlOverTls(const std::vector<CurlRequest> &requests,
                                    const std::string &config_file);

}  // namespace bench

#endif  // BENCH_CURL_CLIENT_H
