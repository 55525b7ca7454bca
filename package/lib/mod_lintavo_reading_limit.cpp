// mod_lintavo_reading_limit - a web server module of the package's own: no
// client network holds the server's workers with connections that send next
// to nothing.
//
// Each connection holds a worker of its own (mpm-itk) from the moment it is
// taken, and a worker waits for a TLS handshake or a request for up to 20 s
// before mod_reqtimeout cuts it off.  A client that opens connections and
// sends a byte on each would hold every worker, and everyone's logins would
// wait.  So a new connection is ended at once, unanswered, where its client's
// network (as login_limits.h counts networks: every loopback address is one)
// already has kSlowPerNetwork connections that are slow: whose first request
// has not come within kSlow of the connection.  A quick burst of connections
// is taken whole; a connection whose request has come is not counted, while
// it is served nor while it waits, kept, for its next one.
//
// The count is read off the scoreboard, which shows each worker's state and,
// with ExtendedStatus on, its client.  Another worker's entry may change while
// it is read: the count is a bound, not a ledger.
#include <string.h>

#include <string>

#include <ap_mpm.h>
#include <http_config.h>
#include <http_connection.h>
#include <http_log.h>
#include <httpd.h>
#include <scoreboard.h>

#include "../bin/login_limits.h"

extern "C" module AP_MODULE_DECLARE_DATA lintavo_reading_limit_module;
APLOG_USE_MODULE(lintavo_reading_limit);

namespace {

// A connection is slow when its first request has not come within a second
// of the connection; a network may have this many.
constexpr apr_time_t kSlow = apr_time_from_sec(1);
constexpr int kSlowPerNetwork = 16;

// The network of the client a scoreboard entry names.
std::string NetworkOf(const worker_score &worker)
{
    const char *client = worker.client64;
    return login_limits::Network(std::string(client, strnlen(client, sizeof worker.client64)));
}

int EndIfItsNetworkReadsTooMuch(conn_rec *c, void *)
{
    ap_sb_handle_t *own_handle = static_cast<ap_sb_handle_t *>(c->sbh);
    if (!ap_exists_scoreboard_image() || own_handle == nullptr) {
        return DECLINED;
    }
    // From now on this worker shows its client as reading, its TLS handshake
    // too, which the server does before it marks it so itself; and since
    // when.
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
                slow += worker != own && worker->status == SERVER_BUSY_READ &&
                        now - worker->last_used >= kSlow && NetworkOf(*worker) == network;
            }
        }
        if (slow < kSlowPerNetwork) {
            return DECLINED;
        }
        ap_log_cerror(APLOG_MARK, APLOG_NOTICE, 0, c,
                      "connection ended: %d connections of its network are slow to send "
                      "their first request",
                      slow);
    } catch (...) {  // the server's C code cannot pass an exception on
        return DECLINED;
    }
    c->aborted = 1;
    return DONE;
}

void RegisterHooks(apr_pool_t *)
{
    ap_hook_pre_connection(EndIfItsNetworkReadsTooMuch, nullptr, nullptr, APR_HOOK_REALLY_FIRST);
}

}  // namespace

module AP_MODULE_DECLARE_DATA lintavo_reading_limit_module = {
    STANDARD20_MODULE_STUFF, nullptr, nullptr, nullptr, nullptr, nullptr, RegisterHooks,
    AP_MODULE_FLAG_NONE,
};
