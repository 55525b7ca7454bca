#!/usr/bin/env bash
# Runs inside the sandbox (see scripts/run-reload-under-load.sh): installs the
# package tree, makes the account client (2000, password client-secret),
# starts the package's web server and runs bench/reload_under_load.py.
#   reload_under_load_in_sandbox.sh BUILD_DIR CLIENTS RUNS
set -euo pipefail
build=$1
target=/var/packages/Lintavo/target
cmake --install "$build" --prefix "$target" > /dev/null
groupadd -g 2000 client
useradd -M -d /nonexistent -u 2000 -g 2000 client
echo 'client:client-secret' | chpasswd
ln -sf "$target/etc/pam.d/lintavo-webdav" /etc/pam.d/lintavo-webdav
mkdir -p /etc/kolv /run/sandbox/shares
: > /etc/kolv/shares
"$target/scripts/kolvlintavo_httpd_control.sh" start
exec /usr/bin/python3 "$(dirname "$0")/reload_under_load.py" "$target/bin/update_share_folder_alias" \
  "$2" "$3"
