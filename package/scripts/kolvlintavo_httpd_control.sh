#!/bin/sh
# Starts, stops, reloads and reports the package's own web server, as an
# init script does.
#   kolvlintavo_httpd_control.sh start|stop|restart|reload|force-reload|status
# Empty arguments after the action are ignored (update_share_folder_alias
# passes three).  Prints nothing on success and a short reason on standard
# error on failure.  Exits 0 on success and 1 on failure; status exits 0
# while the server runs, 3 when it is stopped and 1 when it is not running
# but its pid file is left; anything else gets a usage line and 2.  "reload"
# (and "force-reload") tests the configuration first and returns only once
# the running server has taken up the new one; it fails where the server is
# not running.  "restart" stops the server and starts it.  Actions other
# than "status" run one at a time, whoever starts them: each waits for the
# one before to end.
#
# The server runs while the pid file names its main process: the system's
# apache2, run by root on this package's configuration, seeing the same files
# as this script.  A pid file that names anything else is stale, whatever it
# holds, and no process it names is ever signalled.

# The script runs as root for callers with any environment: it runs the
# system's programs, and what it makes is open to others for reading at most.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
LC_ALL=C
export PATH LC_ALL
umask 022

target=/var/packages/Lintavo/target
httpd=/usr/sbin/apache2
conf=$target/etc/httpd/conf/httpd.conf
ports_file=$target/etc/httpd/conf/ports.conf  # the ports, which the server reads too
pam_link=/etc/pam.d/lintavo-webdav  # the package's PAM service, as the integration links it
pid_file=$target/var/run/httpd.pid
action_lock=$target/var/run/control.lock  # held by the action that runs, root's alone
error_log=$target/var/log/httpd-error.log
access_log=$target/var/log/httpd-access.log
login_log=$target/var/log/httpd-login-failures.log
login_limits=$target/var/run/login-limits
workers_conf=$target/var/run/httpd-workers.conf  # how many workers a restart starts
alias_file=$target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav
tls_dir=$target/etc/tls
tls_cert=$tls_dir/server.crt
tls_key=$tls_dir/server.key
lock_dir=$target/var/lib/dav
lock_db_conf=$target/var/lib/dav-lock.conf  # names the lock database, for root alone
log_group=adm         # who may read the logs besides root, as on Debian
account=lintavo       # the package's own, which its workers and login map run as
# Its ids lie above people's accounts (1000 to 60000) and below systemd's
# dynamic users (61184 on), inside the range the workers may switch to.
first_account_id=60001
last_account_id=61183
stop_seconds=10   # how long stop waits for the server to end
load_seconds=120  # how long start and reload wait for the server to take up
                  # its configuration (about 15 s at 40,000 folders here)

# Says why the action failed and exits.
fail() {
    printf '%s\n' "kolvlintavo_httpd_control.sh: $*" >&2
    exit 1
}

# Prints the usage line and exits 2.
usage() {
    printf '%s\n' "usage: kolvlintavo_httpd_control.sh start|stop|restart|reload|force-reload|status" >&2
    exit 2
}

# Sets now to the hundredths of a second since boot, a clock that never goes
# back.
clock() {
    read -r now rest < /proc/uptime
    now=${now%.*}${now#*.}
    while [ "${now#0}" != "$now" ] && [ "${#now}" -gt 1 ]; do
        now=${now#0}  # no leading zero, which would make it octal
    done
}

# Sleeps between two looks at what is awaited since $1 (a time from clock):
# briefly for the first second, which is all that most waits take, then for
# longer, so that a long wait leaves the processors to the server.
pause() {
    if [ "$now" -lt $(($1 + 100)) ]; then sleep 0.002; else sleep 0.05; fi
}

# Whether process $1 is this package's server, its main process or a worker:
# the system's apache2 on this package's configuration, in this mount
# namespace, where that path names this package's file.  A process that has
# ended, a zombie too, has no executable and is not.
ours() {
    runs_httpd "$1" &&
        [ "/proc/$1/ns/mnt" -ef /proc/self/ns/mnt ] &&
        grep -qzxF -e "$conf" "/proc/$1/cmdline" 2>/dev/null
}

# Whether process $1 runs the system's apache2: the file there now, or the
# one an upgrade of the system's packages has replaced since the process
# started, which the system then shows as deleted.
runs_httpd() {
    [ "/proc/$1/exe" -ef "$httpd" ] ||
        [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$httpd (deleted)" ]
}

# Sets ppid and uids, the real, effective and saved user ids of process $1
# ("0 0 0" for root); fails when it is gone.  The status file gives PPid
# before Uid.
read_status() {
    uids=
    ppid=
    while read -r key real effective saved rest; do
        case $key in
        PPid:) ppid=$real ;;
        Uid:) uids="$real $effective $saved"; break ;;
        esac
    done 2>/dev/null < "/proc/$1/status"
    [ -n "$uids" ]
}

# Sets sid to the session of process $1, whose first process the server's
# main process is; fails when it is gone.  The name in the status line may
# hold spaces and parentheses, so the fields are taken after its last ")".
read_session() {
    sid=
    stat=
    read -r stat 2>/dev/null < "/proc/$1/stat"
    set -- ${stat##*) }
    sid=$4
    [ -n "$sid" ]
}

# Whether process $1 is this package's main server process: root's, and the
# first of its session (the server starts one of its own).  Its workers are
# root's too while they wait for a connection, in its session.
is_main() {
    ours "$1" && read_status "$1" && [ "$uids" = "0 0 0" ] && leads_session "$1"
}

# Sets main to the pid that the pid file names when that is one plain positive
# number on a line of its own and this package's main server process; fails,
# with main empty, otherwise.
find_main() {
    main=
    pid=
    extra=
    { read -r pid && read -r extra; } 2>/dev/null < "$pid_file"
    case $pid in
    '' | 0* | *[!0-9]*) return 1 ;;
    esac
    [ -z "$extra" ] && is_main "$pid" && main=$pid
}

# Whether process $1 leads its session, as the server's main process does.
leads_session() {
    read_session "$1" && [ "$sid" = "$1" ]
}

# Whether process $1 may change its user: the server's workers may, while
# they wait for a connection as the package's account; another process of
# that account may not.
may_change_user() {
    caps=
    while read -r key value; do
        [ "$key" = CapPrm: ] && caps=$value && break
    done 2>/dev/null < "/proc/$1/status"
    [ -n "$caps" ] && [ $((0x$caps & 0x80)) -ne 0 ]  # CAP_SETUID
}

# Whether process $1 is a worker of this package's server whose main process
# is gone, or a process a worker forked for a connection, with session set to
# its session: all are in the session of their main process, which they
# outlive, and a worker may change its user.  A process of the server that
# leads its session is a main process.
is_orphan() {
    ours "$1" && read_session "$1" && [ "$sid" != "$1" ] && session=$sid &&
        ! leads_session "$session" && read_status "$1" &&
        { may_change_user "$1" || { ours "$ppid" && may_change_user "$ppid"; }; }
}

# Whether process $1 still runs the server's binary in session $2: the last
# look before it is signalled, after which no program starts.
still_orphan() {
    runs_httpd "$1" && read_session "$1" && [ "$sid" = "$2" ]
}

# Kills the workers left behind by a main process that is gone, which would
# go on holding the port and serving the configuration they started with
# (they wait for word from their main process and heed no other signal), and
# waits until they are gone.  A pid may name another process by the time it
# is signalled, so each is looked at again right before its own kill.
end_orphans() {
    clock
    since=$now
    while :; do
        # All are found before any is killed: a connection's process is
        # known by its parent, the worker, until that one is gone.
        found=
        for dir in /proc/[0-9]*; do
            p=${dir#/proc/}
            is_orphan "$p" && found="$found $p:$session"
        done
        for orphan in $found; do
            still_orphan "${orphan%:*}" "${orphan#*:}" && kill -KILL "${orphan%:*}" 2>/dev/null
        done
        [ -n "$found" ] || return 0
        clock
        [ "$now" -lt $((since + 100 * stop_seconds)) ] ||
            fail "cannot end the workers of a server that is gone"
        pause "$since"
    done
}

# Makes each directory $2... with mode $1 where it is missing, in turn, and
# gives them all that mode where they have another.  Refuses a symbolic link,
# which would take what is made or changed below it to wherever it points.
make_dir() {
    mode=$1
    shift
    for dir in "$@"; do
        [ ! -L "$dir" ] || fail "$dir is a symbolic link"
        [ -d "$dir" ] || mkdir -m "$mode" "$dir" 2>/dev/null || fail "cannot make $dir"
    done
    chmod "$mode" "$@" || fail "cannot set the mode of $*"
}

# Whether $1 is a number in the package's range of ids.
account_id() {
    case $1 in '' | *[!0-9]*) return 1 ;; esac
    [ "$1" -ge "$first_account_id" ] && [ "$1" -le "$last_account_id" ]
}

# Makes the package's own account, with a group of its own of the same id,
# where it is missing: no password, no home, no shell.  A group of that name
# that is there alone, as a start that failed may leave it, becomes the
# account's own.  Fails when the account or its group has ids outside the
# package's range, or the group is not the account's own: they may be
# someone else's.
make_account() {
    if ! getent passwd "$account" > /dev/null; then
        id=$(getent group "$account" | cut -d: -f3)
        if [ -n "$id" ]; then
            account_id "$id" && ! getent passwd "$id" > /dev/null ||
                fail "the group $account has an id outside $first_account_id to $last_account_id or taken"
        else
            id=$last_account_id
            while getent passwd "$id" > /dev/null || getent group "$id" > /dev/null; do
                id=$((id - 1))
                account_id "$id" || fail "no free id for the account $account"
            done
        fi
        # useradd warns of ids above people's, which is the point.
        out=$({ getent group "$account" > /dev/null || groupadd -g "$id" "$account"; } 2>&1 &&
            useradd -u "$id" -g "$id" -M -d /nonexistent -s /usr/sbin/nologin "$account" 2>&1) ||
            fail "cannot make the account $account: $(printf '%s\n' "$out" | tail -n 1)"
    fi
    uid=$(id -u "$account" 2>/dev/null)
    gid=$(id -g "$account" 2>/dev/null)
    account_id "$uid" && account_id "$gid" ||
        fail "the account $account has ids outside $first_account_id to $last_account_id"
    [ "$(getent group "$account" | cut -d: -f3)" = "$gid" ] ||
        fail "the group $account is not the account $account's own"
}

# Makes the lock database anew under a new random name, in a directory of
# its own made anew, and the file lock_db_conf that gives the server that
# name.  Every account's requests open and write that one file, so it is
# 0666; so that no one else may, its name is one that only root reads, in a
# directory that others may search but not list.  The name is never handed
# to another program, whose command line anyone may read: the shell makes
# the file itself.
make_lock_db() {
    for file in "$lock_db_conf" "$lock_dir"; do
        [ ! -L "$file" ] || fail "$file is a symbolic link"
    done
    rm -rf "$lock_dir" && mkdir -m 0711 "$lock_dir" && chown root:root "$lock_dir" ||
        fail "cannot make $lock_dir"
    name=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    case $name in *[!0-9a-f]* | '') fail "cannot make a name for the lock database" ;; esac
    [ "${#name}" -eq 32 ] || fail "cannot make a name for the lock database"
    lock_db=$lock_dir/lockdb-$name
    # The file starts as an empty database: the server's DBM library takes
    # an empty file for none when several requests open it at once (BDB0004)
    # and fails them.  htdbm makes one of the type that the server's library
    # makes by default, in a scratch directory of root's, and the shell
    # copies it in.
    scratch=$(mktemp -d) || fail "cannot make a scratch directory"
    htdbm -cbp "$scratch/db" "$account" - > /dev/null 2>&1 &&
        htdbm -x "$scratch/db" "$account" > /dev/null 2>&1 &&
        (set -C && umask 0111 && cat "$scratch/db" > "$lock_db") 2>/dev/null
    made=$?
    rm -rf "$scratch"
    [ "$made" -eq 0 ] || fail "cannot make the lock database"
    (umask 077 && printf 'DAVLockDB "%s"\n' "$lock_db" > "$lock_db_conf.new") &&
        chown root:root "$lock_db_conf.new" && chmod 0600 "$lock_db_conf.new" &&
        mv -f "$lock_db_conf.new" "$lock_db_conf" || fail "cannot make $lock_db_conf"
}

# Makes the directories the server writes to: its pid file, its logs, which
# name every client's files and so are for root and the log group only, the
# barred networks of the login guard, the empty document root and the lock
# database of WebDAV, a new one each time.
make_tree() {
    make_dir 0755 "$target/var" "$target/var/run" "$target/var/lib" "$target/var/empty"
    make_dir 0750 "$target/var/log"
    group=$log_group
    getent group "$group" > /dev/null || group=root
    for log in "$error_log" "$error_log.1" "$access_log" "$access_log.1" "$login_log" \
        "$login_log.1"; do
        [ ! -L "$log" ] && { [ -f "$log" ] || : > "$log"; } &&
            chmod 0640 "$log" && chown "root:$group" "$log" || fail "cannot make $log"
    done
    chown -h "root:$group" "$target/var/log" || fail "cannot hand $target/var/log to $group"
    # The client networks barred for failing too many logins, the package
    # account's alone (see the login guard).
    make_dir 0700 "$login_limits"
    chown -h "$account:$account" "$login_limits" || fail "cannot hand $login_limits to $account"
    # Last, so that the file it makes, which reload looks for, shows that
    # the whole tree is there.
    make_lock_db
}

# Makes a self-signed certificate for the host's name, valid for ten years,
# where there is neither a certificate nor a key: the appliance may have put
# its own there.  The key is root's alone, in a directory that is root's
# alone, and is made whole under a temporary name first; nothing openssl
# says is shown.  The certificate is no CA's (browsers refuse a CA's as a
# server's) and names 127.0.0.1 too, the server's own name.
make_certificate() {
    make_dir 0700 "$tls_dir"
    chown -h root:root "$tls_dir" || fail "cannot hand $tls_dir to root"
    # What is done to them below would be done to whatever a link names.
    for file in "$tls_cert" "$tls_key"; do
        [ ! -L "$file" ] || fail "$file is a symbolic link"
        [ ! -e "$file" ] || [ -f "$file" ] || fail "$file is not a regular file"
    done
    if [ ! -e "$tls_cert" ] && [ ! -e "$tls_key" ]; then
        host=$(hostname -f 2>/dev/null) || host=
        # A name that the certificate's subject could not hold as it is.
        case $host in '' | *[!A-Za-z0-9.-]*) host=$(uname -n) ;; esac
        case $host in '' | *[!A-Za-z0-9.-]*) host=localhost ;; esac
        # Every name and address a client may reach the host by: its names,
        # localhost and the loopback's, and each address it has now.
        names=DNS:$host
        short=$(uname -n)
        case $short in '' | "$host" | *[!A-Za-z0-9.-]*) ;; *) names=$names,DNS:$short ;; esac
        [ "$host" = localhost ] || names=$names,DNS:localhost
        names=$names,IP:127.0.0.1,IP:::1
        for address in $(ip -o addr show scope global 2>/dev/null | awk '{ sub("/.*", "", $4); print $4 }'); do
            case $address in *[!0-9A-Fa-f.:]*) ;; *) names=$names,IP:$address ;; esac
        done
        rm -f "$tls_key.new" "$tls_cert.new"
        (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -days 3650 -subj "/CN=$host" -addext "subjectAltName=$names" \
            -addext basicConstraints=critical,CA:FALSE -addext extendedKeyUsage=serverAuth \
            -keyout "$tls_key.new" -out "$tls_cert.new") > /dev/null 2>&1 &&
            mv -f "$tls_key.new" "$tls_key" && mv -f "$tls_cert.new" "$tls_cert" ||
            fail "cannot make a certificate for $host"
    fi
    # The server reads the key as root, before it hands over to its workers.
    if [ -e "$tls_key" ]; then
        chown root:root "$tls_key" && chmod 0600 "$tls_key" ||
            fail "cannot make $tls_key root's alone"
    fi
    if [ -e "$tls_cert" ]; then
        chmod 0644 "$tls_cert" || fail "cannot set the mode of $tls_cert"
    fi
}

# The loggers of earlier packages could leave the newer lines of a log in its
# second file; the log's keeper takes the first for the newest.
newest_logs_first() {
    for log in "$error_log" "$access_log" "$login_log"; do
        [ "$log.1" -nt "$log" ] || continue
        mv -f "$log" "$log.older" && mv -f "$log.1" "$log" && mv -f "$log.older" "$log.1" ||
            fail "cannot put the newer lines of $log first"
    done
}

# The server's own arguments, and its ports (read_ports): its configuration,
# IPv6 on the network where the system has IPv6 at all, and on the loopback
# when the system has the address ::1, so that a client that resolves
# localhost to it finds this server there and not another user's.
httpd_args() {
    read_ports
    set -- -f "$conf"
    [ ! -r /proc/net/if_inet6 ] || set -- "$@" -D LintavoIPv6
    while read -r address rest; do
        [ "$address" = 00000000000000000000000000000001 ] && set -- "$@" -D LintavoIPv6Loopback
    done 2>/dev/null < /proc/net/if_inet6
    args="$*"
}

# The server's reason in $1, what it wrote on failing, on one line: every
# line but its warnings and notices (the first line where that is all).
reason() {
    said=$(printf '%s\n' "$1" | grep -v -e '^\[[^]]*\] \[[a-z_]*:warn\]' -e '^\[[^]]*\] \[[a-z_]*:notice\]')
    [ -n "$said" ] || said=$(printf '%s\n' "$1" | head -n 1)
    printf '%s\n' "$said" | tr -s '\n' ' ' | sed 's/ *$//'
}

# Fails, giving the reason in $1, what the configuration test wrote.
test_failed() {
    fail "the configuration test failed: $(reason "$1")"
}

# Tests the configuration; fails with the server's reason on failure.
config_test() {
    out=$("$httpd" $args -t 2>&1) || test_failed "$out"
}

# The last line the server wrote to its error log.
last_logged() {
    tail -n 1 "$error_log" 2>/dev/null
}

# Sets plain_port and tls_port as ports.conf defines them for the server;
# fails unless each is a port number and they differ.
read_ports() {
    plain_port=
    tls_port=
    while read -r word name value rest; do
        # As the server reads it: the directive in any case, a value quoted
        # or not.
        case $word in [Dd][Ee][Ff][Ii][Nn][Ee]) ;; *) continue ;; esac
        [ -z "$rest" ] || continue
        value=${value#\"}
        value=${value%\"}
        case $name in
        LintavoPlainPort) plain_port=$value ;;
        LintavoTlsPort) tls_port=$value ;;
        esac
    done < "$ports_file" 2>/dev/null || fail "cannot read $ports_file"
    for port in "$plain_port" "$tls_port"; do
        case $port in '' | 0* | *[!0-9]* | ??????*) fail "$ports_file defines no port for each of LintavoPlainPort and LintavoTlsPort" ;; esac
        [ "$port" -le 65535 ] || fail "$ports_file: $port is no port"
    done
    [ "$plain_port" != "$tls_port" ] || fail "$ports_file gives both one port"
}

# Prints the sockets that listen on the server's ports, on any address, as
# the kernel's tables give them (ports in hex), each as PORT:INODE:WAITING on
# one line, WAITING being the connections that wait to be taken (the
# socket's receive queue, in hex).  The tables list the listening sockets
# first and then every connection, thousands in a busy minute, so a program
# reads them (the shell reads a byte at a time) and stops at the first that
# does not listen.  They take some milliseconds to read all the same.
print_listeners() {
    awk -v ORS=' ' -v plain="$(printf ':%04X' "$plain_port")" -v tls="$(printf ':%04X' "$tls_port")" \
        -v plain_port="$plain_port" -v tls_port="$tls_port" '
        FNR > 1 && $4 != "0A" { nextfile }
        $4 == "0A" && substr($2, length($2) - 4) == plain { print plain_port ":" $10 ":" substr($5, 10) }
        $4 == "0A" && substr($2, length($2) - 4) == tls { print tls_port ":" $10 ":" substr($5, 10) }
        END { printf "\n" }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Sets ports to the entries of $1, a line that print_listeners printed, and
# listeners to their inode numbers.
take_listeners() {
    ports=$1
    listeners=
    for entry in $ports; do
        entry=${entry#*:}
        listeners="$listeners ${entry%:*}"
    done
}

# Sets ports and listeners as the kernel's tables are now.
find_listeners() {
    take_listeners "$(print_listeners)"
}

# Whether the main process $main holds a listening socket on each of the
# two ports, among those of $1, a line that print_listeners printed.
holds_both_ports() {
    for port in "$plain_port" "$tls_port"; do
        held=
        for entry in $1; do
            [ "${entry%%:*}" = "$port" ] || continue
            entry=${entry#*:}
            for fd in /proc/$main/fd/*; do
                [ -S "$fd" ] && fd_inode "$fd" && [ "$ino" = "${entry%:*}" ] && held=1 && break 2
            done 2>/dev/null
        done
        [ -n "$held" ] || return 1
    done
}

# Says who holds one of the server's ports, or nothing when nobody listens
# on them.
port_holder() {
    find_listeners
    for entry in $ports; do
        port=${entry%%:*}
        ino=${entry#*:}
        ino=${ino%:*}
        for fd in $(find /proc/[0-9]*/fd -lname "socket:\[$ino\]" 2>/dev/null); do
            p=${fd#/proc/}
            p=${p%%/*}
            read_status "$p" || continue
            uid=${uids%% *}
            user=$(id -nu "$uid" 2>/dev/null) || user=$uid
            # What another user's process names itself is printed as inert
            # text: printf, unlike echo, turns no backslash into a byte.
            name=$(tr '\0' ' ' < "/proc/$p/cmdline" | tr -c '[:print:]' '?')
            printf '%s\n' "port $port is held by process $p of user $user: $name"
            return
        done
    done
}

# Sets ino to the inode number of the open file $1 (/proc/PID/fd/N).
fd_inode() {
    ino=
    while read -r key value; do
        [ "$key" = ino: ] && ino=$value && break
    done < "${1%/fd/*}/fdinfo/${1##*/}"
    # Linux gives the inode there from 5.14 on; before, only in the link.
    [ -n "$ino" ] || { ino=$(readlink "$1"); ino=${ino#*:\[}; ino=${ino%\]}; }
}

# Sets pipes to the inode numbers of the pipes that process $1 holds, a
# list of words.
read_pipes() {
    pipes=
    for fd in /proc/$1/fd/*; do
        [ -p "$fd" ] && fd_inode "$fd" && pipes="$pipes $ino"
    done 2>/dev/null
}

# Sets workers to how many workers a restart of the main process $1 is to
# start: one for each connection it serves now (each has a process of its
# own, which its worker forked) or that waits on its ports, and as many more
# as httpd.conf's StartServers keeps waiting.  Idle workers are not counted,
# or each reload would start again all that the one before had started.
count_workers() {
    workers=0
    for entry in $(print_listeners); do
        workers=$((workers + 0x${entry##*:}))
    done
    spare=$(awk '$1 == "StartServers" { print $2; exit }' "$conf" 2>/dev/null)
    case $spare in '' | *[!0-9]*) spare=1 ;; esac
    children=
    parents=
    for dir in /proc/[0-9]*; do
        [ "$dir/exe" -ef "/proc/$1/exe" ] && read_status "${dir#/proc/}" || continue
        if [ "$ppid" = "$1" ]; then
            children="$children ${dir#/proc/}"
        else
            parents="$parents $ppid"
        fi
    done
    for parent in $parents; do
        among "$parent" "$children" && workers=$((workers + 1))
    done
    workers=$((workers + spare))
}

# Whether word $1 is in the list of words $2.
among() {
    case " $2 " in *" $1 "*) return 0 ;; esac
    return 1
}

# Whether the main process $1 serves every new connection with the
# configuration it took up after it held the pipes $2 (inode numbers).
# A restart makes the server's pipes anew, and its workers are forked after
# that, so a child that holds one of the new pipes belongs to the new
# configuration and one that holds none to the old.  Connections go to the
# children that hold the listening sockets: it serves once a worker of the
# new configuration holds them and no child of the old does.  Each
# connection is served by a process that its worker forks for it, which
# takes no other connection; the loggers and the map of logins run other
# programs.  A child holds what it inherited under the main process's own
# descriptor numbers, so each is compared there alone, by -ef: a look costs
# a few tests a child, however many clients it serves.
serving() {
    new_fds=
    listen_fds=
    for fd in /proc/$1/fd/*; do
        if [ -S "$fd" ]; then
            fd_inode "$fd" && among "$ino" "$listeners" && listen_fds="$listen_fds ${fd##*/}"
        elif [ -p "$fd" ]; then
            fd_inode "$fd" && ! among "$ino" "$2" && new_fds="$new_fds ${fd##*/}"
        fi
    done 2>/dev/null
    [ -n "$new_fds" ] && [ -n "$listen_fds" ] || return 1
    current=
    for dir in /proc/[0-9]*; do
        p=${dir#/proc/}
        [ "$p" != "$1" ] && [ "$dir/exe" -ef "/proc/$1/exe" ] && read_status "$p" &&
            [ "$ppid" = "$1" ] || continue
        accepts=
        for fd in $listen_fds; do
            [ "$dir/fd/$fd" -ef "/proc/$1/fd/$fd" ] && accepts=1 && break
        done
        [ -n "$accepts" ] || continue
        for fd in $new_fds; do
            [ "$dir/fd/$fd" -ef "/proc/$1/fd/$fd" ] && current=1 && continue 2
        done
        return 1
    done 2>/dev/null
    [ -n "$current" ]
}

# Waits until the main process $1 or, when $1 is empty, the one that the pid
# file comes to name serves the configuration it took up after it held the
# pipes $2, on the listening sockets $listeners (looked up once the server
# runs, when empty), and has answered a request with it.  Fails as soon as
# that process is gone, or after load_seconds.
wait_serving() {
    clock
    since=$now
    main=$1
    while :; do
        # The server writes its pid file whole, by a rename: once there, it
        # names the new server, which is gone if it is not found.
        if [ -z "$main" ] && [ -s "$pid_file" ] && ! find_main; then
            return 1
        fi
        if [ -n "$main" ]; then
            [ -n "$listeners" ] || find_listeners
            if serving "$main" "$2"; then
                # Only workers of this configuration take connections now;
                # that one of them answers shows they have room to serve.
                clock
                left=$(((since + 100 * load_seconds - now) / 100))
                [ "$left" -gt 0 ] || return 1
                "$target/bin/kolvlintavo_probe" "$plain_port" "$left" && return 0
            fi
            # Known to be ours: while it has its executable, it is alive.
            runs_httpd "$main" || return 1
        fi
        clock
        [ "$now" -lt $((since + 100 * load_seconds)) ] || return 1
        pause "$since"
    done
}

action=${1-}
[ "$#" -gt 0 ] && shift
for word in "$@"; do
    [ -z "$word" ] || usage
done

start() {
    find_main && return 0
    end_orphans
    # Without its service PAM would check logins by /etc/pam.d/other, which
    # knows nothing of the package's rules.
    [ -e "$pam_link" ] ||
        fail "$pam_link is missing: logins would be checked by /etc/pam.d/other (scripts/kolvlintavo_package_hooks.sh install links it in)"
    make_account
    make_tree
    [ -e "$alias_file" ] || : > "$alias_file" || fail "cannot make the alias file"
    make_certificate
    httpd_args
    rm -f "$workers_conf" || fail "cannot remove $workers_conf"
    config_test
    rm -f "$pid_file" || fail "cannot remove the stale pid file"
    newest_logs_first
    listeners=
    # The server runs in an environment of its own, not the caller's, and
    # what clients make is open to the group where it is the account's own
    # (docs/logins-and-rights.md: umask 002; server_hooks.lua sets 022 for
    # the others).
    out=$(umask 002 && env -i PATH="$PATH" LC_ALL=C "$httpd" $args -k start 2>&1 9>&-) || {
        holder=$(port_holder)
        fail "the server did not start: $(reason "$out")${holder:+ ($holder)}"
    }
    wait_serving "" "" || fail "the server did not come up: $(last_logged)"
}

stop() {
    if find_main; then
        kill -TERM "$main" 2>/dev/null
        clock
        since=$now
        while is_main "$main"; do
            clock
            [ "$now" -lt $((since + 100 * stop_seconds)) ] || fail "the server did not stop"
            pause "$since"
        done
    fi
    end_orphans
    # The pid file of a main process that was killed is left behind.
    rm -f "$pid_file" || fail "cannot remove the stale pid file"
}

reload() {
    # Workers whose main process is gone would go on serving what the
    # registry may no longer hold; start serves it anew.
    find_main || { end_orphans; fail "the server is not running"; }
    # A server that an older package started lacks what this one's
    # configuration names.
    [ -f "$lock_db_conf" ] || { make_account && make_tree; }
    httpd_args
    # The restart starts a worker for each connection the server serves or
    # that waits (count_workers), one as each old one ends, so that every
    # client whose connection it ends finds one waiting; prefork alone would
    # start no more than StartServers, and the rest one a second at first.
    count_workers "$main"
    printf 'StartServers %s\n' "$workers" > "$workers_conf" || fail "cannot write $workers_conf"
    # The configuration is tested while the server's listening sockets (the
    # same after the restart) and its pipes (which the restart makes anew:
    # see serving) are looked at; what the test says goes to a file of this
    # action's own.
    test_output=$(mktemp "$target/var/run/httpd.test.XXXXXX") ||
        fail "cannot make a scratch file in $target/var/run"
    trap 'rm -f "$test_output"' EXIT
    "$httpd" $args -t > "$test_output" 2>&1 &
    tester=$!
    line=$(print_listeners)
    # A change of the ports is no reload's: a replaced configuration's
    # processes would go on handing requests, passwords and all, to a port
    # that the server has let go and anyone may take.
    holds_both_ports "$line" || {
        kill "$tester" 2>/dev/null
        find_main || { end_orphans; fail "the server is not running"; }
        fail "the server does not listen on the ports of $ports_file: restart takes a change of them up"
    }
    take_listeners "$line"
    read_pipes "$main"
    wait "$tester" || test_failed "$(cat "$test_output")"
    find_main || { end_orphans; fail "the server is not running"; }
    kill -USR1 "$main" 2>/dev/null || fail "cannot signal the server"
    wait_serving "$main" "$pipes" ||
        fail "the server did not take up the new configuration: $(last_logged)"
}

status() {
    find_main && exit 0
    if [ -s "$pid_file" ]; then
        printf '%s\n' "kolvlintavo_httpd_control.sh: the server is not running, but its pid file is left" >&2
        exit 1
    fi
    printf '%s\n' "kolvlintavo_httpd_control.sh: the server is not running" >&2
    exit 3
}

# Every action but status holds the action lock while it runs, so that no
# two change the server or its files at once.  The lock is a file of root's,
# so that no one else may hold it, and the server is not handed its
# descriptor, which would hold it for as long as the server runs.
case $action in
start | stop | restart | reload | force-reload)
    make_dir 0755 "$target/var" "$target/var/run"
    [ ! -L "$action_lock" ] || fail "$action_lock is a symbolic link"
    { exec 9>> "$action_lock"; } 2>/dev/null || fail "cannot open $action_lock"
    chmod 0600 "$action_lock" || fail "cannot set the mode of $action_lock"
    flock -w "$((load_seconds + stop_seconds))" 9 ||
        fail "another action is still running after $((load_seconds + stop_seconds)) s"
    ;;
esac

case $action in
start) start ;;
stop) stop ;;
restart) stop && start ;;
reload | force-reload) reload ;;
status) status ;;
*) usage ;;
esac
exit 0
