#include "peer_servers.h"

#include <unistd.h>

namespace bench {
namespace {

bool Has(const char *path)
{
    return access(path, F_OK) == 0;
}

// Stops the process whose pid file is `pid_file` with SIGTERM, waits until
// it is gone and until nothing listens on the package's ports.
std::string StopByPidFile(const std::string &pid_file)
{
    return "for f in " + pid_file + "; do [ -s $f ] || continue; p=$(cat $f); kill $p; "
           "while kill -0 $p 2>/dev/null; do sleep 0.05; done; rm -f $f; done; "
           "while ss -Hltn | grep -Eq ':(8880|8443) '; do sleep 0.05; done";
}

constexpr const char kModules[] = "/usr/lib/apache2/modules/";

}  // namespace

std::vector<Peer> Peers(const PeerSetting &s, std::vector<std::string> *missing)
{
    std::vector<Peer> peers;
    const std::string &d = s.dir;
    if (Has("/usr/sbin/nginx") && Has("/usr/lib/nginx/modules/ngx_http_dav_ext_module.so")) {
        peers.push_back({"nginx", "nginx -c " + d + "/nginx.conf -e " + d + "/nginx-error.log",
                         StopByPidFile(d + "/nginx.pid")});
    } else {
        missing->push_back("nginx (nginx, libnginx-mod-http-dav-ext)");
    }
    if (Has("/usr/sbin/lighttpd") && Has("/usr/lib/lighttpd/mod_webdav.so") &&
        Has("/usr/lib/lighttpd/mod_openssl.so")) {
        peers.push_back({"lighttpd", "lighttpd -f " + d + "/lighttpd.conf",
                         StopByPidFile(d + "/lighttpd.pid")});
    } else {
        missing->push_back("lighttpd (lighttpd, lighttpd-mod-webdav, lighttpd-mod-openssl)");
    }
    if (Has("/usr/bin/rclone")) {
        // One process for each port; the account's own, with a copy of the
        // key that it may read.
        const std::string serve = "setpriv --reuid=" + s.user + " --regid=" + s.user +
                                  " --clear-groups rclone serve webdav " + s.shares +
                                  " --config " + d + "/rclone.conf --htpasswd " + d +
                                  "/htpasswd --log-file " + d + "/rclone.log";
        peers.push_back({"rclone",
                         "(" + serve + " --addr 127.0.0.1:8880 & echo $! > " + d +
                             "/rclone-plain.pid) && (" + serve + " --addr 127.0.0.1:8443 --cert " +
                             d + "/rclone.crt --key " + d + "/rclone.key & echo $! > " + d +
                             "/rclone-tls.pid)",
                         StopByPidFile(d + "/rclone-plain.pid " + d + "/rclone-tls.pid")});
    } else {
        missing->push_back("rclone (rclone)");
    }
    if (Has("/usr/sbin/apache2") && Has("/usr/lib/apache2/modules/mod_mpm_event.so")) {
        peers.push_back({"apache event", "apache2 -f " + d + "/apache-event.conf -k start",
                         StopByPidFile(d + "/apache-event.pid")});
    } else {
        missing->push_back("apache event (apache2)");
    }
    return peers;
}

std::map<std::string, std::string> PeerFiles(const PeerSetting &s)
{
    const std::string &d = s.dir;
    std::map<std::string, std::string> files;
    files[d + "/nginx.conf"] =
        "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
        "user " + s.user + " " + s.user + ";\n"
        "worker_processes auto;\n"
        "pid " + d + "/nginx.pid;\n"
        "error_log " + d + "/nginx-error.log;\n"
        "events { worker_connections 1024; }\n"
        "http {\n"
        "    include /etc/nginx/mime.types;\n"
        "    default_type application/octet-stream;\n"
        "    access_log " + d + "/nginx-access.log;\n"
        "    sendfile on;\n"
        "    client_body_temp_path " + d + "/nginx-body;\n"
        "    server {\n"
        "        listen 127.0.0.1:8880;\n"
        "        listen 127.0.0.1:8443 ssl;\n"
        "        ssl_certificate " + s.certificate + ";\n"
        "        ssl_certificate_key " + s.key + ";\n"
        "        root " + s.shares + ";\n"
        "        auth_basic \"bench\";\n"
        "        auth_basic_user_file " + d + "/htpasswd;\n"
        "        dav_methods PUT DELETE MKCOL COPY MOVE;\n"
        "        dav_ext_methods PROPFIND OPTIONS;\n"
        "        create_full_put_path on;\n"
        "        client_max_body_size 0;\n"
        "    }\n"
        "}\n";
    files[d + "/lighttpd.conf"] =
        "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\", \"mod_openssl\", "
        "\"mod_accesslog\")\n"
        "server.document-root = \"" + s.shares + "\"\n"
        "server.bind = \"127.0.0.1\"\n"
        "server.port = 8880\n"
        "server.username = \"" + s.user + "\"\n"
        "server.groupname = \"" + s.user + "\"\n"
        "server.pid-file = \"" + d + "/lighttpd.pid\"\n"
        "server.errorlog = \"" + d + "/lighttpd-error.log\"\n"
        "accesslog.filename = \"" + d + "/lighttpd-access.log\"\n"
        "server.upload-dirs = (\"" + d + "\")\n"
        "include_shell \"/usr/share/lighttpd/create-mime.conf.pl\"\n"
        "$SERVER[\"socket\"] == \"127.0.0.1:8443\" {\n"
        "    ssl.engine = \"enable\"\n"
        "    ssl.pemfile = \"" + s.certificate + "\"\n"
        "    ssl.privkey = \"" + s.key + "\"\n"
        "}\n"
        "auth.backend = \"htpasswd\"\n"
        "auth.backend.htpasswd.userfile = \"" + d + "/htpasswd\"\n"
        "auth.require = (\"/\" => (\"method\" => \"basic\", \"realm\" => \"bench\", "
        "\"require\" => \"valid-user\"))\n"
        "webdav.activate = \"enable\"\n"
        "webdav.is-readonly = \"disable\"\n"
        "webdav.sqlite-db-name = \"" + d + "/lighttpd-webdav.db\"\n";
    files[d + "/rclone.conf"] = "";
    const std::string m = kModules;
    files[d + "/apache-event.conf"] =
        "LoadModule mpm_event_module " + m + "mod_mpm_event.so\n"
        "LoadModule authn_core_module " + m + "mod_authn_core.so\n"
        "LoadModule authn_file_module " + m + "mod_authn_file.so\n"
        "LoadModule auth_basic_module " + m + "mod_auth_basic.so\n"
        "LoadModule authz_core_module " + m + "mod_authz_core.so\n"
        "LoadModule authz_user_module " + m + "mod_authz_user.so\n"
        "LoadModule mime_module " + m + "mod_mime.so\n"
        "LoadModule dav_module " + m + "mod_dav.so\n"
        "LoadModule dav_fs_module " + m + "mod_dav_fs.so\n"
        "LoadModule socache_shmcb_module " + m + "mod_socache_shmcb.so\n"
        "LoadModule ssl_module " + m + "mod_ssl.so\n"
        "ServerName localhost\n"
        "Listen 127.0.0.1:8880\n"
        "Listen 127.0.0.1:8443\n"
        "User " + s.user + "\n"
        "Group " + s.user + "\n"
        "PidFile " + d + "/apache-event.pid\n"
        "DefaultRuntimeDir " + d + "\n"
        "Mutex file:" + d + " default\n"
        "ErrorLog " + d + "/apache-event-error.log\n"
        "LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b\" common\n"
        "CustomLog " + d + "/apache-event-access.log common\n"
        "TypesConfig /etc/mime.types\n"
        "DAVLockDB " + d + "/apache-event-lockdb\n"
        "DocumentRoot " + s.shares + "\n"
        "<Directory " + s.shares + ">\n"
        "    Options None\n"
        "    AllowOverride None\n"
        "    DAV On\n"
        "    AuthType Basic\n"
        "    AuthName bench\n"
        "    AuthUserFile " + d + "/htpasswd\n"
        "    Require valid-user\n"
        "</Directory>\n"
        "SSLSessionCache shmcb:" + d + "/apache-event-ssl(512000)\n"
        "<VirtualHost _default_:8443>\n"
        "    SSLEngine on\n"
        "    SSLCertificateFile " + s.certificate + "\n"
        "    SSLCertificateKeyFile " + s.key + "\n"
        "</VirtualHost>\n";
    return files;
}

std::string PasswordFileCommand(const PeerSetting &s)
{
    const std::string &d = s.dir;
    return "htpasswd -bc " + d + "/htpasswd " + s.user + " " + s.password +
           " 2>/dev/null && cp " + s.certificate + " " + d + "/rclone.crt && cp " + s.key + " " +
           d + "/rclone.key && chmod 0600 " + d + "/rclone.key && chown -R " + s.user + ":" +
           s.user + " " + d;
}

}  // namespace bench
