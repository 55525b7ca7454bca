#!/usr/bin/env bash
# Checks the built tool as the appliance will load it: its only run path is
# $ORIGIN/../lib (as RUNPATH), and it needs no shared library but the two
# platform libraries and the C and C++ runtimes.  Given the TARGET, the
# appliance's arm-linux-gnueabihf, also that the tool, the platform
# libraries and the web server's module in ../lib beside it are 32-bit ARM
# ELF files for EABI version 5 with hard float.
#   check_artefact.sh TOOL [READELF [TARGET]]
set -euo pipefail
tool=$1
readelf=${2:-readelf}
target=${3:-}

fail() { echo "FAIL: $*" >&2; exit 1; }

# The value of one field of the ELF header, as readelf -h shows it.
header_field() { sed -n "s/^ *$2: *//p" <<<"$1"; }

case $target in
  '') ;;
  arm-linux-gnueabihf)
    lib_dir=$(dirname "$tool")/../lib
    for file in "$tool" "$lib_dir/libkolvsdk.so" "$lib_dir/libkolvcore.so" \
        "$lib_dir/mod_lintavo_reading_limit.so"; do
      header=$("$readelf" -h "$file")
      [ "$(header_field "$header" Class)" = ELF32 ] || fail "$file is not a 32-bit ELF file"
      [ "$(header_field "$header" Machine)" = ARM ] || fail "$file is not for ARM"
      flags=$(header_field "$header" Flags)
      [[ $flags == *", Version5 EABI, hard-float ABI" ]] || fail "$file has the ABI flags '$flags'"
    done
    echo "ELF32 ARM, EABI5 hard float: $tool, the platform libraries and the module in $lib_dir" ;;
  *) fail "no checks for the target '$target'" ;;
esac

dynamic=$("$readelf" -d "$tool")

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
