#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those
# missing), then configures and builds everything into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

# systemd-tmpfiles, for the test of the package's tmpfiles.d entry: systemd's
# own where systemd is installed, Debian's standalone one otherwise (a lone
# program that starts nothing; it cannot be installed beside systemd).
tmpfiles=()
command -v systemd-tmpfiles > /dev/null || tmpfiles=(systemd-standalone-tmpfiles)
scripts/install-packages.sh g++ cmake make libgtest-dev libgmock-dev valgrind apache2 apache2-dev curl openssl \
  iproute2 litmus cadaver python3-requests davfs2 rclone \
  libapache2-mod-authnz-pam libapache2-mpm-itk lua-posix \
  "${tmpfiles[@]}"
# mod_ssl warns at every start (AH01882) where the system's libssl is older
# than the one it was built with.
scripts/install-packages.sh --upgrade libssl3

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
