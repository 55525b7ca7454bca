#!/bin/sh
# Links the package's tmpfiles.d entry into /usr/lib/tmpfiles.d, where the
# system applies it at every boot, and applies it now, for the time until the
# next boot: the run lock's directory /run/lock/Lintavo, root's and 0755.
#   kolvlintavo_tmpfiles.sh
# Runs as root; prints nothing on success and a short reason on standard
# error on failure, exit status 0 or 1.

PATH=/usr/sbin:/usr/bin:/sbin:/bin
LC_ALL=C
export PATH LC_ALL
umask 022

entry=/var/packages/Lintavo/target/etc/tmpfiles.d/lintavo.conf
link=/usr/lib/tmpfiles.d/lintavo.conf
lock_dir=/run/lock/Lintavo

fail() {
    echo "kolvlintavo_tmpfiles.sh: $*" >&2
    exit 1
}

ln -sfn "$entry" "$link" || fail "cannot link $link"

# Until the boot empties it, /run/lock is anyone's, and a user may have left
# at the lock directory's place a symbolic link, a file, or a directory of
# their own with files in it that they may hold open or locked; the entry
# would leave the first two and keep the files.  So anything there but a
# directory of root's goes (a link itself, not what it points to) and root
# makes the directory afresh.  A user may make one again in between, so this
# is tried again; once root's is there, the sticky /run/lock keeps it root's.
# A directory of root's stays: a run of the tool may hold its lock there.
tries=0
until [ "$(stat -c %u:%F "$lock_dir" 2>/dev/null)" = "0:directory" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 10 ] || fail "cannot make $lock_dir"
    rm -rf "$lock_dir"
    mkdir -m 0755 "$lock_dir" 2>/dev/null
done
out=$(systemd-tmpfiles --create "$link" 2>&1) ||
    fail "cannot apply $link: $(echo "$out" | head -n 1)"
exit 0
