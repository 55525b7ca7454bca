#!/usr/bin/env bash
# Builds (scripts/setup.sh), then, in a private sandbox, times runs of the tool
# with no other client and with CLIENTS logged-in clients busy, and checks
# what those clients got (see bench/reload_under_load.py).  Minutes.
#   scripts/run-reload-under-load.sh [CLIENTS [RUNS]]     by default 100 clients, 50 runs
# Runs as root (through sudo otherwise): the web server hands its workers to
# the accounts that log in.  Exit status 0 when every request was answered
# right and no run lied.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
scripts/setup.sh
exec build/sandbox/kolv_sandbox bash bench/reload_under_load_in_sandbox.sh "$PWD/build" \
  "${1:-100}" "${2:-50}"
