#!/bin/sh
# Starts, stops, reloads and reports the package's own web server.
#   kolvlintavo_httpd_control.sh start|stop|reload|status
# Further arguments are ignored.  Prints nothing on success and a short reason
# on standard error on failure.  "reload" tests the configuration first and
# returns only once the running server has taken up the new one.

target=/var/packages/Lintavo/target
httpd=/usr/sbin/apache2
conf=$target/etc/httpd/conf/httpd.conf
pid_file=$target/var/run/httpd.pid
error_log=$target/var/log/httpd-error.log
alias_file=$target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav
wait_tenths=100  # how long start, stop and reload wait, in tenths of a second

fail() {
    echo "kolvlintavo_httpd_control.sh: $*" >&2
    exit 1
}

running() {
    [ -s "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null
}

log_size() {
    if [ -f "$error_log" ]; then wc -c < "$error_log"; else echo 0; fi
}

# Waits until the error log, past byte $1, says the server runs its
# configuration.
wait_resumed() {
    tries=0
    until tail -c +"$(($1 + 1))" "$error_log" 2>/dev/null | grep -q 'resuming normal operations'; do
        tries=$((tries + 1))
        [ "$tries" -le "$wait_tenths" ] || return 1
        sleep 0.1
    done
}

config_test() {
    "$httpd" -f "$conf" -t > /dev/null 2>&1 || fail "the configuration test failed"
}

case "$1" in
start)
    running && exit 0
    mkdir -p "$target/var/run" "$target/var/log" "$target/var/lib/dav" "$target/var/empty" \
        "$(dirname "$alias_file")" || fail "cannot make the server's directories"
    chown www-data:www-data "$target/var/lib/dav" || fail "cannot hand the lock database to www-data"
    [ -e "$alias_file" ] || : > "$alias_file" || fail "cannot make the alias file"
    config_test
    offset=$(log_size)
    "$httpd" -f "$conf" -k start > /dev/null 2>&1 || fail "the server did not start"
    wait_resumed "$offset" || fail "the server did not come up"
    ;;
stop)
    running || exit 0
    pid=$(cat "$pid_file")
    kill -TERM "$pid" 2>/dev/null
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -le "$wait_tenths" ] || fail "the server did not stop"
        sleep 0.1
    done
    ;;
reload)
    config_test
    running || fail "the server is not running"
    offset=$(log_size)
    kill -USR1 "$(cat "$pid_file")" 2>/dev/null || fail "cannot signal the server"
    wait_resumed "$offset" || fail "the server did not take up the new configuration"
    ;;
status)
    running || fail "the server is not running"
    ;;
*)
    fail "usage: kolvlintavo_httpd_control.sh start|stop|reload|status"
    ;;
esac
exit 0
