// The package's control script against the real web server: what each
// action does, says and exits with, and when a reload returns.

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client.h"
#include "package_server.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace e2e {
namespace {

using ControlScriptTest = PackageServerTest;

constexpr const char kReloadOutput[] = "/run/sandbox/reload.out";
constexpr const char kReloadStatus[] = "/run/sandbox/reload.status";


// Runs the control script's reload in the background: what it says goes to
// `output`, and its exit status, once it has one, to `status`.
void ReloadInTheBackground(PackageServer &server, const std::string &output = kReloadOutput,
                           const std::string &status = kReloadStatus)
{
    server.Shell(std::string("(") + tool_test::kControlScript + " reload > " + output +
                 " 2>&1; echo $? > " + status + ") > /dev/null 2>&1 &");
}

// Checks that the reload in the background returns, silently and with
// success.
void ExpectTheReloadSucceeds(sandbox::Sandbox &box, const std::string &output = kReloadOutput,
                             const std::string &status = kReloadStatus)
{
    // The shell makes the file before it writes the status into it.
    ASSERT_TRUE(WaitFor([&] { return box.Exists(status) && !box.ReadFile(status).empty(); }));
    EXPECT_EQ(box.ReadFile(status), "0\n");
    EXPECT_EQ(box.ReadFile(output), "");
}

// The actions and exit statuses of an init script: status says 0 while the
// server runs, 3 once it is stopped and 1 while a killed server's pid file is
// left; a reload of a stopped server fails (1); anything but one action and
// the empty words that update_share_folder_alias adds gets the usage line
// and 2.  Each success says nothing, each failure why.
TEST_F(ControlScriptTest, ActionsAndExitStatusesAreAnInitScripts)
{
    struct Step {
        std::vector<std::string> args;
        int status;
        const char *says;  // a part of what it says; "" for nothing
    };
    const char *const usage =
        "usage: kolvlintavo_httpd_control.sh start|stop|restart|reload|force-reload|status\n";
    const char *const stopped = "kolvlintavo_httpd_control.sh: the server is not running\n";
    const std::vector<Step> steps = {
        {{"status"}, 3, stopped},
        {{"reload"}, 1, stopped},
        {{"force-reload"}, 1, stopped},
        {{"stop"}, 0, ""},  // nothing to stop
        {{"restart"}, 0, ""},  // starts a stopped server
        {{"status"}, 0, ""},
        {{"start"}, 0, ""},  // already running
        {{"reload"}, 0, ""},
        {{"reload", "", "", ""}, 0, ""},  // as the tool runs it
        {{"force-reload"}, 0, ""},
        {{"restart"}, 0, ""},
        {{"reload", "now"}, 2, usage},
        {{"bogus"}, 2, usage},
        {{""}, 2, usage},
        {{}, 2, usage},
        {{"stop"}, 0, ""},
        {{"status"}, 3, stopped},
    };
    std::string main_before;
    for (const Step &step : steps) {
        std::string trace;
        for (const std::string &arg : step.args) {
            trace += "'" + arg + "' ";
        }
        SCOPED_TRACE(trace);
        const std::string pid = server_->PidFileText();
        EXPECT_EQ(server_->Control(step.args), step.status);
        const std::string output = server_->ControlOutput();
        if (*step.says == '\0') {
            EXPECT_EQ(output, "");
        } else {
            EXPECT_NE(output.find(step.says), std::string::npos) << output;
        }
        if (step.args == std::vector<std::string>{"restart"} && !pid.empty()) {
            EXPECT_NE(server_->PidFileText(), pid) << "the same server goes on";
        }
        if (step.args.size() == 1 && step.args[0] == "status") {
            EXPECT_EQ(server_->Request("GET", "/").status == 200, step.status == 0);
        }
    }
    // A server whose main process was killed leaves its pid file: status 1,
    // until stop ends what is left of it.
    ExpectControl({"start"}, true);
    ASSERT_EQ(server_->Shell("kill -KILL " + server_->PidFileText()), 0);
    ASSERT_TRUE(WaitFor([&] { return server_->Control({"status"}) == 1; }));
    EXPECT_NE(server_->ControlOutput().find("its pid file is left"), std::string::npos)
        << server_->ControlOutput();
    ExpectControl({"stop"}, true);
    EXPECT_EQ(server_->Control({"status"}), 3);
    ExpectControl({"start"}, true);
    EXPECT_EQ(server_->Control({"status"}), 0);
}

// The ports are ports.conf's, for the server and the control script alike:
// with others than the package's own, start, reload and status work, the
// folders are served on them, and nothing listens on the package's own; a
// change takes a restart.
TEST_F(ControlScriptTest, ServesOnThePortsThatPortsConfGives)
{
    ServeOnly("docs");
    box_->WriteFile(std::string(kTarget) + "/etc/httpd/conf/ports.conf",
                    "Define LintavoPlainPort 18880\nDefine LintavoTlsPort 18443\n", 0644);
    ExpectControl({"start"}, true);
    ExpectControl({"reload"}, true);
    ExpectControl({"status"}, true);
    bench::SetCredentials(std::string(kClientName) + ":" + kClientPassword);
    const int fd = bench::ConnectToPort(18880, 10);
    ASSERT_GE(fd, 0);
    const bench::Answer answer = bench::Get(fd, "/docs/file", false);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "docs");
    close(fd);
    ASSERT_EQ(server_->Shell(std::string("curl -sk -o /dev/null -w %{http_code} -u ") + kClientName +
                             ":" + kClientPassword + " https://127.0.0.1:18443/docs/file"),
              0);
    EXPECT_EQ(server_->ShellOutput(), "200");
    for (const int port : {8880, 8443}) {
        const int other = bench::ConnectToPort(port, 2);
        EXPECT_LT(other, 0) << port;
        if (other >= 0) {
            close(other);
        }
    }
    // A change of either port while it runs is refused by reload, a port
    // that another process listens on too, and the server goes on where it
    // was, as the directive's own spelling is read as the server reads it;
    // restart takes it up.
    ASSERT_EQ(server_->Shell("python3 -c 'import socket, time\n"
                             "s = socket.socket(); s.bind((\"127.0.0.1\", 18882)); s.listen()\n"
                             "time.sleep(60)' > /dev/null 2>&1 & "
                             "for i in $(seq 100); do ss -ltn | grep -q 127.0.0.1:18882 && exit 0; "
                             "sleep 0.05; done; exit 1"),
              0);
    for (const char *ports : {"define LintavoPlainPort \"18881\"\nDefine LintavoTlsPort 18444\n",
                              "Define LintavoPlainPort 18881\nDefine LintavoTlsPort 18443\n",
                              "Define LintavoPlainPort 18880\nDefine LintavoTlsPort 18444\n",
                              "Define LintavoPlainPort 18882\nDefine LintavoTlsPort 18443\n"}) {
        SCOPED_TRACE(ports);
        box_->WriteFile(std::string(kTarget) + "/etc/httpd/conf/ports.conf", ports, 0644);
        ExpectControl({"reload"}, false);
        EXPECT_NE(server_->ControlOutput().find("restart takes a change of them up"),
                  std::string::npos)
            << server_->ControlOutput();
        const int still = bench::ConnectToPort(18880, 10);
        ASSERT_GE(still, 0);
        EXPECT_EQ(bench::Get(still, "/docs/file", false).status, 200);
        close(still);
    }
    box_->WriteFile(std::string(kTarget) + "/etc/httpd/conf/ports.conf",
                    "define LintavoPlainPort \"18881\"\nDefine LintavoTlsPort 18444\n", 0644);
    ExpectControl({"restart"}, true);
    const int moved = bench::ConnectToPort(18881, 10);
    ASSERT_GE(moved, 0);
    EXPECT_EQ(bench::Get(moved, "/docs/file", false).status, 200);
    close(moved);
    ExpectControl({"stop"}, true);
    box_->WriteFile(std::string(kTarget) + "/etc/httpd/conf/ports.conf",
                    "Define LintavoPlainPort 18880\nDefine LintavoTlsPort 18880\n", 0644);
    ExpectControl({"start"}, false);
    EXPECT_NE(server_->ControlOutput().find("ports.conf gives both one port"), std::string::npos)
        << server_->ControlOutput();
}

// The server checks logins through the package's PAM service, which the
// integration links into /etc/pam.d: without it PAM would take
// /etc/pam.d/other instead, so start refuses, saying why.
TEST_F(ControlScriptTest, StartRefusesWithoutThePamService)
{
    ServeOnly("docs");
    ASSERT_EQ(unlink("/etc/pam.d/lintavo-webdav"), 0);
    ExpectControl({"start"}, false);
    EXPECT_NE(server_->ControlOutput().find("/etc/pam.d/lintavo-webdav is missing"),
              std::string::npos)
        << server_->ControlOutput();
    EXPECT_EQ(server_->Control({"status"}), 3);
}

// The appliance's package manager runs the package's hooks as it installs
// the package, at every boot and as it removes it.  install links the PAM
// service and the tmpfiles.d entry in and makes the run lock's directory;
// boot makes them again where the boot or an update of the system took them
// away, and starts the server (a running one is left as it is); remove stops
// the server and takes all three away.
TEST_F(ControlScriptTest, TheHooksInstallStartAtBootAndRemoveThePackage)
{
    if (access("/usr/bin/systemd-tmpfiles", X_OK) != 0) {
        GTEST_SKIP() << "systemd-tmpfiles is not installed (Debian's systemd-standalone-tmpfiles "
                        "or systemd has it)";
    }
    ServeOnly("docs");
    const std::string hooks = std::string(kTarget) + "/scripts/kolvlintavo_package_hooks.sh";
    const std::string made = "readlink /etc/pam.d/lintavo-webdav /usr/lib/tmpfiles.d/lintavo.conf"
                             " && stat -c '%U %a %F' /run/lock/Lintavo";
    const std::string expected_made = std::string(kTarget) + "/etc/pam.d/lintavo-webdav\n" +
                                      kTarget + "/etc/tmpfiles.d/lintavo.conf\n"
                                      "root 755 directory\n";
    const std::string gone = "! ls -d /etc/pam.d/lintavo-webdav /usr/lib/tmpfiles.d/lintavo.conf"
                             " /run/lock/Lintavo 2> /dev/null";
    ASSERT_EQ(server_->Shell("mkdir -p /run/sandbox/tmpfiles.d && mount --bind "
                             "/run/sandbox/tmpfiles.d /usr/lib/tmpfiles.d && "
                             "rm -rf /etc/pam.d/lintavo-webdav /run/lock/Lintavo"),
              0)
        << server_->ShellOutput();
    // Under emulation the hooks cannot start the package's program for the
    // target by themselves: a wrapper at its place runs it through the emulator.
    if (test_support::kUnderEmulation) {
        const std::string program = std::string(kTarget) + "/bin/kolvlintavo_lock_dir";
        ASSERT_EQ(rename(program.c_str(), (program + ".target").c_str()), 0);
        box_->WriteFile(program, test_support::EmulatorWrapper(program + ".target"), 0755);
    }

    EXPECT_EQ(server_->Shell(hooks), 1);
    EXPECT_NE(server_->ShellOutput().find("usage: kolvlintavo_package_hooks.sh install | boot | "
                                          "remove"),
              std::string::npos)
        << server_->ShellOutput();

    EXPECT_EQ(server_->Shell(hooks + " install"), 0);
    EXPECT_EQ(server_->ShellOutput(), "");
    EXPECT_EQ(server_->Shell(made), 0);
    EXPECT_EQ(server_->ShellOutput(), expected_made);
    EXPECT_EQ(server_->Control({"status"}), 3) << "install starts nothing";

    // A boot: /run is new, and the system's update put back an /etc and a
    // /usr/lib of its own.
    ASSERT_EQ(server_->Shell("rm -rf /run/lock/Lintavo /etc/pam.d/lintavo-webdav "
                             "/usr/lib/tmpfiles.d/lintavo.conf"),
              0);
    EXPECT_EQ(server_->Shell(hooks + " boot"), 0);
    EXPECT_EQ(server_->ShellOutput(), "");
    EXPECT_EQ(server_->Shell(made), 0);
    EXPECT_EQ(server_->ShellOutput(), expected_made);
    EXPECT_EQ(server_->Control({"status"}), 0);
    ExpectServes("docs");
    const std::string main_pid = server_->PidFileText();
    EXPECT_EQ(server_->Shell(hooks + " boot"), 0);
    EXPECT_EQ(server_->PidFileText(), main_pid) << "a second boot hook restarted the server";

    EXPECT_EQ(server_->Shell(hooks + " remove"), 0);
    EXPECT_EQ(server_->ShellOutput(), "");
    EXPECT_EQ(server_->Control({"status"}), 3);
    EXPECT_FALSE(server_->Alive(main_pid));
    EXPECT_EQ(server_->Shell(gone), 0) << server_->ShellOutput();
}

// The server starts on an alias file that is empty or a single line feed,
// and on none at all (the script makes an empty one): it lists no folder.
TEST_F(ControlScriptTest, StartsOnAnEmptyAliasFile)
{
    for (const char *alias_text : std::vector<const char *>{"", "\n", nullptr}) {
        SCOPED_TRACE(alias_text == nullptr ? "none" : alias_text);
        if (alias_text != nullptr) {
            box_->WriteFile(tool_test::kAliasFile, alias_text);
        } else {
            unlink(tool_test::kAliasFile);
        }
        ExpectControl({"start"}, true);
        const Response list = server_->Request("PROPFIND", "/");
        EXPECT_EQ(list.status, 207);
        EXPECT_EQ(list.body.find("<D:href>"), list.body.rfind("<D:href>")) << list.body;
        ExpectControl({"stop"}, true);
    }
}

// A configuration that fails its test is never loaded: the reload fails,
// saying the server's whole reason on one line, its warnings left out, and
// the server goes on with the configuration it has.
TEST_F(ControlScriptTest, ReloadTestsTheConfigurationFirst)
{
    ServeOnly("docs");
    ExpectControl({"start"}, true);
    const std::string docs = std::string(kShares) + "docs";
    struct Case {
        const char *what;
        std::string alias_text;
        std::string says;  // the whole of the server's reason, on one line
    };
    const std::vector<Case> cases = {
        {"one argument short", "Alias \"/docs\"\n\n",
         std::string("the configuration test failed: AH00526: Syntax error on line 1 of ") +
             tool_test::kAliasFile + ": Alias must have two arguments when used globally"},
        // The warning of the second folder of one name comes first, and is
        // left out.
        {"a warning before the error",
         "Alias \"/docs\" \"" + docs + "\"\nAlias \"/docs\" \"/run\"\nBogusDirective\n",
         std::string("the configuration test failed: AH00526: Syntax error on line 3 of ") +
             tool_test::kAliasFile + ": Invalid command 'BogusDirective', perhaps misspelled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        box_->WriteFile(tool_test::kAliasFile, c.alias_text);
        ExpectControl({"reload"}, false);
        const std::string said = server_->ControlOutput();
        EXPECT_EQ(said.find("kolvlintavo_httpd_control.sh: " + c.says), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_EQ(said.find("AH00671"), std::string::npos) << said;
        ExpectControl({"status"}, true);
        ExpectServes("docs");
    }
}

// Once a reload has returned, the server answers with the new configuration.
TEST_F(ControlScriptTest, ReloadReturnsOnceTheNewConfigurationServes)
{
    box_->WriteFile(tool_test::kAliasFile, "\n");
    ExpectControl({"start"}, true);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "r" + std::to_string(round);
        ServeOnly(name);
        ExpectControl({"reload"}, true);
        ExpectServes(name);
    }
}

// A reload waits for the server's main process itself, however long within
// its bound: while that process is stopped, well past the first seconds, the
// reload has not returned, whatever clients make the workers log (the words
// of the server's notice that it runs its configuration among them); once it
// goes on, the reload returns and the new configuration serves.
TEST_F(ControlScriptTest, ReloadWaitsForTheServerItself)
{
    ServeOnly("old");
    ExpectControl({"start"}, true);
    const std::string main = server_->PidFileText();
    const StoppedUntilTheEnd stopped(*server_, main);
    ServeOnly("new");
    ReloadInTheBackground(*server_);
    // The script has taken its place in the log and asked for the restart.
    ASSERT_TRUE(WaitFor([&] { return server_->SignalPending(main, SIGUSR1); }));
    for (int request = 0; request < 5; ++request) {
        EXPECT_EQ(server_->Request("PUT", "/resuming normal operations", "x").status, 403);
    }
    EXPECT_NE(box_->ReadFile(kErrorLog).find("failure for \"/resuming normal operations\""),
              std::string::npos);
    sleep(13);  // longer than a reload that gave up early would wait
    EXPECT_FALSE(box_->Exists(kReloadStatus)) << box_->ReadFile(kReloadOutput);

    ASSERT_TRUE(stopped.GoOn());
    ExpectTheReloadSucceeds(*box_);
    ExpectServes("new");
}

// A reload waits until no worker of the old configuration holds the
// listening sockets, for such a worker may still take a connection: while
// one of them is stopped, the reload has not returned, though the new
// workers answer; once it goes on, it lets go of them and the reload returns.
TEST_F(ControlScriptTest, ReloadWaitsForTheOldWorkersToLetGoOfTheListeners)
{
    ServeOnly("old");
    ExpectControl({"start"}, true);
    const std::string main = server_->PidFileText();
    ASSERT_EQ(server_->Shell("ps -o pid=,comm= --ppid " + main +
                             " | awk '$2 == \"apache2\" { print $1; exit }'"),
              0);
    const std::string worker = server_->ShellOutput().substr(0, server_->ShellOutput().find('\n'));
    ASSERT_FALSE(worker.empty());
    const StoppedUntilTheEnd stopped(*server_, worker);
    ServeOnly("new");
    ReloadInTheBackground(*server_);
    ASSERT_TRUE(WaitFor([&] { return server_->Request("GET", "/new/file").body == "new"; }));
    sleep(3);  // well past the new workers' first answer
    EXPECT_FALSE(box_->Exists(kReloadStatus)) << box_->ReadFile(kReloadOutput);

    ASSERT_TRUE(stopped.GoOn());
    ExpectTheReloadSucceeds(*box_);
    EXPECT_FALSE(server_->Alive(worker));
    ExpectServes("new");
}

// A reload starts a worker for each connection the server serves, so that
// each client whose kept connection it ends finds one when it connects anew:
// prefork, left to itself, starts the configured 32, and more only one a
// second while too few wait.
TEST_F(ControlScriptTest, AReloadStartsAWorkerForEachConnection)
{
    constexpr int kClients = 100;  // each holds a worker while connected (itk)
    ServeOnly("old");
    ExpectControl({"start"}, true);
    const std::string main = server_->PidFileText();
    bench::SetCredentials(std::string(kClientName) + ":" + kClientPassword);
    std::vector<int> kept;
    for (int i = 0; i < kClients; ++i) {
        const int fd = bench::ConnectToServer(30);
        ASSERT_GE(fd, 0);
        kept.push_back(fd);
        ASSERT_EQ(bench::Get(fd, "/old/file", true).status, 200) << i;
    }
    // Once every worker from before the reload is gone: how many the main
    // process runs (-1 until then).
    std::string workers;
    const auto started_since = [&](const std::vector<std::string> &before) {
        if (server_->Shell("ps -o pid=,comm= --ppid " + main) != 0) {
            return -1;
        }
        workers = server_->ShellOutput();
        std::istringstream lines(workers);
        int started = 0;
        for (std::string pid, command; lines >> pid >> command;) {
            if (std::find(before.begin(), before.end(), pid) != before.end()) {
                return -1;
            }
            started += command == "apache2";
        }
        return started;
    };
    const std::vector<std::string> held = server_->Children(main);
    ServeOnly("new");
    ExpectControl({"reload"}, true);
    for (const int fd : kept) {
        close(fd);
    }
    // Within seconds (prefork alone keeps 32, which no client here needs
    // more than).
    EXPECT_TRUE(WaitFor([&] { return started_since(held) >= kClients; })) << workers;
    ExpectServes("new");
    // With no client left, the next reload starts no more than it would
    // for the clients it has.
    const std::vector<std::string> idle = server_->Children(main);
    ExpectControl({"reload"}, true);
    int started = -1;
    ASSERT_TRUE(WaitFor([&] { return (started = started_since(idle)) >= 0; })) << workers;
    EXPECT_LT(started, kClients) << workers;
    ExpectServes("new");
}

// Two actions never run at once, whoever started them, however long the
// first takes: while a reload is stopped after it signalled the server, the
// server serves the new configuration, yet a second reload does not return;
// once the first goes on, both return with success, and so does a stop.
// The server started before holds nothing that would keep them waiting.
TEST_F(ControlScriptTest, ActionsRunOneAtATime)
{
    ServeOnly("old");
    ExpectControl({"start"}, true);
    const std::string main = server_->PidFileText();
    const StoppedUntilTheEnd stopped_main(*server_, main);
    ServeOnly("new");
    ReloadInTheBackground(*server_);
    ASSERT_TRUE(WaitFor([&] { return server_->SignalPending(main, SIGUSR1); }));
    // The script itself, not the shell that started it nor its subshells.
    ASSERT_EQ(server_->Shell(std::string("pgrep -of '^/bin/sh ") + tool_test::kControlScript +
                             " reload$'"),
              0);
    const std::string first = server_->ShellOutput().substr(0, server_->ShellOutput().find('\n'));
    const StoppedUntilTheEnd stopped_first(*server_, first);
    ASSERT_TRUE(stopped_main.GoOn());
    ASSERT_TRUE(WaitFor([&] { return server_->Request("GET", "/new/file").body == "new"; }));
    const std::string second_output = "/run/sandbox/second.out";
    const std::string second_status = "/run/sandbox/second.status";
    ReloadInTheBackground(*server_, second_output, second_status);
    sleep(3);  // a reload that did not wait returns well within this
    EXPECT_FALSE(box_->Exists(second_status)) << box_->ReadFile(second_output);
    EXPECT_FALSE(box_->Exists(kReloadStatus));

    ASSERT_TRUE(stopped_first.GoOn());
    ExpectTheReloadSucceeds(*box_);
    ExpectTheReloadSucceeds(*box_, second_output, second_status);
    ExpectControl({"stop"}, true);
    ExpectControl({"start"}, true);
    ExpectControl({"reload"}, true);
    ExpectServes("new");
}

// A configuration can pass the test and still fail when the server takes it
// up: an address that it cannot listen on, a log file that is a directory.
// The main process then logs why and exits; the reload fails as soon as it
// has gone, well within what it would wait for a server at work.
TEST_F(ControlScriptTest, ReloadFailsWhenTheServerCannotTakeUpTheConfiguration)
{
    for (const char *line : {"Listen 192.0.2.1:8880", "CustomLog \"/run/sandbox\" common"}) {
        SCOPED_TRACE(line);
        ServeOnly("docs");
        ExpectControl({"start"}, true);
        box_->WriteFile(tool_test::kAliasFile, box_->ReadFile(tool_test::kAliasFile) + line + "\n");
        EXPECT_EQ(server_->ConfigTest(), 0);
        // Twenty seconds, against the 120 that the script gives a server at work.
        const std::string reload = std::string("timeout 20 ") + tool_test::kControlScript + " reload";
        EXPECT_EQ(server_->Shell(reload), 1);
        EXPECT_NE(server_->ShellOutput().find("kolvlintavo_httpd_control.sh: "), std::string::npos)
            << server_->ShellOutput();
        ExpectControl({"status"}, false);

        ServeOnly("docs");
        ExpectControl({"start"}, true);
        ExpectServes("docs");
        ExpectControl({"stop"}, true);
    }
}

// A socket that the caller of start left open passes to the server and its
// workers, but is no listening socket: an old worker still holding it while
// it serves a long upload cannot take a connection, and a reload does not
// wait for it.
TEST_F(ControlScriptTest, ASocketTheCallerLeftOpenIsNoListeningSocket)
{
    ServeOnly("docs");
    ASSERT_EQ(chown((std::string(kShares) + "docs").c_str(), kClientUid, kClientUid), 0);
    ASSERT_EQ(server_->Shell("perl -MIO::Socket::INET -e '$^F = 255; my $s = IO::Socket::INET->new("
                             "LocalAddr => \"127.0.0.1:9999\", Listen => 1) or die; exec @ARGV' " +
                             std::string(tool_test::kControlScript) + " start"),
              0)
        << server_->ShellOutput();
    const std::string main = server_->PidFileText();
    ASSERT_EQ(server_->Shell("ls -l /proc/" + main + "/fd | grep -c socket"), 0);
    ASSERT_GT(std::atoi(server_->ShellOutput().c_str()), 2) << "the left socket did not pass";

    // An upload of 600 bytes a second keeps a worker of the old configuration.
    const pid_t upload = fork();
    ASSERT_GE(upload, 0);
    if (upload == 0) {
        const int fd = bench::ConnectToServer(60);
        const std::string head =
            "PUT /docs/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n";
        (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        for (int second = 0; second < 60; ++second) {
            (void)!send(fd, std::string(600, 'x').data(), 600, MSG_NOSIGNAL);
            sleep(1);
        }
        _exit(0);
    }
    sleep(2);
    ServeOnly("new");
    // Twenty seconds, against the sixty that the upload goes on.
    EXPECT_EQ(server_->Shell(std::string("timeout 20 ") + tool_test::kControlScript + " reload"), 0)
        << server_->ShellOutput();
    ExpectServes("new");
    kill(upload, SIGKILL);
    waitpid(upload, nullptr, 0);
}

// start makes the package's own account where it is missing, silently:
// ids above people's, the first free from the top of its range down (or a
// group of its name that a failed start left), no password, home or shell;
// the server's workers run as it.  An account or group of that name with
// other ids may be someone else's: start refuses it and makes nothing.
TEST_F(ControlScriptTest, StartMakesThePackagesAccountWhereItIsMissing)
{
    ServeOnly("docs");
    const std::string name = kPackageAccount;
    struct Case {
        const char *what;
        std::string before;  // run after the account and its group are removed
        std::string id;      // the account's ids after start, "" when start fails
        std::string says;    // what start says when it fails
    };
    const std::vector<Case> cases = {
        {"missing, the top id a group's", "groupadd -g 61183 taken", "61182", ""},
        {"a group of its name alone", "groupadd -g 61000 " + name, "61000", ""},
        {"a group of its name outside the range", "groupadd -g 500 " + name, "",
         "the group lintavo has an id outside 60001 to 61183"},
        {"an account of its name with other ids",
         "groupadd -g 2500 " + name + " && useradd -u 2500 -g 2500 -M " + name, "",
         "the account lintavo has ids outside 60001 to 61183"},
        {"an account of its name whose group is another",
         "groupadd -g 61100 " + name + " && groupadd -g 61101 other && useradd -u 61100 -g 61101 -M " +
             name,
         "", "the group lintavo is not the account lintavo's own"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(server_->Shell("userdel " + name + " 2>/dev/null; groupdel " + name +
                                 " 2>/dev/null; groupdel taken 2>/dev/null; groupdel other "
                                 "2>/dev/null; " + c.before),
                  0)
            << server_->ShellOutput();
        if (c.id.empty()) {
            ExpectControl({"start"}, false);
            EXPECT_NE(server_->ControlOutput().find(c.says), std::string::npos)
                << server_->ControlOutput();
            ExpectControl({"status"}, false);
            if (c.before.find("useradd") == std::string::npos) {
                EXPECT_NE(server_->Shell("getent passwd " + name), 0) << "an account was made";
            }
            continue;
        }
        ExpectControl({"start"}, true);
        ExpectServes("docs");
        ASSERT_EQ(server_->Shell("getent passwd " + name + " && getent group " + name +
                                 " && getent shadow " + name + " | cut -d: -f2"),
                  0);
        EXPECT_EQ(server_->ShellOutput(), name + ":x:" + c.id + ":" + c.id +
                                              "::/nonexistent:/usr/sbin/nologin\n" + name +
                                              ":x:" + c.id + ":\n!\n");
        ASSERT_EQ(server_->Shell("ps -o user=,comm= --ppid " + server_->PidFileText() +
                                 " | awk '$2 == \"apache2\" { print $1 }' | sort -u"),
                  0);
        EXPECT_EQ(server_->ShellOutput(), name + "\n");
        ExpectControl({"stop"}, true);
    }
}

}  // namespace
}  // namespace e2e
