#!/usr/bin/env bash
# A staged install, as packagers make one: `cmake --install` under DESTDIR
# lays out the whole package tree at its place below the stage, with the
# same modes whatever the packager's umask, and the tool there still finds
# its libraries beside it.
#   check_staged_install.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
target=$stage/var/packages/Lintavo/target

# Directories 0755 and files 0755 or 0644, the stage's var/ and what lies
# between it and the tree among them, under a permissive umask and a strict one.
for mask in 000 077; do
  rm -rf "${stage:?}/var"
  (umask "$mask" && DESTDIR=$stage "$cmake" --install "$build" > /dev/null)
  wrong=$(find "$stage/var" \( \( -type d ! -perm 0755 \) -o \
                               \( ! -type d ! -perm 0755 ! -perm 0644 \) \) -printf '%m %p\n')
  [ -z "$wrong" ] || fail "under umask $mask: $wrong"
done

for file in bin/update_share_folder_alias bin/kolvlintavo_lock_dir \
            scripts/kolvlintavo_httpd_control.sh scripts/kolvlintavo_package_hooks.sh; do
  [ -x "$target/$file" ] || fail "$file is not an installed program"
done
for file in lib/libkolvcore.so lib/libkolvsdk.so etc/httpd/conf/httpd.conf etc/tmpfiles.d/lintavo.conf; do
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
