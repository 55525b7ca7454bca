// mod_lintavo_reading_limit - a web server module of the package's own: no
// client network holds the server's workers with connections that do nothing
// useful.
//
// Each connection holds a worker of its own (mpm-itk) from the moment it is
// taken.  A worker waits for a TLS handshake or a request for up to 20 s
// before mod_reqtimeout cuts it off, reads a request's body as slowly as it
// comes, waits for a kept connection's next request, and after an answer that
// ends the connection reads on what the client still sends before it lets
// go.  A client that opens connections and sends a byte on each, or is
// refused and goes on sending, would hold every worker, and everyone's logins
// would wait.  So:
// - an answer to a request that no login has passed ends its connection at
//   once, without reading the request's body, and lingers 2 s at most;
// - a new connection is ended at once, unanswered, where its client's network
//   (as login_limits.h counts networks: every loopback address is one)
//   already has kSlowPerNetwork connections that are slow: whose first
//   request has not come within kSlow of the connection, or that linger more
//   than kLingering after such an answer.  A quick burst of connections is
//   taken whole; a connection whose request has come is not counted, while it
//   is served nor while it waits, kept, for its next one.
//
// The count is read off the scoreboard, which shows each worker's state and,
// with ExtendedStatus on, its client and what it does.  Another worker's entry
// may change while it is read: the count is a bound, not a ledger.
#include <string.h>
#include <unistd.h>

#include <string>

#include <ap_mpm.h>
#include <http_config.h>
#include <http_connection.h>
#include <http_log.h>
#include <http_protocol.h>
#include <httpd.h>
#include <scoreboard.h>
#include <unixd.h>

#include "../bin/login_limits.h"

extern "C" module AP_MODULE_DECLARE_DATA lintavo_reading_limit_module;
APLOG_USE_MODULE(lintavo_reading_limit);

namespace {

constexpr apr_time_t kSlow = apr_time_from_sec(3);
constexpr apr_time_t kLingering = apr_time_from_sec(1);
constexpr int kSlowPerNetwork = 16;
// What a worker says it does, in the scoreboard, once an answer to a request
// that no login has passed is ending its connection.
constexpr char kRefused[] = "refused, closing";

// The network of the client a scoreboard entry names.
std::string NetworkOf(const worker_score &worker)
{
    const char *client = worker.client64;
    return login_limits::Network(std::string(client, strnlen(client, sizeof worker.client64)));
}

bool IsSlow(const worker_score &worker, apr_time_t now)
{
    const apr_time_t since = now - worker.last_used;
    switch (worker.status) {
    case SERVER_BUSY_READ:
        return since >= kSlow;
    case SERVER_CLOSING:
        return since >= kLingering &&
               strncmp(worker.request, kRefused, sizeof worker.request) == 0;
    default:
        return false;
    }
}

int EndIfItsNetworkHasTooManySlow(conn_rec *c, void *)
{
    // A connection of the server's own to another (a proxy's) has no worker.
    ap_sb_handle_t *own_handle = static_cast<ap_sb_handle_t *>(c->sbh);
    if (!ap_exists_scoreboard_image() || own_handle == nullptr) {
        return DECLINED;
    }
    // The server marks a worker as reading once it has taken a connection,
    // but names the client and the time only after the TLS handshake: this
    // worker shows both from the start.
    ap_update_child_status_from_conn(own_handle, SERVER_BUSY_READ, c);
    worker_score *own = ap_get_scoreboard_worker(own_handle);
    const apr_time_t now = apr_time_now();
    own->last_used = now;

    int servers = 0;
    int threads = 0;
    ap_mpm_query(AP_MPMQ_HARD_LIMIT_DAEMONS, &servers);
    ap_mpm_query(AP_MPMQ_HARD_LIMIT_THREADS, &threads);
    try {
        const std::string network = login_limits::Network(c->client_ip);
        int slow = 0;
        for (int i = 0; i < servers; ++i) {
            for (int j = 0; j < threads; ++j) {
                const worker_score *worker = ap_get_scoreboard_worker_from_indexes(i, j);
                slow += worker != own && IsSlow(*worker, now) && NetworkOf(*worker) == network;
            }
        }
        if (slow < kSlowPerNetwork) {
            return DECLINED;
        }
        // One line a minute from each worker, so that a flood cannot roll
        // the error log over with its own.
        static apr_time_t last_logged = 0;
        if (now - last_logged >= apr_time_from_sec(60)) {
            last_logged = now;
            ap_log_cerror(APLOG_MARK, APLOG_NOTICE, 0, c,
                          "connection ended: %d connections of its network are slow", slow);
        }
    } catch (...) {  // the server's C code cannot pass an exception on
        return DECLINED;
    }
    // Ended before the core's own step or any other module's: nothing has
    // been read or set up, and the process is not forked for it.
    c->aborted = 1;
    return DONE;
}

// The server's answer to a request that no login has passed (a refusal, or
// an error found before the connection's process became an account) ends its
// connection, so that a client with no login keeps no worker waiting for its
// next request; before the server would read the request's body to keep the
// connection, which a client may send as slowly as it likes.  Its worker
// reads on what the client still sends for at most 2 s, not 30.
void EndTheConnectionOfARequestWithNoLogin(request_rec *r)
{
    if (r->status == HTTP_UNAUTHORIZED || r->status == HTTP_TOO_MANY_REQUESTS ||
        getuid() == ap_unixd_config.user_id) {
        r->connection->keepalive = AP_CONN_CLOSE;
        apr_table_setn(r->connection->notes, "short-lingering-close", "1");
    }
}

// Once such a request is done, its worker says so in the scoreboard, where
// the count of slow connections finds it lingering.
int MarkARequestWithNoLogin(request_rec *r)
{
    ap_sb_handle_t *handle = static_cast<ap_sb_handle_t *>(r->connection->sbh);
    if (handle != nullptr && apr_table_get(r->connection->notes, "short-lingering-close")) {
        ap_update_child_status_descr(handle, ap_get_scoreboard_worker(handle)->status, kRefused);
    }
    return DECLINED;
}

void RegisterHooks(apr_pool_t *)
{
    ap_hook_pre_connection(EndIfItsNetworkHasTooManySlow, nullptr, nullptr,
                           APR_HOOK_REALLY_FIRST);
    ap_hook_insert_error_filter(EndTheConnectionOfARequestWithNoLogin, nullptr, nullptr,
                                APR_HOOK_MIDDLE);
    ap_hook_log_transaction(MarkARequestWithNoLogin, nullptr, nullptr, APR_HOOK_MIDDLE);
}

}  // namespace

module AP_MODULE_DECLARE_DATA lintavo_reading_limit_module = {
    STANDARD20_MODULE_STUFF, nullptr, nullptr, nullptr, nullptr, nullptr, RegisterHooks,
    AP_MODULE_FLAG_NONE,
};
