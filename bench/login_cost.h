// login_cost.h - what logins cost the package's web server: the shipped
// configuration measured against a baseline, the same configuration with the
// logins taken out, for the served benchmark.
//
// Life cycle: the driver derives the baseline from the shipped httpd.conf
// (WithoutLogins), starts the server on each configuration in turn, measures
// the running one (MeasureServer, which adds to a LoginCost of its own for
// each configuration), stops it, and at the end prints both side by side and
// judges the targets (ReportLoginCost).
#ifndef BENCH_LOGIN_COST_H
#define BENCH_LOGIN_COST_H

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The shipped configuration `shipped` with its logins taken out, as the
// baseline: no mpm-itk (plain prefork), so every request is served by the
// workers as `user`:`group` (the one account that owns the folders), no
// login map and its rewriting rules, no Basic authentication, no credential
// cache, and every "Require valid-user" a "Require all granted".  Every
// other line stays as it is, the same modules loaded, the same ports, TLS
// and limits.  Returns "" and sets *error, naming the line, when one that it
// changes is not in `shipped`, so that a changed configuration is noticed.
std::string WithoutLogins(const std::string &shipped, const std::string &user,
                          const std::string &group, std::string *error);

// What one configuration gave, over every round.
struct LoginCost {
    std::vector<double> get;          // seconds of each small GET, kept connection
    std::vector<double> get_rate;     // bytes a second of each large GET, kept connection
    std::vector<double> put_rate;     // the same for each large PUT
    std::vector<double> listing;      // seconds of a folder's listing (PROPFIND Depth 1)
    std::vector<double> plain_connection;  // seconds of a GET on a new connection
    std::vector<double> tls_connection;    // the same over TLS (port 8443)
    std::vector<double> first_get;    // the first GET after the server started
    std::vector<double> small_put;    // seconds of each small PUT, kept connection
    std::vector<double> clients_rate; // small GETs a second of all clients at once, each round
    // The same over TLS, on connections that curl keeps (MeasureTls).
    std::vector<double> tls_get, tls_clients_rate, tls_listing, tls_small_put, tls_get_rate,
        tls_put_rate;
    std::vector<double> cached_check; // seconds of one check of cached credentials
    long requests = 0;
    long failed = 0;                  // requests without the status expected
};

// What MeasureServer asks for, on the server's loopback.
struct LoginPlan {
    std::string small_path;   // a small file's URL path
    std::string large_path;   // a large file's URL path
    std::string upload_path;  // where the large PUTs go
    std::string listing_path; // a folder of many files, listed on a new connection each
    const std::string *upload = nullptr;  // the large PUTs' body
    std::string password;     // the password the requests carry
    std::string cached_hash;  // a hash of it as the credential cache keeps it
    int cached_checks = 0;    // checks of the password against it a round
    int gets = 0;             // small GETs a round
    int transfers = 0;        // large GETs and as many PUTs a round
    int listings = 0;         // listings of that folder a round
    int plain_connections = 0;
    int tls_connections = 0;
    std::string small_put_dir;  // where the small PUTs go, each to a name of its own
    int small_puts = 0;         // small PUTs a round, of small_bytes each
    size_t small_bytes = 0;
    int clients = 0;            // clients at once, each with a kept connection
    double client_seconds = 0;  // how long they GET the small file
    // For MeasureTls: the bodies' files, curl's configurations' directory,
    // and each client's GETs.
    std::string small_file, upload_file, scratch;
    int tls_client_gets = 0;
};

// Measures the server that runs now, which started a moment ago, by `plan`,
// and adds what it saw to `cost`, with the checks of cached credentials
// timed between the kept GETs and the large transfers (a check that fails
// counts as a failed request).
void MeasureServer(const LoginPlan &plan, LoginCost &cost);

// Measures the same of the server over TLS, on connections that curl keeps
// (curl_client.h): small GETs, listings, small PUTs, large GETs and PUTs,
// and the clients at once, each a curl process of its own with
// tls_client_gets GETs.  The first request of each curl, which makes the
// connection, is not counted.
void MeasureTls(const LoginPlan &plan, LoginCost &cost);

// Prints the baseline's and the shipped configuration's figures side by side
// with their ratios and targets, and writes them to `csv` as rows of one
// figure each; true when every target holds and no request failed.  The
// logged-in kept GET is judged against the baseline's plus one check of
// cached credentials (both configurations' checks together).
bool ReportLoginCost(const LoginCost &baseline, const LoginCost &shipped, FILE *csv);

// Prints every figure of the shipped configuration, its baseline and each
// peer server (peer_servers.h) side by side, with the shipped one against the best
// peer's and that ratio's target, and writes them to `csv`; true when every
// target holds and no request failed.
bool ReportAgainstPeers(const LoginCost &baseline, const LoginCost &shipped,
                        const std::vector<std::string> &peer_names,
                        const std::vector<LoginCost> &peers, FILE *csv);

}  // namespace bench

#endif  // BENCH_LOGIN_COST_H
