#!/usr/bin/env bash
# Checks the built tool as the appliance will load it: its only run path is
# $ORIGIN/../lib (as RUNPATH), and it needs no shared library but the two
# platform libraries and the C and C++ runtimes.
#   check_artefact.sh TOOL [READELF]
set -euo pipefail
tool=$1
readelf=${2:-readelf}
dynamic=$("$readelf" -d "$tool")

fail() { echo "FAIL: $*" >&2; exit 1; }

runpaths=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$runpaths" = '$ORIGIN/../lib' ] || fail "RUNPATH is '$runpaths'"
! grep -q '(RPATH)' <<<"$dynamic" || fail "has an RPATH"

needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort)
grep -qx libkolvsdk.so <<<"$needed" || fail "does not need libkolvsdk.so"
grep -qx libkolvcore.so <<<"$needed" || fail "does not need libkolvcore.so"
while read -r library; do
  case $library in
    libkolvsdk.so | libkolvcore.so | libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1) ;;
    *) fail "needs $library" ;;
  esac
done <<<"$needed"
echo "run path: $runpaths; needs: $(tr '\n' ' ' <<<"$needed")"
