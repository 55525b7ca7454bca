#include "login_cost.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "credential_check.h"
#include "figures.h"
#include "http_client.h"
#include "tls_client.h"

namespace bench {
namespace {

constexpr int kTimeoutSeconds = 60;
constexpr int kWarmUpGets = 20;
// Targets: a logged-in GET on a kept connection takes at most 1.5 times the
// baseline's plus one check of cached credentials; a large transfer keeps 0.8
// of the baseline's rate, since it is checked once; a listing takes at most
// 1.25 times the baseline's, since the login is checked once, not per entry.
constexpr double kGetRatioLimit = 1.5;
constexpr double kRateRatioFloor = 0.8;
constexpr double kListingRatioLimit = 1.25;

// One change of a line of the shipped configuration: lines whose text, less
// the leading blanks, begins with `starts` are dropped, or replaced by
// `replacement` (with the same leading blanks) when that is given.
struct LineChange {
    const char *starts;
    const char *replacement;  // nullptr: the line is dropped
};

// The lines of logins.  mpm-itk and its user switch, the login map and its
// rewriting rules (the only ones), the header of the map's refusal, Basic
// authentication through PAM, its cache and what a connection remembers of
// its logins (mod_lua's steps before the rules); the workers' user is the
// folders' own account.  mod_lua's other steps stay, as a server without
// logins that refuses, lists and locks as this one does has them.
const LineChange kChanges[] = {
    {"LoadModule mpm_itk_module ", nullptr},
    {"EnableCapabilities ", nullptr},
    {"LimitUIDRange ", nullptr},
    {"LimitGIDRange ", nullptr},
    {"AssignUserIDExpr ", nullptr},
    {"AssignGroupIDExpr ", nullptr},
    {"SetEnvIfExpr ", nullptr},
    {"RewriteEngine ", nullptr},
    {"RewriteMap ", nullptr},
    {"RewriteCond ", nullptr},
    {"RewriteRule ", nullptr},
    {"RewriteOptions ", nullptr},
    {"Header always set WWW-Authenticate ", nullptr},
    {"Header always set Retry-After ", nullptr},
    {"CustomLog \"|/var/packages/Lintavo/target/bin/kolvlintavo_login_guard ", nullptr},
    {"AuthnCacheSOCache ", nullptr},
    {"AuthType ", nullptr},
    {"AuthName ", nullptr},
    {"AuthBasicProvider ", nullptr},
    {"AuthPAMService ", nullptr},
    {"AuthnCacheProvideFor ", nullptr},
    {"AuthnCacheTimeout ", nullptr},
    {"LuaHookTranslateName ", nullptr},
    {"LuaHookMapToStorage ", nullptr},
    {"LuaHookAccessChecker ", nullptr},
    {"Require expr %{REMOTE_USER} ", nullptr},
    {"Require valid-user", "Require all granted"},
    {"User lintavo", "User @USER@"},
    {"Group lintavo", "Group @GROUP@"},
};

// `values` at quantile `q` (0 to 1), the nearest rank; NAN when empty.
double Quantile(std::vector<double> values, double q)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void Check(LoginCost &cost, bool good)
{
    ++cost.requests;
    cost.failed += good ? 0 : 1;
}

// Sets `fd` to a connection, kept from before when there is one.
void Connect(int &fd)
{
    if (fd < 0) {
        fd = ConnectToServer(kTimeoutSeconds);
    }
}

// Closes `fd` when the answer ends the connection.
void AfterAnswer(int &fd, const Answer &answer)
{
    if (fd >= 0 && (answer.status == 0 || answer.closes)) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

std::string WithoutLogins(const std::string &shipped, const std::string &user,
                          const std::string &group, std::string *error)
{
    constexpr size_t kCount = sizeof kChanges / sizeof kChanges[0];
    std::vector<long> matched(kCount, 0);
    std::string out;
    size_t at = 0;
    while (at < shipped.size()) {
        const size_t end = std::min(shipped.find('\n', at), shipped.size());
        const std::string line = shipped.substr(at, end - at);
        at = end + 1;
        const size_t text = std::min(line.find_first_not_of(" \t"), line.size());
        size_t change = 0;
        while (change < kCount && line.compare(text, std::string(kChanges[change].starts).size(),
                                               kChanges[change].starts) != 0) {
            ++change;
        }
        if (change == kCount) {
            out += line + "\n";
            continue;
        }
        ++matched[change];
        if (kChanges[change].replacement != nullptr) {
            std::string replaced = kChanges[change].replacement;
            const size_t mark = replaced.find('@');
            if (mark != std::string::npos) {
                replaced = replaced.substr(0, mark) +
                           (replaced.compare(mark, 6, "@USER@") == 0 ? user : group);
            }
            out += line.substr(0, text) + replaced + "\n";
        }
    }
    for (size_t change = 0; change < kCount; ++change) {
        if (matched[change] == 0) {
            *error = std::string("no line \"") + kChanges[change].starts + "\" to change";
            return "";
        }
    }
    return out;
}

void MeasureServer(const LoginPlan &plan, LoginCost &cost)
{
    // The first request after a start: with logins, the credentials are not
    // cached yet and PAM checks them.
    double start = Now();
    int fd = ConnectToServer(kTimeoutSeconds);
    Answer answer = fd >= 0 ? Get(fd, plan.small_path, true) : Answer();
    cost.first_get.push_back(Now() - start);
    Check(cost, answer.status == 200);
    AfterAnswer(fd, answer);

    for (int i = -kWarmUpGets; i < plan.gets; ++i) {
        Connect(fd);
        start = Now();
        answer = fd >= 0 ? Get(fd, plan.small_path, true) : Answer();
        const double seconds = Now() - start;
        AfterAnswer(fd, answer);
        if (i >= 0) {
            cost.get.push_back(seconds);
            Check(cost, answer.status == 200);
        }
    }

    if (plan.cached_checks > 0) {
        Check(cost, TimeCachedChecks(plan.password, plan.cached_hash, plan.cached_checks,
                                     cost.cached_check));
    }

    for (int i = 0; i < plan.listings; ++i) {
        start = Now();
        int listed = ConnectToServer(kTimeoutSeconds);
        answer = listed >= 0 ? ListFolder(listed, plan.listing_path) : Answer();
        if (listed >= 0) {
            close(listed);
        }
        cost.listing.push_back(Now() - start);
        Check(cost, answer.status == 207);
    }

    for (int i = 0; i < plan.transfers; ++i) {
        Connect(fd);
        start = Now();
        answer = fd >= 0 ? Transfer(fd, "GET", plan.large_path, "", true, true) : Answer();
        const double get_seconds = Now() - start;
        AfterAnswer(fd, answer);
        cost.get_rate.push_back(static_cast<double>(answer.body_bytes) / get_seconds);
        Check(cost, answer.status == 200);

        Connect(fd);
        start = Now();
        answer = fd >= 0 ? Transfer(fd, "PUT", plan.upload_path, *plan.upload, true, false)
                         : Answer();
        const double put_seconds = Now() - start;
        AfterAnswer(fd, answer);
        cost.put_rate.push_back(static_cast<double>(plan.upload->size()) / put_seconds);
        Check(cost, answer.status == 201 || answer.status == 204);
    }
    if (fd >= 0) {
        close(fd);
    }

    for (int i = 0; i < plan.plain_connections; ++i) {
        start = Now();
        fd = ConnectToServer(kTimeoutSeconds);
        answer = fd >= 0 ? Get(fd, plan.small_path, false) : Answer();
        if (fd >= 0) {
            close(fd);
        }
        cost.plain_connection.push_back(Now() - start);
        Check(cost, answer.status == 200);
    }
    for (int i = 0; i < plan.tls_connections; ++i) {
        start = Now();
        const int status = TlsGet(plan.small_path, kTimeoutSeconds);
        cost.tls_connection.push_back(Now() - start);
        Check(cost, status == 200);
    }
}

bool ReportLoginCost(const LoginCost &baseline, const LoginCost &shipped, FILE *csv)
{
    bool all_hold = baseline.failed == 0 && shipped.failed == 0;
    std::printf("logins: the package's configuration (shipped) against the same without logins\n"
                "(baseline), side by side in one run, medians of every repetition\n\n");
    std::printf("%-44s %10s %10s %7s %8s %5s\n", "", "baseline", "shipped", "ratio", "target",
                "held");
    std::fprintf(csv, "figure,unit,baseline,shipped,ratio,target,held,repetitions\n");
    // One line of figures: `scale` turns seconds (or bytes a second) into
    // the unit shown; `target` is "" for none, `at_most` its direction.
    const auto line = [&](const char *what, const char *unit, const std::vector<double> &base,
                          const std::vector<double> &ours, double q, double scale,
                          double target, bool at_most) {
        const double b = Quantile(base, q) * scale;
        const double s = Quantile(ours, q) * scale;
        const double ratio = s / b;
        std::string held = "-";
        std::string target_text = "-";
        char text[32];
        if (target > 0) {
            const bool holds = at_most ? ratio <= target : ratio >= target;
            all_hold = all_hold && holds;
            held = holds ? "YES" : "NO";
            std::snprintf(text, sizeof text, "%s %.2f", at_most ? "<=" : ">=", target);
            target_text = text;
        }
        std::printf("%-44s %10.3f %10.3f %7.2f %8s %5s\n", (std::string(what) + ", " + unit).c_str(),
                    b, s, ratio, target_text.c_str(), held.c_str());
        std::fprintf(csv, "%s,%s,%.6f,%.6f,%.4f,%s,%s,%zu\n", what, unit, b, s, ratio,
                     target_text.c_str(), held.c_str(), ours.size());
    };
    line("GET 4 KiB kept connection median", "ms", baseline.get, shipped.get, 0.5, 1e3, 0, true);
    line("GET 4 KiB kept connection p90", "ms", baseline.get, shipped.get, 0.9, 1e3, 0, true);
    line("GET 4 KiB kept connection p99", "ms", baseline.get, shipped.get, 0.99, 1e3, 0, true);
    line("GET 100 MB kept connection", "MB/s", baseline.get_rate, shipped.get_rate, 0.5, 1e-6,
         kRateRatioFloor, false);
    line("PUT 100 MB kept connection", "MB/s", baseline.put_rate, shipped.put_rate, 0.5, 1e-6,
         kRateRatioFloor, false);
    line("PROPFIND Depth 1, 1,000 files median", "ms", baseline.listing, shipped.listing, 0.5,
         1e3, kListingRatioLimit, true);
    line("GET 4 KiB new connection median", "ms", baseline.plain_connection,
         shipped.plain_connection, 0.5, 1e3, 0, true);
    line("GET 4 KiB new connection p90", "ms", baseline.plain_connection,
         shipped.plain_connection, 0.9, 1e3, 0, true);
    line("GET 4 KiB new TLS connection median", "ms", baseline.tls_connection,
         shipped.tls_connection, 0.5, 1e3, 0, true);
    line("GET 4 KiB new TLS connection p90", "ms", baseline.tls_connection,
         shipped.tls_connection, 0.9, 1e3, 0, true);
    line("first GET after a start median", "ms", baseline.first_get, shipped.first_get, 0.5,
         1e3, 0, true);
    // The target of the kept GET: the shipped one against the baseline's and
    // one check of the hash the cache keeps, all measured in this run.
    std::vector<double> checks = baseline.cached_check;
    checks.insert(checks.end(), shipped.cached_check.begin(), shipped.cached_check.end());
    const double base_get = Quantile(baseline.get, 0.5) * 1e3;
    const double check = Quantile(checks, 0.5) * 1e3;
    const double logged_get = Quantile(shipped.get, 0.5) * 1e3;
    const double judged = logged_get / (base_get + check);
    const bool get_holds = judged <= kGetRatioLimit;
    all_hold = all_hold && get_holds;
    std::printf("%-44s %10s %10.3f %7s %8s %5s\n", "one check of cached credentials median, ms",
                "", check, "-", "-", "-");
    char get_target[16];
    std::snprintf(get_target, sizeof get_target, "<= %.2f", kGetRatioLimit);
    std::printf("%-44s %10.3f %10.3f %7.2f %8s %5s\n",
                "kept GET: shipped / (baseline + check), ms", base_get + check, logged_get,
                judged, get_target, get_holds ? "YES" : "NO");
    std::fprintf(csv, "one check of cached credentials median,ms,-,%.6f,-,-,-,%zu\n", check,
                 checks.size());
    std::fprintf(csv, "kept GET shipped over baseline plus check,ms,%.6f,%.6f,%.4f,%s,%s,%zu\n",
                 base_get + check, logged_get, judged, get_target, get_holds ? "YES" : "NO",
                 shipped.get.size());
    std::printf("\nrepetitions: %zu small GETs, %zu large GETs and PUTs, %zu listings, %zu plain\n"
                "and %zu TLS new connections, %zu starts, for each; requests without the status\n"
                "expected: "
                "baseline %ld of %ld, shipped %ld of %ld\n"
                "check: apr_password_validate on a bcrypt hash of cost %u, as the credential\n"
                "cache keeps it, %zu times, between the kept GETs and the large transfers\n"
                "targets: a logged-in GET on a kept connection at most %.2f times the\n"
                "baseline's GET and one check of cached credentials; a large\n"
                "transfer at least %.2f of the baseline's rate; a listing (on a new\n"
                "connection) at most %.2f of the baseline's; a new connection (itk forks\n"
                "a process for each) and the first GET after a start (PAM checks the\n"
                "password; the cache is empty after every start and reload) have none\n"
                "logins: %s\n\n",
                shipped.get.size(), shipped.get_rate.size(), shipped.listing.size(),
                shipped.plain_connection.size(),
                shipped.tls_connection.size(), shipped.first_get.size(), baseline.failed,
                baseline.requests, shipped.failed, shipped.requests, kCachedHashCost,
                checks.size(), kGetRatioLimit, kRateRatioFloor, kListingRatioLimit,
                all_hold ? "all hold" : "MISSED");
    return all_hold;
}

}  // namespace bench
