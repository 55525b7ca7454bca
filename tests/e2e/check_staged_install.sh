#!/usr/bin/env bash
# A staged install, as packagers make one: `cmake --install` under DESTDIR
# lays out the whole package tree at its place below the stage, and the tool
# there still finds its libraries beside it.
#   check_staged_install.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage "$cmake" --install "$build" > /dev/null
target=$stage/var/packages/Lintavo/target

fail() { echo "FAIL: $*" >&2; exit 1; }
for file in bin/update_share_folder_alias scripts/kolvlintavo_httpd_control.sh; do
  [ -x "$target/$file" ] || fail "$file is not an installed program"
done
for file in lib/libkolvcore.so lib/libkolvsdk.so etc/httpd/conf/httpd.conf; do
  [ -f "$target/$file" ] || fail "$file is not installed"
done
[ -d "$target/etc/httpd/conf/extra" ] || fail "etc/httpd/conf/extra is not installed"
extra=$(cd "$stage" && find . -path ./var/packages/Lintavo/target -prune -o -type f -print)
[ -z "$extra" ] || fail "files outside the package tree: $extra"

# The loader resolves the tool's libraries from the stage, through $ORIGIN.
libraries=$(ldd "$target/bin/update_share_folder_alias" 2>&1) || true
for library in libkolvcore.so libkolvsdk.so; do
  grep -q "$library => $target/bin/../lib/$library" <<<"$libraries" ||
    fail "the tool does not find $library beside it: $libraries"
done
echo "package tree complete under $target"
