#!/usr/bin/env bash
# Builds everything for the appliance, 32-bit ARM with hard float
# (arm-linux-gnueabihf), into build-arm/, and runs every test there: the ARM
# test programs, and the ARM tool and libraries they start, run under qemu-arm
# with the target's runtimes from /usr/arm-linux-gnueabihf.  The cross tools,
# the emulator and GoogleTest's sources come from Debian's packages, installed
# when missing; the target's headers of the web server, for the package's
# module, from its armhf packages, unpacked into build-arm/target-dev.  The
# tests' web server is the host's, and loads a host build of that module.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh cmake make g++ g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf \
  qemu-user googletest apache2 apache2-dev curl openssl iproute2 libapache2-mod-authnz-pam libapache2-mpm-itk lua-posix \
  litmus cadaver python3-requests davfs2 rclone
# mod_ssl warns at every start (AH01882) where the system's libssl is older
# than the one it was built with.
scripts/install-packages.sh --upgrade libssl3

scripts/fetch-target-headers.sh build-arm/target-dev

cmake -S . -B build-arm -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake"
cmake --build build-arm -j"$(nproc)"
ctest --test-dir build-arm --output-on-failure -j"$(nproc)"
