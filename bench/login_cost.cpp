/*
 * Measures what logins cost a web server and judges the figures against targets. WithoutLogins
 * derives the baseline's configuration from the shipped one; MeasureServer and MeasureTls then
 * send the requests of a LoginPlan to whichever server is listening and append to a LoginCost, so
 * calls for several rounds add up in one. ReportLoginCost compares the shipped server with the
 * baseline, and ReportAgainstPeers with the best of the other servers. Both reports take quantiles
 * of the lists, print a table, write the same figures as CSV and return whether the targets hold.
 */
#include "login_cost.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "credential_check.h"
#include "curl_client.h"
#include "figures.h"
#include "http_client.h"
#include "tls_client.h"

namespace bench {
namespace {

constexpr int kTimeoutSeconds = 60;
// These requests are neither timed nor counted, so that the recorded GETs start on a server that
// has already answered some.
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
    // Compared as a plain prefix, with upper and lower case told apart. The blank at the end of an
    // entry such as "AuthType " makes the whole directive name count, so a longer name with the
    // same beginning is left alone.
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
    // The nearest rank counts from 1: the median of 4 values is rank 2, the lower of the middle
    // two and not their mean, and the 0.99 quantile of 50 values is rank 50 (49.5 rounded up), at
    // index 49. The next line keeps rank 0 from wrapping round and the index inside the list.
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Counts one request, and one failure unless `good`. The reports print both counts, and a failure
// of the shipped server alone is enough to make either report say MISSED.
void Check(LoginCost &cost, bool good)
{
    ++cost.requests;
    cost.failed += good ? 0 : 1;
}

// Sets `fd` to a connection, kept from before when there is one.
void Connect(int &fd)
{
    // When the connection cannot be made `fd` stays -1; callers then use an empty Answer, whose
    // status 0 counts as a failure, and the next call tries to connect again.
    if (fd < 0) {
        fd = ConnectToServer(kTimeoutSeconds);
    }
}

// Closes `fd` when the answer ends the connection.
void AfterAnswer(int &fd, const Answer &answer)
{
    // Status 0 closes too: what is left of a broken answer could still arrive and be read as the
    // start of the next one.
    if (fd >= 0 && (answer.status == 0 || answer.closes)) {
        close(fd);
        fd = -1;
    }
}

// Small GETs a second of `clients` processes at once, each on a kept
// connection of its own for `seconds`; counts only answers of 200, and adds
// each client's other answers to `cost`'s failures.
double ClientsRate(const std::string &path, int clients, double seconds, LoginCost &cost)
{
    // One pipe serves all clients. Each writes its two counts in a single write far smaller than
    // PIPE_BUF, so the records of clients that end together do not mix.
    int counts[2];
    if (pipe(counts) != 0) {
        return 0;
    }
    std::vector<pid_t> children;
    // Fixed before the first fork, and the monotonic clock is the same in every process, so all
    // clients stop sending at the same moment however late they were started.
    const double end = Now() + seconds;
    for (int c = 0; c < clients; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(counts[0]);
            long good = 0, bad = 0;
            int fd = -1;
            while (Now() < end) {
                Connect(fd);
                const Answer answer = fd >= 0 ? Get(fd, path, true) : Answer();
                AfterAnswer(fd, answer);
                ++(answer.status == 200 ? good : bad);
            }
            const long both[2] = {good, bad};
            // _exit leaves out the exit handlers and the flushing of stdio buffers copied from the
            // parent, which would print the parent's pending output once more for each client.
            _exit(write(counts[1], both, sizeof both) == sizeof both ? 0 : 1);
        }
        if (pid > 0) {
            children.push_back(pid);
        }
    }
    // The parent has to give up its own writing end first; while it is open, the read below would
    // never see the end of the pipe.
    close(counts[1]);
    long good = 0;
    long both[2];
    // Ends when the last client has exited and so closed its end. The clients may finish in any
    // order, since only sums are kept.
    while (read(counts[0], both, sizeof both) == sizeof both) {
        good += both[0];
        cost.requests += both[0] + both[1];
        cost.failed += both[1];
    }
    close(counts[0]);
    for (const pid_t pid : children) {
        waitpid(pid, nullptr, 0);
    }
    // A client that could not be forked sent nothing, and is counted as one failure so that a run
    // with too few clients does not pass.
    cost.failed += clients - static_cast<long>(children.size());
    // Good answers over the planned time: 5000 answers of 200 in 2 seconds, from all clients
    // together, give 2500 a second.
    return static_cast<double>(good) / seconds;
}

}  // namespace

std::string WithoutLogins(const std::string &shipped, const std::string &user,
                          const std::string &group, std::string *error)
{
    constexpr size_t kCount = sizeof kChanges / sizeof kChanges[0];
    // Counts the lines each entry matched. An entry may match several lines, and each of them is
    // changed, but one that matches none makes the whole call fail at the end.
    std::vector<long> matched(kCount, 0);
    std::string out;
    size_t at = 0;
    while (at < shipped.size()) {
        // A last line without a line end gives npos, cut here to the size of the text; `at` then
        // lies past the end and the loop stops. Such a line gets a line end in the result.
        const size_t end = std::min(shipped.find('\n', at), shipped.size());
        const std::string line = shipped.substr(at, end - at);
        at = end + 1;
        const size_t text = std::min(line.find_first_not_of(" \t"), line.size());
        size_t change = 0;
        // The first entry that fits wins. A blank line has `text` at its end and fits none, and a
        // line commented out begins with its # and so stays as well.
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
                // Everything from the first @ on gives way to the name, so a placeholder has to
                // end its replacement: "User @USER@" with the user "web" becomes "User web". Any
                // mark other than @USER@ takes the group.
                replaced = replaced.substr(0, mark) +
                           (replaced.compare(mark, 6, "@USER@") == 0 ? user : group);
            }
            out += line.substr(0, text) + replaced + "\n";
        }
    }
    for (size_t change = 0; change < kCount; ++change) {
        // A directive that was renamed or removed in the shipped configuration shows up here,
        // instead of leaving a baseline that still does part of the login work. Only the first
        // entry without a line is named; `error` must not be null.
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
    // Nothing may be sent to the server before this request, or the figure would no longer be that
    // of an empty cache. The clock already runs, so making the connection is part of it.
    int fd = ConnectToServer(kTimeoutSeconds);
    Answer answer = fd >= 0 ? Get(fd, plan.small_path, true) : Answer();
    cost.first_get.push_back(Now() - start);
    Check(cost, answer.status == 200);
    AfterAnswer(fd, answer);

    // Negative rounds are the warm-up: with 500 GETs planned, i runs from -20 to 499, and 520
    // requests give 500 figures. The connection of the first request is used on if the server left
    // it open.
    for (int i = -kWarmUpGets; i < plan.gets; ++i) {
        // Connecting comes before the clock starts, so a connection the server ended in between
        // does not add its setup to the figure of a kept one.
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

    // The whole run of checks counts as one request, failed if any check refuses the password. The
    // checks run in this process, between requests, so the server has none of this client's work
    // meanwhile.
    if (plan.cached_checks > 0) {
        Check(cost, TimeCachedChecks(plan.password, plan.cached_hash, plan.cached_checks,
                                     cost.cached_check));
    }

    for (int i = 0; i < plan.listings; ++i) {
        start = Now();
        // Each listing has a connection of its own, and the time covers making and closing it. The
        // kept connection in `fd` stays open beside it for the transfers.
        int listed = ConnectToServer(kTimeoutSeconds);
        answer = listed >= 0 ? ListFolder(listed, plan.listing_path) : Answer();
        if (listed >= 0) {
            close(listed);
        }
        cost.listing.push_back(Now() - start);
        // 207 is Multi-Status, the answer WebDAV gives to a PROPFIND that worked.
        Check(cost, answer.status == 207);
    }

    for (int i = 0; i < plan.transfers; ++i) {
        Connect(fd);
        start = Now();
        // The body is counted and thrown away, so that storing it does not slow down the reading
        // that is being timed.
        answer = fd >= 0 ? Transfer(fd, "GET", plan.large_path, "", true, true) : Answer();
        const double get_seconds = Now() - start;
        AfterAnswer(fd, answer);
        // The rate is recorded whatever the status, and an answer that broke off gives 0, since
        // body_bytes is set only for a whole one. Check counts the failure beside it.
        cost.get_rate.push_back(static_cast<double>(answer.body_bytes) / get_seconds);
        Check(cost, answer.status == 200);

        Connect(fd);
        start = Now();
        // `plan.upload` is followed without a test, so it has to point to the body whenever
        // transfers are planned.
        answer = fd >= 0 ? Transfer(fd, "PUT", plan.upload_path, *plan.upload, true, false)
                         : Answer();
        const double put_seconds = Now() - start;
        AfterAnswer(fd, answer);
        cost.put_rate.push_back(static_cast<double>(plan.upload->size()) / put_seconds);
        // A PUT answers 201 when it creates the file and 204 when it replaces one. The path is the
        // same in every pass, so both are to be expected.
        Check(cost, answer.status == 201 || answer.status == 204);
    }
    const std::string small(plan.small_bytes, 's');
    for (int i = 0; i < plan.small_puts; ++i) {
        Connect(fd);
        start = Now();
        // The directory and the name are joined as they stand, so small_put_dir has to bring its
        // own slash at the end. The number gives each PUT of one call a file of its own.
        answer = fd >= 0 ? Transfer(fd, "PUT", plan.small_put_dir + "put-" + std::to_string(i),
                                    small, true, false)
                         : Answer();
        cost.small_put.push_back(Now() - start);
        AfterAnswer(fd, answer);
        Check(cost, answer.status == 201 || answer.status == 204);
    }
    // Closed before ClientsRate forks: its clients would otherwise inherit the descriptor and hold
    // the connection open for as long as they run.
    if (fd >= 0) {
        close(fd);
    }

    if (plan.clients > 0) {
        cost.clients_rate.push_back(
            ClientsRate(plan.small_path, plan.clients, plan.client_seconds, cost));
    }

    for (int i = 0; i < plan.plain_connections; ++i) {
        start = Now();
        fd = ConnectToServer(kTimeoutSeconds);
        // Without keep-alive the server is asked to end the connection, so each pass pays for a
        // new one; the time runs from before connecting until after closing.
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

namespace {

// Adds each answer's seconds (or rate) but the first to `figures`, and
// counts those without one of the statuses `good` as failed (the first, a
// GET that makes the connection, without a 200).
void Record(const std::vector<CurlAnswer> &answers, size_t expected, int good, int also_good,
            std::vector<double> &figures, bool rate, LoginCost &cost)
{
    cost.requests += static_cast<long>(expected);
    // Requests that curl never reported count as failed: 101 expected and 99 answers give 2. The
    // min keeps the unsigned difference from wrapping round should there be more answers than
    // requests.
    cost.failed += static_cast<long>(expected - std::min(expected, answers.size()));
    for (size_t i = 0; i < answers.size(); ++i) {
        const bool ok = i == 0 ? answers[i].status == 200
                               : answers[i].status == good || answers[i].status == also_good;
        cost.failed += ok ? 0 : 1;
        // The first answer carries the cost of connecting and is left out of the figures, though a
        // failure of it counts. Unlike in MeasureServer, a failed request leaves no figure here,
        // so a list may be shorter than planned.
        if (i > 0 && ok) {
            figures.push_back(rate ? answers[i].bytes_per_second : answers[i].seconds);
        }
    }
}

}  // namespace

void MeasureTls(const LoginPlan &plan, LoginCost &cost)
{
    // Each CurlOverTls call below writes this file anew, which works because the calls follow one
    // another.
    const std::string config = plan.scratch + "/curl.conf";
    const CurlRequest first = {"GET", plan.small_path, ""};
    // One more than planned, because Record drops the first: 100 planned GETs are sent as 101 and
    // give 100 figures.
    std::vector<CurlRequest> gets(static_cast<size_t>(plan.gets) + 1, first);
    Record(CurlOverTls(gets, config), gets.size(), 200, 200, cost.tls_get, false, cost);

    std::vector<CurlRequest> lists = {first};
    // resize keeps the GET already in the list and fills the rest with copies of the PROPFIND, so
    // the listings run on a connection that is already made.
    lists.resize(static_cast<size_t>(plan.listings) + 1, {"PROPFIND", plan.listing_path, ""});
    Record(CurlOverTls(lists, config), lists.size(), 207, 207, cost.tls_listing, false, cost);

    std::vector<CurlRequest> puts = {first};
    for (int i = 0; i < plan.small_puts; ++i) {
        // The "tls-" in the name keeps these files apart from those MeasureServer puts in the same
        // directory.
        puts.push_back({"PUT", plan.small_put_dir + "tls-put-" + std::to_string(i), plan.small_file});
    }
    Record(CurlOverTls(puts, config), puts.size(), 201, 204, cost.tls_small_put, false, cost);

    // Downloads and uploads go in two runs of curl, each with its own small GET in front to take
    // the cost of the connection.
    std::vector<CurlRequest> large_gets = {first}, large_puts = {first};
    large_gets.resize(static_cast<size_t>(plan.transfers) + 1, {"GET", plan.large_path, ""});
    large_puts.resize(static_cast<size_t>(plan.transfers) + 1,
                      {"PUT", plan.upload_path, plan.upload_file});
    Record(CurlOverTls(large_gets, config), large_gets.size(), 200, 200, cost.tls_get_rate, true,
           cost);
    Record(CurlOverTls(large_puts, config), large_puts.size(), 201, 204, cost.tls_put_rate, true,
           cost);

    if (plan.clients > 0) {
        std::vector<CurlRequest> each(static_cast<size_t>(plan.tls_client_gets) + 1, first);
        std::vector<pid_t> children;
        const double start = Now();
        for (int c = 0; c < plan.clients; ++c) {
            const pid_t pid = fork();
            if (pid == 0) {
                // The clients run at the same time, so each needs a configuration file of its own;
                // with a shared one they would overwrite each other's.
                const std::vector<CurlAnswer> answers =
                    CurlOverTls(each, plan.scratch + "/curl-" + std::to_string(c) + ".conf");
                size_t good = 0;
                for (const CurlAnswer &answer : answers) {
                    good += answer.status == 200 ? 1 : 0;
                }
                // The exit status is all the parent learns: 0 only if every GET, the first
                // included, was answered with 200. Unlike in ClientsRate no counts come back, so
                // one bad answer fails the whole client.
                _exit(good == each.size() ? 0 : 1);
            }
            if (pid > 0) {
                children.push_back(pid);
            }
        }
        long failed = plan.clients - static_cast<long>(children.size());
        for (const pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            // A client ended by a signal has no exit status, so WIFEXITED is asked first; such a
            // client counts as failed as well.
            failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        }
        cost.requests += plan.clients;
        cost.failed += failed;
        // Here the first GETs do count, and the time includes starting curl and making the
        // connections: 8 clients with 99 planned GETs each send 800, which in 4 seconds is 200 a
        // second.
        cost.tls_clients_rate.push_back(static_cast<double>(plan.clients) *
                                        static_cast<double>(each.size()) / (Now() - start));
    }
}

bool ReportLoginCost(const LoginCost &baseline, const LoginCost &shipped, FILE *csv)
{
    // A single failed request on either side is enough for MISSED, however good the ratios are,
    // since the figures then do not all stand for the same work.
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
        // Shipped over baseline for times and rates alike, so above 1 means slower for a time and
        // faster for a rate; `at_most` tells which side of the target is good.
        const double ratio = s / b;
        std::string held = "-";
        std::string target_text = "-";
        char text[32];
        // A target of 0 only prints the figures. With a target and an empty list the ratio is NAN,
        // both comparisons are false and the row is missed, so a measurement left out cannot pass
        // unnoticed.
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
    // The kept GET has no target in these rows; it is judged further down, where the cost of a
    // credential check is added to the baseline.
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
    // The checks of both sides go into one list, because they time a library call in the
    // benchmark's own process and do not depend on which server was running.
    checks.insert(checks.end(), shipped.cached_check.begin(), shipped.cached_check.end());
    const double base_get = Quantile(baseline.get, 0.5) * 1e3;
    const double check = Quantile(checks, 0.5) * 1e3;
    const double logged_get = Quantile(shipped.get, 0.5) * 1e3;
    // With a baseline of 0.4 ms, a check of 1.6 ms and a shipped GET of 2.4 ms this is 2.4 / 2.0 =
    // 1.2, which holds, while the plain ratio would be 6. Without any timed check it is NAN and
    // the target is missed.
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
    // The repetitions are taken from the shipped side's lists and stand for both, so both sides
    // have to be measured with the same plan and as many rounds.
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

bool ReportAgainstPeers(const LoginCost &baseline, const LoginCost &shipped,
                        const std::vector<std::string> &peer_names,
                        const std::vector<LoginCost> &peers, FILE *csv)
{
    // Targets: the shipped configuration against the best peer of the same
    // run.  A time is better lower, a rate higher.
    struct Row {
        const char *what;
        const char *unit;
        // A pointer to member, so that one row picks the same list from the baseline, the shipped
        // server and each peer.
        std::vector<double> LoginCost::*figures;
        double scale;
        double target;  // 0: none
        bool lower_better;
    };
    const Row rows[] = {
        {"GET 4 KiB kept connection", "ms", &LoginCost::get, 1e3, 1.25, true},
        {"GET 4 KiB, clients at once", "req/s", &LoginCost::clients_rate, 1, 0.8, false},
        {"GET 4 KiB new connection", "ms", &LoginCost::plain_connection, 1e3, 0, true},
        {"GET 4 KiB new TLS connection", "ms", &LoginCost::tls_connection, 1e3, 1.5, true},
        {"PROPFIND Depth 1, 1,000 files", "ms", &LoginCost::listing, 1e3, 15, true},
        {"PUT 4 KiB kept connection", "ms", &LoginCost::small_put, 1e3, 4, true},
        {"GET 100 MB kept connection", "MB/s", &LoginCost::get_rate, 1e-6, 0.7, false},
        {"PUT 100 MB kept connection", "MB/s", &LoginCost::put_rate, 1e-6, 0.35, false},
        {"first GET after a start", "ms", &LoginCost::first_get, 1e3, 0, true},
        {"TLS: GET 4 KiB kept connection", "ms", &LoginCost::tls_get, 1e3, 1.25, true},
        {"TLS: GET 4 KiB, clients at once", "req/s", &LoginCost::tls_clients_rate, 1, 0.8, false},
        {"TLS: PROPFIND Depth 1, 1,000 files", "ms", &LoginCost::tls_listing, 1e3, 15, true},
        {"TLS: PUT 4 KiB kept connection", "ms", &LoginCost::tls_small_put, 1e3, 4, true},
        {"TLS: GET 100 MB kept connection", "MB/s", &LoginCost::tls_get_rate, 1e-6, 0.7, false},
        {"TLS: PUT 100 MB kept connection", "MB/s", &LoginCost::tls_put_rate, 1e-6, 0.35, false},
    };
    // Only the shipped server's failures count against the result; those of the peers are printed
    // at the end, and those of the baseline play no part here.
    bool all_hold = shipped.failed == 0;
    std::printf("peers: the package (shipped) against the servers an owner could run instead,\n"
                "each with Basic logins over a password file, on the same ports, files and\n"
                "certificate, interleaved in the same rounds; medians, spread over rounds\n\n");
    std::printf("%-40s", "");
    std::fprintf(csv, "figure,unit,baseline,shipped");
    // The columns follow `peer_names` while the rows below follow `peers`, so both need the same
    // length and order.
    for (const std::string &name : peer_names) {
        std::fprintf(csv, ",%s", name.c_str());
    }
    std::fprintf(csv, ",best peer,shipped over best,target,held\n");
    std::printf("%10s %10s", "baseline", "shipped");
    for (const std::string &name : peer_names) {
        std::printf(" %12s", name.c_str());
    }
    std::printf(" %8s %8s %5s\n", "vs best", "target", "held");
    for (const Row &row : rows) {
        const double b = Quantile(baseline.*row.figures, 0.5) * row.scale;
        const double s = Quantile(shipped.*row.figures, 0.5) * row.scale;
        std::printf("%-40s %10.3f %10.3f", (std::string(row.what) + ", " + row.unit).c_str(), b, s);
        std::fprintf(csv, "%s,%s,%.6f,%.6f", row.what, row.unit, b, s);
        double best = NAN;
        for (const LoginCost &peer : peers) {
            const double p = Quantile(peer.*row.figures, 0.5) * row.scale;
            std::printf(" %12.3f", p);
            std::fprintf(csv, ",%.6f", p);
            // NAN compares false with everything, so it is tested for by name: a peer without
            // figures is passed over, and the first one with figures is taken as it is. Times of
            // 2.0, NAN and 1.5 leave 1.5 as the best, and for a rate the same values leave 2.0.
            if (!std::isnan(p) && (std::isnan(best) || (row.lower_better ? p < best : p > best))) {
                best = p;
            }
        }
        const double ratio = s / best;
        std::string target = "-", held = "-";
        // With no peer to compare with, the row is not judged and shows "-". If only the shipped
        // server lacks figures, the ratio is NAN and the row is missed.
        if (row.target > 0 && !std::isnan(best)) {
            // A time target of 1.25 lets the shipped server take a quarter longer than the best
            // peer; a rate target of 0.8 asks for at least four fifths of the best rate.
            const bool holds = row.lower_better ? ratio <= row.target : ratio >= row.target;
            all_hold = all_hold && holds;
            char text[32];
            std::snprintf(text, sizeof text, "%s %.2f", row.lower_better ? "<=" : ">=", row.target);
            target = text;
            held = holds ? "YES" : "NO";
        }
        std::printf(" %8.2f %8s %5s\n", ratio, target.c_str(), held.c_str());
        std::fprintf(csv, ",%.6f,%.4f,%s,%s\n", best, ratio, target.c_str(), held.c_str());
    }
    // The spread: each round's median of the kept GET and of the listing.
    std::printf("\nspread over rounds (each round's median), kept GET ms | listing ms:\n");
    const auto spread = [](const LoginCost &cost, std::vector<double> LoginCost::*figures,
                           size_t rounds) {
        const std::vector<double> &all = cost.*figures;
        std::string text;
        // Cuts the list into equal slices, one per round: 1500 GETs from 3 rounds give slices of
        // 500. This relies on every round having appended the same number of figures, in order.
        // With fewer figures than rounds the slice is 0 long and the text stays empty.
        const size_t each = rounds == 0 ? 0 : all.size() / rounds;
        for (size_t r = 0; each > 0 && r < rounds; ++r) {
            const std::vector<double> one(all.begin() + r * each, all.begin() + (r + 1) * each);
            char number[32];
            std::snprintf(number, sizeof number, "%s%.3f", r == 0 ? "" : " ", Quantile(one, 0.5) * 1e3);
            text += number;
        }
        return text;
    };
    // MeasureServer adds exactly one first GET per call, so the length of this list is the number
    // of rounds. The peers are cut by the same number and must have run as many.
    const size_t rounds = shipped.first_get.size();
    std::printf("  %-14s %s | %s\n", "shipped", spread(shipped, &LoginCost::get, rounds).c_str(),
                spread(shipped, &LoginCost::listing, rounds).c_str());
    for (size_t i = 0; i < peers.size(); ++i) {
        std::printf("  %-14s %s | %s\n", peer_names[i].c_str(),
                    spread(peers[i], &LoginCost::get, rounds).c_str(),
                    spread(peers[i], &LoginCost::listing, rounds).c_str());
    }
    std::printf("requests without the status expected:");
    for (size_t i = 0; i < peers.size(); ++i) {
        std::printf(" %s %ld of %ld;", peer_names[i].c_str(), peers[i].failed, peers[i].requests);
    }
    std::printf(" shipped %ld of %ld\npeers: %s\n\n", shipped.failed, shipped.requests,
                all_hold ? "all hold" : "MISSED");
    return all_hold;
}

}  // namespace bench
