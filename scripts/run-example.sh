#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then, in a private sandbox where
# nothing of the host changes, installs the package, starts its web server,
# runs the tool on a few example folders and shows them served over WebDAV.
# Needs root (the web server runs its connections as the accounts that log
# in); asks sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
scripts/setup.sh
exec build/sandbox/kolv_sandbox bash scripts/example-in-sandbox.sh "$PWD/build"
