#!/usr/bin/env bash
# Unpacks into DIR the appliance's (armhf) headers of the web server and its
# runtime libraries, which the package's web server module is built with and
# which Debian has no cross packages of: from the archive's armhf packages,
# downloaded, not installed.  dpkg learns of armhf where it has not yet, and
# keeps it (apt-get update then fetches armhf's lists too).
#   fetch-target-headers.sh DIR
set -euo pipefail
dir=$1
arch=armhf
[ -f "$dir/usr/include/apache2/httpd.h" ] && [ -f "$dir/usr/include/apr-1.0/apr.h" ] &&
  [ -f "$dir/usr/include/apr-1.0/apu.h" ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  "${sudo[@]}" dpkg --add-architecture "$arch"
  "${sudo[@]}" apt-get update
fi
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
(cd "$debs" && apt-get download -o APT::Sandbox::User="$(id -un)" apache2-dev:$arch libapr1-dev:$arch libaprutil1-dev:$arch)
mkdir -p "$dir"
for deb in "$debs"/*.deb; do
  dpkg-deb -x "$deb" "$dir"
done
