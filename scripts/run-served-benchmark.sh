#!/usr/bin/env bash
# Builds the tool, the stand-in platform and the benchmark drivers in release
# mode into build-bench/ (no tests), installs the package tree into a private
# sandbox, starts its web server and measures how long a new folder takes to
# be served, through the tool and by the web server's own work, over
# registries of 10 to 40,000 folders, after what logins cost against the same
# server without them (see bench/served_benchmark.cpp).  A few minutes.
# Prints the tables and writes, in bench/results/, served_benchmark.csv,
# served_benchmark_logins.csv, served_benchmark.txt (the tables) and
# served_benchmark.png.
#   scripts/run-served-benchmark.sh [FOLDERS...]      e.g. 10 100 for a quick run
# Runs as root (through sudo otherwise): the web server hands its workers to
# the accounts that log in.  Exit status: 0 when every target holds, 1 when one is missed, 2
# when a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
scripts/install-packages.sh g++ cmake make apache2 apache2-dev openssl libapache2-mod-authnz-pam \
  libapache2-mpm-itk lua-posix libssl-dev libaprutil1-dev gnuplot-nox fonts-dejavu-core \
  apache2-utils nginx libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav lighttpd-mod-openssl rclone

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build-bench -j6

results=bench/results
mkdir -p "$results"
echo "$(/usr/sbin/apache2 -v | head -n 1); $(nproc) CPUs; $(uname -sr)"
status=0
build-bench/bench/served_benchmark build-bench "$results/served_benchmark.csv" "$@" |
  tee "$results/served_benchmark.txt" || status=$?
if [ "$status" -le 1 ]; then
  gnuplot -e "csv='$results/served_benchmark.csv'; png='$results/served_benchmark.png'" \
    bench/served_benchmark.gp
  echo "plot: $results/served_benchmark.png"
fi
exit "$status"
