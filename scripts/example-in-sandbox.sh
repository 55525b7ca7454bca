#!/usr/bin/env bash
# Runs inside the sandbox (see run-example.sh): lays out the package tree,
# registers a few folders, runs the tool once and shows what it did.
set -euo pipefail
build=$1
target=/var/packages/Lintavo/target
alias_file=$target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav

echo "== The package tree: the tool and the stand-in platform in $target"
install -D -m 0755 "$build/bin/update_share_folder_alias" "$target/bin/update_share_folder_alias"
install -D -m 0755 "$build/lib/libkolvcore.so" "$target/lib/libkolvcore.so"
install -D -m 0755 "$build/lib/libkolvsdk.so" "$target/lib/libkolvsdk.so"
mkdir -p "$target/etc/httpd/conf/extra" "$target/scripts"
cat > "$target/scripts/kolvlintavo_httpd_control.sh" <<'SCRIPT'
#!/bin/sh
echo "   control script: asked to '$1' the web server"
SCRIPT
chmod 0755 "$target/scripts/kolvlintavo_httpd_control.sh"

echo "== The shared folders, in /etc/kolv/shares (name TAB path)"
mkdir -p /etc/kolv /run/sandbox/shares/Documents "/run/sandbox/shares/Family Photos" /run/sandbox/shares/Music
printf '%s\t%s\n' \
  Documents /run/sandbox/shares/Documents \
  'Family Photos' '/run/sandbox/shares/Family Photos' \
  'say "hi"' /run/sandbox/shares/quoted \
  Music /run/sandbox/shares/Music > /etc/kolv/shares
sed 's/^/   /' /etc/kolv/shares
echo "   (the folder with double quotes in its name cannot be written safely and is passed over)"

echo "== Running $target/bin/update_share_folder_alias"
status=0
"$target/bin/update_share_folder_alias" || status=$?
echo "   exit status: $status"

echo "== The alias file it wrote, $alias_file"
sed 's/^/   /' "$alias_file"
echo "== What it logged (syslog lines appear as 'syslog <priority> ...'; a run that succeeds logs nothing)"
