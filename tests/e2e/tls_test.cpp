// The network gets TLS only, on port 8443 of every address; plain HTTP stays
// on the loopback's port 8880.  The sandbox's loopback gets two more
// addresses to play the appliance's addresses on the network.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_server.h"

namespace e2e {
namespace {

using TlsTest = PackageServerTest;

constexpr uid_t kNobody = 65534;
constexpr const char kKey[] = "/var/packages/Lintavo/target/etc/tls/server.key";
constexpr const char kTlsDir[] = "/var/packages/Lintavo/target/etc/tls";
constexpr const char kBody[] = "/run/sandbox/tls.body";
// What the served folder's file holds, and so its name too (see ServeOnly).
constexpr const char kContent[] = "served-content";

// The status that curl with `options` and `url`, logged in as the fixture's
// account, got (0: no answer), with the body it got in `body`.
int Curl(PackageServer &server, sandbox::Sandbox &box, const std::string &options,
         const std::string &url, std::string &body)
{
    box.WriteFile(kBody, "");
    server.Shell("curl --silent --globoff --max-time 10 --output " + std::string(kBody) +
                 " --user " + kClientName + ":" + kClientPassword + " --write-out '%{http_code}' " +
                 options + " \"" + url + "\"");
    body = box.ReadFile(kBody);
    return std::atoi(server.ShellOutput().c_str());
}

// The options that make curl trust `cert` and reach the host's name at
// `address` (IPv6 in brackets).
std::string Trusting(const std::string &cert, const std::string &address)
{
    return "--cacert " + cert + " --resolve \"" + kHost + ":8443:" + address + "\"";
}

std::string HostUrl(const std::string &path)
{
    return std::string("https://") + kHost + ":8443" + path;
}

class TlsAddressesTest : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_EQ(server_->Shell("ip addr add 192.0.2.10/32 dev lo && "
                                 "ip addr add 2001:db8::10/128 dev lo"),
                  0)
            << server_->ShellOutput();
        ServeOnly(kContent);
        ExpectControl({"start"}, true);
    }
};

TEST_F(TlsAddressesTest, PlainHttpOnTheLoopbackTlsEverywhere)
{
    struct Case {
        const char *what;
        std::string options;
        std::string url;
        int status;  // 0: no answer
        bool served;  // whether the body is the folder's file
    };
    const std::string file = std::string("/") + kContent + "/file";
    const std::string tls = Trusting(kCert, "192.0.2.10");
    const std::vector<Case> cases = {
        {"plain, 127.0.0.1", "", "http://127.0.0.1:8880" + file, 200, true},
        {"plain, ::1", "", "http://[::1]:8880" + file, 200, true},
        {"plain, another IPv4 address", "", "http://192.0.2.10:8880" + file, 0, false},
        {"plain, another IPv6 address", "", "http://[2001:db8::10]:8880" + file, 0, false},
        {"TLS, IPv4", tls, HostUrl(file), 200, true},
        {"TLS, IPv6", Trusting(kCert, "[2001:db8::10]"), HostUrl(file), 200, true},
        {"TLS, the loopback", Trusting(kCert, "127.0.0.1"), HostUrl(file), 200, true},
        {"TLS 1.2", tls + " --tlsv1.2 --tls-max 1.2", HostUrl(file), 200, true},
        {"TLS 1.3", tls + " --tlsv1.3", HostUrl(file), 200, true},
        // The client offers TLS 1.1 with every cipher that its library has.
        {"TLS 1.1", tls + " --tlsv1.1 --tls-max 1.1 --ciphers DEFAULT@SECLEVEL=0", HostUrl(file),
         0, false},
        {"TLS, not trusting the certificate", "--resolve \"" + std::string(kHost) +
                                                  ":8443:192.0.2.10\"",
         HostUrl(file), 0, false},
        // A plain GET, HEAD, POST or PUT, which the TLS library knows for
        // HTTP, gets mod_ssl's 400 page; any other request, no answer.
        {"plain to 8443, GET", "", "http://192.0.2.10:8443" + file, 400, false},
        {"plain to 8443, PROPFIND", "--request PROPFIND --header 'Depth: 1'",
         "http://192.0.2.10:8443/" + std::string(kContent) + "/", 0, false},
        {"plain to 8443, PUT", "--upload-file /etc/hostname",
         "http://192.0.2.10:8443/" + std::string(kContent) + "/put", 400, false},
        {"plain to 8443 of the loopback", "", "http://127.0.0.1:8443" + file, 400, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string body;
        EXPECT_EQ(Curl(*server_, *box_, c.options, c.url, body), c.status);
        if (c.served) {
            EXPECT_EQ(body, kContent);
        } else {
            // Neither the file, nor a listing of the folder, which names it.
            EXPECT_EQ(body.find(kContent), std::string::npos) << body;
        }
    }
    EXPECT_FALSE(box_->Exists(kShares + std::string(kContent) + "/put"));
}

// The certificate that start makes names every name and address a client
// may reach the server by: localhost, the loopback's addresses, the host's
// name and each address it has (here the two of the fixture); a client that
// trusts it reaches the server by each of them, and the server does not
// warn that its certificate names some other host.
TEST_F(TlsAddressesTest, TheMadeCertificateNamesWhatClientsConnectBy)
{
    const std::string file = std::string("/") + kContent + "/file";
    const std::string trust = std::string("--cacert ") + kCert;
    const std::vector<std::string> urls = {
        "https://localhost:8443" + file,      "https://127.0.0.1:8443" + file,
        "https://[::1]:8443" + file,          "https://192.0.2.10:8443" + file,
        "https://[2001:db8::10]:8443" + file,
    };
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        std::string body;
        EXPECT_EQ(Curl(*server_, *box_, trust, url, body), 200);
        EXPECT_EQ(body, kContent);
    }
    std::string body;
    EXPECT_EQ(Curl(*server_, *box_, Trusting(kCert, "127.0.0.1"), HostUrl(file), body), 200);
    const std::string log = box_->ReadFile(std::string(kTarget) + "/var/log/httpd-error.log");
    EXPECT_EQ(log.find("AH01909"), std::string::npos) << log;
}

// Start makes a certificate and key for the host where there are none, the
// key root's alone, and keeps them, or the appliance's own, from start to
// start.  The script says nothing (ExpectControl) and the server logs
// nothing of the key.
TEST_F(TlsTest, StartMakesACertificateOnlyWhereNoneIsAndKeepsTheKeySecret)
{
    ServeOnly(kContent);
    const std::string file = std::string("/") + kContent + "/file";
    const std::string own_cert = "/run/sandbox/own.crt";
    struct Case {
        const char *what;
        std::string before;  // a shell command run before start
        std::string trusted;  // the certificate that the client trusts
    };
    const std::vector<Case> cases = {
        {"none there", "", kCert},
        {"the one made before", "", kCert},
        {"the appliance's own, its key readable by all and nobody's",
         std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                     "-days 1 -subj /CN=own -addext \"subjectAltName=DNS:") +
             kHost + "\" -keyout " + kKey + " -out " + kCert + " 2>/dev/null && cp " + kCert +
             " " + own_cert + " && chmod 0644 " + kKey + " && chown nobody " + kKey,
         own_cert},
    };
    std::string made;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(server_->Shell(c.before), 0) << server_->ShellOutput();
        ExpectControl({"start"}, true);
        std::string body;
        EXPECT_EQ(Curl(*server_, *box_, Trusting(c.trusted, "127.0.0.1"), HostUrl(file), body),
                  200);
        EXPECT_EQ(body, kContent);
        if (made.empty()) {
            made = box_->ReadFile(kCert);
        } else if (c.trusted == kCert) {
            EXPECT_EQ(box_->ReadFile(kCert), made);
        }

        struct stat key = {}, dir = {};
        ASSERT_EQ(stat(kKey, &key), 0);
        EXPECT_EQ(key.st_mode & 07777, 0600u);
        EXPECT_EQ(key.st_uid, 0u);
        ASSERT_EQ(stat(kTlsDir, &dir), 0);
        EXPECT_EQ(dir.st_mode & 07777, 0700u);
        EXPECT_EQ(dir.st_uid, 0u);

        // The key's lines, but for its first and last, are found nowhere
        // the script or the server writes.
        const std::string text = box_->ReadFile(kKey);
        const size_t first = text.find('\n') + 1;
        const std::string secret = text.substr(first, text.find('\n', first) - first);
        ASSERT_GT(secret.size(), 20u) << text.size();
        const std::string logs = std::string(kTarget) + "/var/log/";
        ASSERT_EQ(server_->Shell("cat " + logs + "*"), 0);
        EXPECT_EQ(server_->ShellOutput().find(secret), std::string::npos);
        ExpectControl({"stop"}, true);
    }
}

// start refuses, with the reason, a certificate or key that is a symbolic
// link or no regular file, and changes nothing where a link points; where
// only one of the pair is there, it makes no new one in place of the other
// and keeps what is there.  Where the server refuses the pair, start says
// the server's whole reason, and nothing of the package runs after.
TEST_F(TlsTest, StartRefusesACertificateOrKeyItCannotTrust)
{
    ServeOnly(kContent);
    ExpectControl({"start"}, true);
    ExpectControl({"stop"}, true);
    const std::string cert = box_->ReadFile(kCert);
    const std::string key = box_->ReadFile(kKey);
    const std::string target = "/run/sandbox/secret";
    struct Case {
        const char *what;
        std::string setup;  // a shell command, run with the pair that start made in place
        std::string says;   // what start's reason holds ("" when start succeeds)
    };
    const std::vector<Case> cases = {
        {"the key a link", "ln -sf " + target + " " + kKey, "server.key is a symbolic link"},
        {"the certificate a link", "ln -sf " + target + " " + kCert,
         "server.crt is a symbolic link"},
        {"the key a dangling link", std::string("ln -sf /run/sandbox/none ") + kKey,
         "server.key is a symbolic link"},
        {"the key a directory", "rm " + std::string(kKey) + " && mkdir " + kKey,
         "server.key is not a regular file"},
        {"the certificate a pipe", "rm " + std::string(kCert) + " && mkfifo " + kCert,
         "server.crt is not a regular file"},
        // The server's own reason, whole.
        {"only the certificate", "rm " + std::string(kKey),
         std::string("SSLCertificateKeyFile: file '") + kKey + "' does not exist or is empty"},
        {"only the key", "rm " + std::string(kCert),
         std::string("SSLCertificateFile: file '") + kCert + "' does not exist or is empty"},
        {"the key encrypted",
         std::string("openssl pkey -in ") + kKey + " -aes256 -passout pass:secret -out " + kKey +
             ".new && mv " + kKey + ".new " + kKey,
         "Some of your private key files are encrypted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        box_->WriteFile(target, "secret\n", 0640);
        ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(server_->Shell("rm -rf " + std::string(kCert) + " " + kKey), 0);
        box_->WriteFile(kCert, cert, 0644);
        box_->WriteFile(kKey, key, 0600);
        ASSERT_EQ(server_->Shell(c.setup), 0) << server_->ShellOutput();
        struct stat link = {};
        const bool cert_left = lstat(kCert, &link) == 0 && S_ISREG(link.st_mode);
        const std::string set_cert = cert_left ? box_->ReadFile(kCert) : "";
        const bool key_left = lstat(kKey, &link) == 0 && S_ISREG(link.st_mode);
        const std::string set_key = key_left ? box_->ReadFile(kKey) : "";
        ExpectControl({"start"}, false);
        EXPECT_NE(server_->ControlOutput().find(c.says), std::string::npos)
            << server_->ControlOutput();
        EXPECT_EQ(server_->Control({"status"}), 3) << server_->ControlOutput();
        EXPECT_NE(server_->Shell(std::string("pgrep -f '^(/usr/sbin/apache2|") + kTarget + "/bin/)'"), 0)
            << server_->ShellOutput();
        struct stat st = {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(box_->ReadFile(target), "secret\n");
        // What is there of the pair is as it was, and no pair was made.
        EXPECT_EQ(lstat(kCert, &link) == 0 && S_ISREG(link.st_mode), cert_left);
        EXPECT_EQ(lstat(kKey, &link) == 0 && S_ISREG(link.st_mode), key_left);
        EXPECT_TRUE(!cert_left || box_->ReadFile(kCert) == set_cert);
        EXPECT_TRUE(!key_left || box_->ReadFile(kKey) == set_key);
    }
}

}  // namespace
}  // namespace e2e
