#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan into build-sanitize/ and
# runs every test there; any finding fails the run that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh g++ cmake make libgtest-dev libgmock-dev apache2 apache2-dev curl openssl iproute2 \
  libapache2-mod-authnz-pam libapache2-mpm-itk lua-posix litmus cadaver python3-requests davfs2 rclone
# mod_ssl warns at every start (AH01882) where the system's libssl is older
# than the one it was built with.
scripts/install-packages.sh --upgrade libssl3
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON
cmake --build build-sanitize -j"$(nproc)"
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
