#!/bin/sh
# What the appliance's package manager runs as the package comes, at every
# boot and as it goes:
#   install  links the package's tmpfiles.d entry into /usr/lib/tmpfiles.d,
#            where the system applies it at every boot, and applies it now:
#            the run lock's directory /run/lock/Lintavo, root's and 0755;
#            links the package's PAM service, which its web server checks
#            logins with, into /etc/pam.d;
#   boot     does the same again (an update of the system may have reset
#            /etc and /usr/lib, and a system without systemd-tmpfiles at boot
#            has no lock directory yet), then starts the web server;
#   remove   stops the web server and removes the two links (only where they
#            are still the package's) and the lock directory.
#   kolvlintavo_package_hooks.sh install | boot | remove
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
    echo "kolvlintavo_package_hooks.sh: $*" >&2
    exit 1
}

control=/var/packages/Lintavo/target/scripts/kolvlintavo_httpd_control.sh

case ${1-} in
install | boot) ;;
remove)
    # Without its PAM service a server still running would check logins by
    # /etc/pam.d/other.
    "$control" stop || exit 1
    for pair in "$link $entry" "$pam_link $pam_service"; do
        set -- $pair
        [ "$(readlink "$1")" != "$2" ] || rm -f "$1" || fail "cannot remove $1"
    done
    rm -rf "$lock_dir" || fail "cannot remove $lock_dir"
    exit 0
    ;;
*)
    fail "usage: kolvlintavo_package_hooks.sh install | boot | remove"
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
    fail "cannot apply $link: $(printf '%s\n' "$out" | head -n 1)"
# The control script says why a start failed.
[ "$1" != boot ] || "$control" start || exit 1
exit 0
