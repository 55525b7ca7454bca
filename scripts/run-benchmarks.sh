#!/usr/bin/env bash
# Builds the tool, the stand-in platform and the benchmark driver in release
# mode into build-bench/ (no tests), then times the tool in a private sandbox
# over registries of 1,000 to 1,000,000 folders against awk baselines, in
# memory and on the disk that holds build-bench/ (see
# bench/alias_benchmark.cpp).  Prints the tables and writes, in bench/results/,
# alias_benchmark.csv, alias_benchmark.txt (the tables) and alias_benchmark.png.
#   scripts/run-benchmarks.sh [FOLDERS...]      e.g. 1000 10000 for a quick run
# Exit status: 0 when every target holds, 1 when one is missed, 2 when a run
# failed or wrote a wrong alias file.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh g++ cmake make mawk gnuplot-nox fonts-dejavu-core

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build-bench -j"$(nproc)"

results=bench/results
mkdir -p "$results"
echo "awk is $(readlink -f "$(command -v awk)"); $(nproc) CPUs; $(uname -sr)"
echo "the disk's round: $(df -T build-bench | awk 'NR == 2 { print $1, $2 }') (build-bench/)"
status=0
build-bench/bench/alias_benchmark build-bench "$results/alias_benchmark.csv" "$@" |
  tee "$results/alias_benchmark.txt" || status=$?
if [ "$status" -le 1 ]; then
  gnuplot -e "csv='$results/alias_benchmark.csv'; png='$results/alias_benchmark.png'" \
    bench/alias_benchmark.gp
  echo "plot: $results/alias_benchmark.png"
fi
exit "$status"
