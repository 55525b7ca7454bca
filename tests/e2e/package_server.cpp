/*
 * Installs the built package into a sandbox, runs its control script and web server there, and
 * sends that server requests with curl. Commands go through the sandbox with their output sent to
 * a fixed file, which a matching reader returns, so a result must be read before the next command
 * of the same kind. Requests also depend on state kept between calls: the credentials, the source
 * address and a path to follow up with. The fixture creates the sandbox first and the server
 * object second, and takes them down in reverse, because the server object keeps only a reference
 * to the sandbox.
 */
#include "package_server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "http_client.h"
#include "target_command.h"
#include "tool_paths.h"

namespace e2e {
namespace {

constexpr const char kControlOutput[] = "/run/sandbox/control.out";
constexpr const char kShellOutput[] = "/run/sandbox/shell.out";
constexpr const char kCurlOutput[] = "/run/sandbox/curl.out";
constexpr const char kBody[] = "/run/sandbox/response.body";
constexpr const char kHeaders[] = "/run/sandbox/response.headers";
constexpr const char kUpload[] = "/run/sandbox/request.body";
constexpr const char kCurlConfig[] = "/run/sandbox/curl.config";
constexpr const char kBodies[] = "/run/sandbox/responses/";

std::string Script()
{
    return std::string(kTarget) + "/scripts/kolvlintavo_httpd_control.sh";
}

// A caller's env replaces the default list rather than adding to it, so it has to carry kPath
// itself if the program needs it.
sandbox::RunOptions Options(const std::string &output,
                            const std::vector<std::string> &env = {kPath})
{
    sandbox::RunOptions options;
    options.env = env;
    options.output_file = output;
    return options;
}

}  // namespace

// Takes a raw path, not an encoded one: a percent sign is encoded too, so "/a b%20" becomes
// "/a%20b%2520". A question mark becomes %3F, so no query string can be passed this way. The
// unsigned char matters: a byte above 127 would otherwise be negative and print as more than two
// digits.
std::string PercentEncoded(const std::string &path)
{
    std::string encoded;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' ||
                           c == '-' || c == '~';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}

// Installation comes first because the later steps rename, replace and link to installed files.
// The checks are non-fatal, so a failed step is reported and the rest still runs.
PackageServer::PackageServer(sandbox::Sandbox &box) : box_(box)
{
    const int status = box_.Run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", kTarget},
                                Options(kControlOutput));
    EXPECT_EQ(status, 0) << box_.ReadFile(kControlOutput);
    if (test_support::kUnderEmulation) {
        // The server runs the package's programs of the target's build:
        // through the emulator, as the tests run every program of that build.
        for (const char *name :
             {"kolvlintavo_login_name", "kolvlintavo_login_guard", "kolvlintavo_log_keeper",
              "kolvlintavo_probe"}) {
            const std::string program = std::string(kTarget) + "/bin/" + name;
            const std::string moved = program + ".target";
            // The program has to move away before the wrapper is written under its name; the
            // wrapper then starts the moved file.
            EXPECT_EQ(rename(program.c_str(), moved.c_str()), 0);
            box_.WriteFile(program, test_support::EmulatorWrapper(moved), 0755);
        }
        // The host's server loads only a module built for the host.
        const std::string module = std::string(kTarget) + "/lib/mod_lintavo_reading_limit.so";
        EXPECT_EQ(box_.Run({"/bin/cp", BUILD_DIR "/host/mod_lintavo_reading_limit.so", module}), 0);
    }
    // symlink fails if the name exists, so this needs a sandbox where kPamService has not been
    // made yet.
    EXPECT_EQ(symlink((std::string(kTarget) + "/etc/pam.d/lintavo-webdav").c_str(), kPamService),
              0);
    // The package's account, as an earlier start would have made it: what
    // useradd logs when start makes it is no line of the tool's.
    const std::string id = std::to_string(kPackageAccountId);
    // The group is made first because useradd -g needs an existing one. MakeAccount follows and
    // ends by taking the log, which clears the entries of both accounts.
    EXPECT_EQ(Shell("groupadd -g " + id + " " + kPackageAccount + " && useradd -u " + id + " -g " +
                    id + " -M -d /nonexistent -s /usr/sbin/nologin " + kPackageAccount),
              0)
        << ShellOutput();
    MakeAccount(kClientName, kClientUid, kClientPassword);
}

// The account gets a group of its own name and number, and groups is a comma-separated list of
// further groups that must already exist. The values are pasted into a shell command, so the
// password must not contain a single quote, and the name no colon, since chpasswd splits there.
void PackageServer::MakeAccount(const std::string &name, uid_t uid, const std::string &password,
                                const std::string &groups)
{
    const std::string id = std::to_string(uid);
    const std::string command =
        "groupadd -g " + id + " " + name + " && useradd -M -d /nonexistent -u " + id + " -g " +
        id + (groups.empty() ? "" : " -G " + groups) + " " + name + " && echo '" + name + ":" +
        password + "' | chpasswd";
    EXPECT_EQ(Shell(command), 0) << ShellOutput();
    box_.TakeLog();  // what the account's tools logged is no line of the tool's
}

PackageServer::~PackageServer()
{
    // This still uses the sandbox, which must therefore outlive the object. The status is dropped,
    // so a failing stop does not fail the test.
    Control({"stop"});
}

int PackageServer::Control(const std::vector<std::string> &args,
                           const std::vector<std::string> &env)
{
    // Emptied first so that a run that writes nothing cannot be credited with the output of an
    // earlier one.
    box_.WriteFile(kControlOutput, "");
    std::vector<std::string> argv = {Script()};
    argv.insert(argv.end(), args.begin(), args.end());
    return box_.Run(argv, Options(kControlOutput, env));
}

std::string PackageServer::ControlOutput() const
{
    return box_.ReadFile(kControlOutput);
}

// Shares its output file with Control, so it replaces what ControlOutput returns. A bad
// configuration fails the test here as well as being returned.
int PackageServer::ConfigTest()
{
    box_.WriteFile(kControlOutput, "");
    const int status = box_.Run({"/usr/sbin/apache2", "-t", "-f", kHttpdConf}, Options(kControlOutput));
    EXPECT_EQ(status, 0) << box_.ReadFile(kControlOutput);
    return status;
}

int PackageServer::Shell(const std::string &command)
{
    box_.WriteFile(kShellOutput, "");
    return box_.Run({"/bin/sh", "-c", command}, Options(kShellOutput));
}

std::string PackageServer::ShellOutput() const
{
    return box_.ReadFile(kShellOutput);
}

// Returns the quoted path only if the whole file is that one directive, and otherwise an empty
// string. The length check stops one quote from serving as both the opening and the closing one:
// DAVLockDB, a space, a quote and a newline make 12 characters, but head and tail need 11 + 2 =
// 13.
std::string PackageServer::LockDatabase() const
{
    const std::string conf = std::string(kTarget) + "/var/lib/dav-lock.conf";
    const std::string text = box_.Exists(conf) ? box_.ReadFile(conf) : "";
    const std::string head = "DAVLockDB \"", tail = "\"\n";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + tail.size() ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
        return "";
    }
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

std::string PackageServer::PidFileText() const
{
    std::string text = box_.Exists(kPidFile) ? box_.ReadFile(kPidFile) : "";
    // Only one newline is dropped, so extra lines stay visible to the caller. A missing file and
    // an empty one both give an empty string.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> PackageServer::Children(const std::string &pid)
{
    // The empty heading after "pid=" suppresses the title line, leaving just numbers. With no
    // children ps prints nothing and fails, which simply yields an empty list, so the status is
    // not needed.
    Shell("ps -o pid= --ppid " + pid);
    std::istringstream words(ShellOutput());
    std::vector<std::string> children;
    for (std::string child; words >> child;) {
        children.push_back(child);
    }
    return children;
}

// A zombie has ended but stays listed until its parent collects it, so state Z counts as dead. ps
// fails when the process is gone altogether.
bool PackageServer::Alive(const std::string &pid)
{
    return Shell("ps -o stat= -p " + pid) == 0 && ShellOutput().find('Z') == std::string::npos;
}

// Reads the signals pending for the process as a whole, a hexadecimal mask after a tab in which
// signal n is bit n - 1. For signal 15 the mask 4000 shifted right by 14 gives 1. A process that
// is gone has nothing pending.
bool PackageServer::SignalPending(const std::string &pid, int signal)
{
    if (Shell("grep '^ShdPnd:' /proc/" + pid + "/status") != 0) {
        return false;
    }
    const std::string text = ShellOutput();
    const unsigned long long mask = std::strtoull(text.c_str() + text.find('\t'), nullptr, 16);
    return (mask >> (signal - 1) & 1) != 0;
}

Response PackageServer::Request(const std::string &method, const std::string &path,
                                const std::string &upload,
                                const std::vector<std::string> &headers)
{
    return RequestAt("127.0.0.1", method, path, upload, headers);
}

Response PackageServer::RequestAs(const std::string &user, const std::string &password,
                                  const std::string &method, const std::string &path,
                                  const std::string &upload,
                                  const std::vector<std::string> &headers)
{
    // RequestAt takes its credentials from the members, so they are swapped for this one call and
    // put back afterwards.
    const std::string saved_user = user_, saved_password = password_;
    user_ = user;
    password_ = password;
    Response response = RequestAt("127.0.0.1", method, path, upload, headers);
    user_ = saved_user;
    password_ = saved_password;
    return response;
}

Response PackageServer::RequestAt(const std::string &address, const std::string &method,
                                  const std::string &path, const std::string &upload,
                                  const std::vector<std::string> &headers)
{
    // Cleared so that a request that fails leaves an empty response, not the previous one.
    box_.WriteFile(kCurlOutput, "");
    box_.WriteFile(kBody, "");
    box_.WriteFile(kHeaders, "");
    // --path-as-is keeps "/../" in the path and --globoff keeps brackets literal, so the server
    // sees what the test wrote. Body and headers go to files, leaving only the --write-out text in
    // the output.
    std::vector<std::string> argv = {"/usr/bin/curl", "--silent", "--globoff", "--max-time", "10",
                                     "--path-as-is", "--output", kBody, "--dump-header", kHeaders,
                                     "--write-out", "%{http_code}", "--request", method};
    const bool depth_given = std::any_of(headers.begin(), headers.end(), [](const std::string &h) {
        return h.rfind("Depth:", 0) == 0;
    });
    // A PROPFIND without this header means infinite depth, so 1 is sent unless the caller gives a
    // value.
    if (method == "PROPFIND" && !depth_given) {
        argv.insert(argv.end(), {"--header", "Depth: 1"});
    }
    if (!source_.empty()) {
        argv.insert(argv.end(), {"--interface", source_});
    }
    // The user "-" stands for a request without credentials.
    if (user_ != "-") {
        argv.insert(argv.end(), {"--user", user_ + ":" + password_});
    }
    for (const std::string &header : headers) {
        argv.insert(argv.end(), {"--header", header});
    }
    if (!follow_.empty()) {
        // A client that waits for "100 Continue" before it sends a body is
        // answered a refusal and then cut off, since the server cannot know
        // whether the body follows: this one sends it at once.
        argv.insert(argv.end(), {"--header", "Expect:"});
    }
    box_.WriteFile(kUpload, upload);
    // A PUT uploads the file even when it is empty, while other methods then send no body at all.
    // --data-binary keeps newlines that --data would strip.
    if (method == "PUT") {
        argv.insert(argv.end(), {"--upload-file", kUpload});
    } else if (!upload.empty()) {
        argv.insert(argv.end(), {"--header", "Content-Type: application/xml",
                                 "--data-binary", std::string("@") + kUpload});
    }
    argv.push_back("http://" + address + ":8880" + PercentEncoded(path));
    if (!follow_.empty()) {
        // --next resets the options, so the time limit, source and user are repeated. Both
        // requests share one curl process, which lets the second reuse the connection;
        // num_connects is then 0.
        argv.insert(argv.end(), {"--next", "--silent", "--max-time", "10", "--output", "/dev/null",
                                 "--write-out", " %{http_code} %{num_connects}"});
        if (!source_.empty()) {
            argv.insert(argv.end(), {"--interface", source_});
        }
        if (user_ != "-") {
            argv.insert(argv.end(), {"--user", user_ + ":" + password_});
        }
        argv.push_back("http://" + address + ":8880" + PercentEncoded(follow_));
    }
    box_.Run(argv, Options(kCurlOutput));
    Response response;
    std::istringstream written(box_.ReadFile(kCurlOutput));
    int connects = 0;
    // "201 200 0" reads as status 201, followed 200 and no reconnection. Without a follow-up only
    // the first number is there and connects keeps its 0. If no response arrives curl writes 000,
    // giving status 0.
    written >> response.status >> response.followed >> connects;
    response.reconnected = connects != 0;
    response.body = box_.ReadFile(kBody);
    response.headers = box_.ReadFile(kHeaders);
    return response;
}

// Fetches all URLs in one curl run. The paths must already be encoded, unlike those for Request,
// and they are sent to the loopback address without a follow-up.
std::vector<Response> PackageServer::Fetch(const std::string &method,
                                          const std::vector<std::string> &encoded_paths)
{
    // A curl configuration: the options, then each URL with the file that
    // takes its body; --write-out gives one status line per URL.
    std::string config = "silent\ngloboff\npath-as-is\nmax-time = 10\nuser = \"" + user_ + ":" +
                         password_ + "\"\n"
                         "write-out = \"%{http_code}\\n\"\nrequest = \"" + method + "\"\n";
    if (method == "PROPFIND") {
        config += "header = \"Depth: 1\"\n";
    }
    box_.MakeDirs(kBodies);
    for (size_t i = 0; i < encoded_paths.size(); ++i) {
        const std::string body = kBodies + std::to_string(i);
        // A body left by an earlier call would otherwise be taken for this one when curl makes no
        // file.
        unlink(body.c_str());
        config += "url = \"http://127.0.0.1:8880" + encoded_paths[i] + "\"\noutput = \"" + body +
                  "\"\n";
    }
    box_.WriteFile(kCurlConfig, config);
    box_.WriteFile(kCurlOutput, "");
    box_.Run({"/usr/bin/curl", "--config", kCurlConfig}, Options(kCurlOutput));

    // Status lines come in URL order, so line i belongs to path i. If curl stops early, the
    // remaining entries keep their defaults and the result still has one entry per path.
    std::vector<Response> responses(encoded_paths.size());
    std::istringstream statuses(box_.ReadFile(kCurlOutput));
    std::string line;
    for (size_t i = 0; i < responses.size() && std::getline(statuses, line); ++i) {
        responses[i].status = std::atoi(line.c_str());
        const std::string body = kBodies + std::to_string(i);
        if (box_.Exists(body)) {  // curl may make no file for an empty body
            responses[i].body = box_.ReadFile(body);
        }
    }
    return responses;
}

void PackageServerTest::SetUp()
{
    if (geteuid() != 0) {
        // The skip returns before anything is created; TearDown then resets two empty pointers,
        // which does nothing.
        GTEST_SKIP() << "the web server switches to the accounts that log in, which needs real root";
    }
    box_ = std::make_unique<sandbox::Sandbox>();
    server_ = std::make_unique<PackageServer>(*box_);
    bench::SetCredentials(std::string(kClientName) + ":" + kClientPassword);
}

void PackageServerTest::TearDown()
{
    server_.reset();  // stops the web server before the sandbox goes
    box_.reset();
}

// Success must be silent, and failure must print a message that carries the script's name. The
// trace adds the action to any failure reported here.
void PackageServerTest::ExpectControl(const std::vector<std::string> &args, bool succeeds,
                                      const std::vector<std::string> &env)
{
    SCOPED_TRACE(args.empty() ? "(no action)" : args.front());
    const int status = server_->Control(args, env);
    if (succeeds) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(server_->ControlOutput(), "");
    } else {
        EXPECT_NE(status, 0);
        EXPECT_NE(server_->ControlOutput().find("kolvlintavo_httpd_control.sh: "),
                  std::string::npos)
            << server_->ControlOutput();
    }
}

// The file holds its own share's name, so ExpectServes can tell from the body which folder
// answered. This only writes files; it does not tell a running server about them.
void PackageServerTest::ServeOnly(const std::string &name)
{
    const std::string folder = kShares + name;
    box_->WriteFile(folder + "/file", name);
    box_->WriteFile(tool_test::kAliasFile, "Alias \"/" + name + "\" \"" + folder + "\"\n\n");
}

void PackageServerTest::ExpectServes(const std::string &name)
{
    const Response response = server_->Request("GET", "/" + name + "/file");
    EXPECT_EQ(response.status, 200) << name;
    EXPECT_EQ(response.body, name);
}

}  // namespace e2e
