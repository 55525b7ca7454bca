// package_server.h - the installed package in a sandbox: its tree laid out
// by the build's own install rules, its web server run by its control script,
// and requests to that server.
#ifndef TESTS_E2E_PACKAGE_SERVER_H
#define TESTS_E2E_PACKAGE_SERVER_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace e2e {

constexpr const char kTarget[] = "/var/packages/Lintavo/target";
constexpr const char kTool[] = "/var/packages/Lintavo/target/bin/update_share_folder_alias";
constexpr const char kHttpdConf[] = "/var/packages/Lintavo/target/etc/httpd/conf/httpd.conf";

// `path` (raw bytes) as a URL path: every byte but letters, digits and
// "/._-~" percent-encoded.
std::string PercentEncoded(const std::string &path);

struct Response {
    int status = 0;  // the HTTP status; 0 when there was no answer
    std::string body;
};

class PackageServer {
public:
    // Installs the package tree into `box`.
    explicit PackageServer(sandbox::Sandbox &box);
    // Stops the web server if it runs.
    ~PackageServer();

    // Runs the control script with `args` ("start", ...); its exit status.
    int Control(const std::vector<std::string> &args);
    // What the control script last wrote to its standard streams.
    std::string ControlOutput() const;
    // The exit status of the web server's configuration test.
    int ConfigTest();

    // A request for the URL path `path` (raw bytes; it is percent-encoded
    // here).  `upload` is sent as the body of a PUT.
    Response Request(const std::string &method, const std::string &path,
                     const std::string &upload = "");
    // One request with `method` for each URL path in `encoded_paths`, which
    // are sent exactly as they are (already percent-encoded; dot segments
    // and repeated slashes kept), all from one curl process; the responses
    // in the same order.  PROPFIND asks for Depth 1.
    std::vector<Response> Fetch(const std::string &method,
                                const std::vector<std::string> &encoded_paths);

private:
    sandbox::Sandbox &box_;
};

// A fixture with the package installed in a sandbox of its own; skipped
// where the web server could not drop root.
class PackageServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<sandbox::Sandbox> box_;
    std::unique_ptr<PackageServer> server_;
};

}  // namespace e2e

#endif  // TESTS_E2E_PACKAGE_SERVER_H
