// peer_servers.h - the WebDAV servers that an appliance's owner could run
// instead of the package's, for the served benchmark to measure beside it.
//
// Life cycle: the driver asks which peers this machine has (Peers), writes
// their files into the sandbox (PeerFiles), and then, one server at a time,
// runs a peer's start command in the sandbox, waits until it answers
// (AnswersLoggedIn), measures it as it measures the package's own server,
// and runs its stop command.  Each peer listens on the package's own ports
// (8880 plain HTTP, 8443 TLS, on the loopback), with the package's
// certificate and key, serves the same folders at the same URL paths, and
// takes Basic logins of the same account and password, checked against a
// password file of htpasswd's default hash.
#ifndef BENCH_PEER_SERVERS_H
#define BENCH_PEER_SERVERS_H

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Peer {
    std::string name;   // as the report names it
    std::string start;  // a shell command that starts it in the background
    std::string stop;   // one that stops it and returns once it is gone
};

// What every peer serves, and how.
struct PeerSetting {
    std::string shares;       // the directory whose folders are served at "/NAME/"
    std::string user;         // the account that logs in and owns the files
    std::string password;
    std::string certificate;  // the package's certificate and key (PEM)
    std::string key;
    std::string dir;          // a directory of the peers' own, for their files
};

// The peers whose programs this machine has: nginx with its WebDAV module
// and dav_ext, lighttpd with mod_webdav, rclone's serve webdav, and Debian's
// apache2 on the event MPM with mod_dav_fs.  `missing` gets the name of each
// one left out, with the package it needs.
std::vector<Peer> Peers(const PeerSetting &setting, std::vector<std::string> *missing);

// The files that the peers need, each path (in setting.dir) with its text,
// less the password file, which PasswordFileCommand makes.
std::map<std::string, std::string> PeerFiles(const PeerSetting &setting);

// A shell command that makes setting.dir's password file with htpasswd.
std::string PasswordFileCommand(const PeerSetting &setting);

}  // namespace bench

#endif  // BENCH_PEER_SERVERS_H
