#!/usr/bin/env bash
# Installs those of the given Debian packages that are missing (apt-get, as
# root or through sudo); with --upgrade, also those that the archive has
# newer.
#   scripts/install-packages.sh [--upgrade] PACKAGE...
set -euo pipefail

upgrade=false
if [ "${1-}" = --upgrade ]; then
  upgrade=true
  shift
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
updated=false
if $upgrade; then
  "${sudo[@]}" apt-get update
  updated=true
fi
missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  elif $upgrade; then
    policy=$(apt-cache policy "$package")
    installed=$(sed -n 's/^ *Installed: //p' <<< "$policy")
    candidate=$(sed -n 's/^ *Candidate: //p' <<< "$policy")
    [ "$installed" = "$candidate" ] || missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  $updated || "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
