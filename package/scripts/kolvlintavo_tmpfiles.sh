#!/bin/sh
# Links the package's tmpfiles.d entry into /usr/lib/tmpfiles.d, where the
# system applies it at every boot, and applies it now, for the time until the
# next boot: the run lock's directory /run/lock/Lintavo, root's and 0755.
# Links the package's PAM service, which its web server checks logins with,
# into /etc/pam.d.  With "remove", as the package goes, stops the web server
# and removes the two links again (only where they are the package's links)
# and the lock directory.
#   kolvlintavo_tmpfiles.sh [remove]
# Runs as root; prints nothing on success and a short reason on standard
# error on failure, exit status 0 or 1.

PATH=/usr/sbin:/usr/bin:/sbin:/bin
LC_ALL=C
export PATH LC_ALL
umask 022

entry=/var/packages/Lintavo/target/etc/tmpfiles.d/lintavo.conf
link=/usr/lib/tmpfiles.d/lintavo.conf
lock_dir=/run/lock/Lintavo
lock_dir_program=/var/packages/Lintavo/target/bin/kolvlintavo_lock_dir
pam_service=/var/packages/Lintavo/target/etc/pam.d/lintavo-webdav
pam_link=/etc/pam.d/lintavo-webdav

fail() {
    echo "kolvlintavo_tmpfiles.sh: $*" >&2
    exit 1
}

case ${1-} in
'') ;;
remove)
    # Without its PAM service a server still running would check logins by
    # /etc/pam.d/other.
    /var/packages/Lintavo/target/scripts/kolvlintavo_httpd_control.sh stop || exit 1
    for pair in "$link $entry" "$pam_link $pam_service"; do
        set -- $pair
        [ "$(readlink "$1")" != "$2" ] || rm -f "$1" || fail "cannot remove $1"
    done
    rm -rf "$lock_dir" || fail "cannot remove $lock_dir"
    exit 0
    ;;
*)
    fail "usage: kolvlintavo_tmpfiles.sh [remove]"
    ;;
esac

ln -sfn "$entry" "$link" || fail "cannot link $link"
ln -sfn "$pam_service" "$pam_link" || fail "cannot link $pam_link"

# Until the boot empties it, /run/lock is anyone's, and a user may have left
# at the lock directory's place a symbolic link, a file, or a directory of
# their own with files in it that they may hold open or locked; the entry
# would leave the first two and keep the files.  The package's program puts a
# directory of root's there in one rename, so that no user can make the path
# theirs in between, and removes what was there; a directory of root's stays,
# since a run of the tool may hold its lock there.  The entry gives it its mode.
# The program says why it failed.
"$lock_dir_program" || exit 1
out=$(systemd-tmpfiles --create "$link" 2>&1) ||
    fail "cannot apply $link: $(echo "$out" | head -n 1)"
exit 0
