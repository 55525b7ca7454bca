// Runs killed with SIGKILL at random moments, on the stand-in, while another
// process reads the live file over and over: the reader only ever sees a
// whole alias file, the old or the new, and the run lock is free again within
// moments, far inside the wait limit, so the next run goes ahead.  The seed
// of the moments is printed; set FAULTS_SEED to play the same moments again.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "target_command.h"
#include "tool_under_test.h"

namespace tool_test {
namespace {

constexpr int kKilledRuns = 40;

// What the reader saw, handed back through a pipe.
struct Sightings {
    long reads = 0;
    long wrong = 0;         // neither of the two texts
    long missing = 0;       // no live file at all
    long first_wrong_size = -1;
};

// A child process that reads `path` whole until told to stop and counts the
// readings that are neither `a` nor `b`.
class Reader {
public:
    Reader(const std::string &path, const std::string &a, const std::string &b)
    {
        int stop[2];
        int report[2];
        if (pipe2(stop, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(stop[1]);
            close(report[0]);
            fcntl(stop[0], F_SETFL, O_NONBLOCK);
            const Sightings sightings = Watch(path, a, b, stop[0]);
            const ssize_t written = write(report[1], &sightings, sizeof sightings);
            _exit(written == static_cast<ssize_t>(sizeof sightings) ? 0 : 1);
        }
        close(stop[0]);
        close(report[1]);
        stop_ = stop[1];
        report_ = report[0];
    }

    // Stops the reader and gives what it saw.
    Sightings Stop()
    {
        Sightings sightings;
        close(stop_);
        const ssize_t got = read(report_, &sightings, sizeof sightings);
        close(report_);
        EXPECT_EQ(got, static_cast<ssize_t>(sizeof sightings));
        EXPECT_EQ(faults::WaitFor(pid_), 0);
        return sightings;
    }

private:
    static Sightings Watch(const std::string &path, const std::string &a, const std::string &b,
                           int stop)
    {
        Sightings sightings;
        std::string text;
        char buffer[65536];
        char byte = 0;
        while (read(stop, &byte, 1) < 0 && errno == EAGAIN) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ++sightings.reads;
            if (fd < 0) {
                ++sightings.missing;
                continue;
            }
            text.clear();
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                text.append(buffer, static_cast<size_t>(n));
            }
            close(fd);
            if (text != a && text != b) {
                if (sightings.wrong++ == 0) {
                    sightings.first_wrong_size = static_cast<long>(text.size());
                }
            }
        }
        return sightings;
    }

    pid_t pid_ = -1;
    int stop_ = -1;
    int report_ = -1;
};

unsigned int Seed()
{
    const char *given = std::getenv("FAULTS_SEED");
    return given != nullptr ? static_cast<unsigned int>(std::strtoul(given, nullptr, 10))
                            : std::random_device()();
}

class CrashTest : public ::testing::Test {
protected:
    sandbox::Sandbox box_;
};

TEST_F(CrashTest, KilledRunsLeaveOnlyWholeFilesAndAFreeLock)
{
    // Two registries of thousands of folders, whose alias files differ
    // throughout, so a file written in part would show.
    const std::vector<std::string> registries = {
        faults::RegistryText(faults::NumberedFolders("one", 3000)),
        faults::RegistryText(faults::NumberedFolders("other", 3500))};
    const std::vector<std::string> texts = {
        faults::AliasText(faults::NumberedFolders("one", 3000)),
        faults::AliasText(faults::NumberedFolders("other", 3500))};
    box_.WriteFile(kControlScript, "#!/bin/sh\nexit 0\n", 0755);
    box_.WriteFile(kAliasFile, texts[0]);
    const std::vector<std::string> tool = test_support::TargetCommand({TOOL_BINARY});

    // How long a whole run takes here, to spread the kills over it.
    box_.WriteFile(kRegistry, registries[1]);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(box_.Run(tool), 0);
    const auto run_time = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(box_.ReadFile(kAliasFile), texts[1]);

    const unsigned int seed = Seed();
    std::printf("FAULTS_SEED=%u\n", seed);
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("FAULTS_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const long span = std::chrono::duration_cast<std::chrono::microseconds>(run_time).count();
    std::uniform_int_distribution<long> moment(0, span + span / 2);

    Reader reader(kAliasFile, texts[0], texts[1]);
    int finished = 0;
    size_t current = 0;
    for (int i = 0; i < kKilledRuns; ++i) {
        current = static_cast<size_t>(i % 2);
        box_.WriteFile(kRegistry, registries[current]);
        const long delay = moment(random);
        SCOPED_TRACE("run " + std::to_string(i) + " killed after " + std::to_string(delay) + " us");
        const pid_t pid = faults::Start(tool, {});
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(pid, SIGKILL);
        const int status = faults::WaitFor(pid);
        ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
        finished += status == 0 ? 1 : 0;

        const std::string live = box_.ReadFile(kAliasFile);
        EXPECT_TRUE(live == texts[0] || live == texts[1]) << live.size() << " bytes";
        if (status == 0) {
            EXPECT_EQ(live, texts[current]);
        }
        // A kill while the tool starts the control script leaves the lock's
        // descriptor, for a moment, with the script's process before it
        // runs the script, when the descriptor closes on exec.  So the lock
        // is free at once or within moments, never after the wait limit.
        EXPECT_EQ(faults::TakeRunLock(1), "");
    }
    const Sightings sightings = reader.Stop();
    EXPECT_GT(sightings.reads, 0);
    EXPECT_EQ(sightings.missing, 0);
    EXPECT_EQ(sightings.wrong, 0) << "first of " << sightings.first_wrong_size << " bytes";
    std::printf("%d of %d runs finished before the kill; %ld readings\n", finished, kKilledRuns,
                sightings.reads);

    // The next run goes ahead, whatever the killed ones left behind.
    box_.TakeLog();
    box_.WriteFile(kRegistry, registries[1 - current]);
    EXPECT_EQ(box_.Run(tool), 0);
    EXPECT_EQ(ToolLog(box_), std::vector<std::string>());
    EXPECT_EQ(box_.ReadFile(kAliasFile), texts[1 - current]);
    EXPECT_FALSE(box_.Exists(kTempAliasFile));
    EXPECT_FALSE(box_.Exists(kLockFile));
}

}  // namespace
}  // namespace tool_test
