#!/usr/bin/env bash
# Runs inside the sandbox (see run-example.sh): installs the package tree,
# registers a few folders, starts the package's web server, runs the tool,
# and shows the folders served over WebDAV before and after one more folder
# is registered.
set -euo pipefail
build=$1
target=/var/packages/Lintavo/target
alias_file=$target/etc/httpd/conf/extra/httpd-share-folder-alias.conf-webdav
control=$target/scripts/kolvlintavo_httpd_control.sh
shares=/run/sandbox/shares
url=http://127.0.0.1:8880

say() { printf '\n== %s\n' "$*"; }
indent() { sed 's/^/   /'; }
register() {  # NAME: makes alice's folder with a file in it and adds it to the registry
  mkdir -p "$shares/$1"
  echo "Hello from $1" > "$shares/$1/hello.txt"
  chown -R alice:alice "$shares/$1"
  printf '%s\t%s\n' "$1" "$shares/$1" >> /etc/kolv/shares
}
run_tool() {
  say "Running update_share_folder_alias"
  status=0
  "$target/bin/update_share_folder_alias" || status=$?
  echo "   exit status: $status"
  say "The alias file it wrote, $alias_file"
  indent < "$alias_file"
}

say "Installing the package tree at $target (cmake --install)"
cmake --install "$build" --prefix "$target" | indent

say "Making the account alice (password alice-secret), who logs in over WebDAV through PAM"
groupadd -g 2001 alice
useradd -M -d /nonexistent -u 2001 -g 2001 alice
echo 'alice:alice-secret' | chpasswd
ln -sf "$target/etc/pam.d/lintavo-webdav" /etc/pam.d/lintavo-webdav

say "Registering shared folders in /etc/kolv/shares (name TAB path)"
mkdir -p /etc/kolv
: > /etc/kolv/shares
register Documents
register "Family Photos"
mkdir -p "$shares/quoted"
printf '%s\t%s\n' 'say "hi"' "$shares/quoted" >> /etc/kolv/shares
indent < /etc/kolv/shares
echo "   (a name with a double quote cannot stand in the web server's configuration: it is passed over)"

say "Starting the package's web server on $url"
"$control" start

run_tool

say "GET $url/Family%20Photos/hello.txt without logging in"
curl -sS -o /dev/null -w '   HTTP %{http_code}\n' "$url/Family%20Photos/hello.txt"
say "GET $url/Family%20Photos/hello.txt as alice"
curl -sS --user alice:alice-secret "$url/Family%20Photos/hello.txt" | indent
say "PROPFIND $url/Documents/ (Depth: 1)"
curl -sS --user alice:alice-secret -o /run/sandbox/propfind.xml -w '   HTTP %{http_code}\n' \
  -X PROPFIND -H 'Depth: 1' "$url/Documents/"
grep -o '<D:href>[^<]*</D:href>' /run/sandbox/propfind.xml | indent

say "Registering one more folder, Music, and running the tool again"
register Music
run_tool
say "GET $url/Music/hello.txt as alice"
curl -sS --user alice:alice-secret "$url/Music/hello.txt" | indent
say "PUT $url/Music/note.txt as alice: the file is alice's"
echo "a note" | curl -sS --user alice:alice-secret -o /dev/null -w '   HTTP %{http_code}\n' \
  -T - "$url/Music/note.txt"
ls -l "$shares/Music/note.txt" | indent

say "Stopping the web server"
"$control" stop
say "What was logged: syslog lines appear as 'syslog <priority> ...' as they come (the account's tools at the start); runs of the tool that succeed log nothing"
