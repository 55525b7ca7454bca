#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs the tool once in a private
# sandbox on the stand-in platform, with a few example folders, and shows the
# alias file it wrote and what it logged.  Nothing on the host changes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/sandbox/kolv_sandbox bash scripts/example-in-sandbox.sh "$PWD/build"
