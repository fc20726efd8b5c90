/*
 * Launches Syncwarden as a separate process and checks what it prints, how it exits and what it
 * writes to the status block. The tests cover the start-up banner, shutdown on SIGINT and SIGTERM,
 * surviving a closed console, and failing when port 9000 is taken. They also cover the plug-in
 * listener's datagram logging and its time-out count. Each fixture derives from
 * FreshSyncwardenFiles, so the status file and settings are gone before a daemon starts and after
 * it ends. Positions returned by one wait are passed to the next, so a later line is searched for
 * only after the earlier one.
 */
#include "AppSideStatusView.h"
#include "FreshSyncwardenFiles.h"
#include "SharedStatusBlock.h"
#include "SyncwardenProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Status lines begin with a carriage return instead of a line end, so each one overwrites the last
// on a console. This one is the first, written once the uptime reaches one second.
constexpr const char* kFirstStatusLine = "\rStatus: STOPPED | Tempo: 120.0 BPM | Link: ENABLED | Peers: 0 | Uptime: 1s";

using SyncwardenLifecycle = FreshSyncwardenFiles;
using PluginListener = FreshSyncwardenFiles;

TEST_F(SyncwardenLifecycle, startsWithTheBannerAndIgnoresItsArguments)
{
    // Unknown arguments, a port among them, change nothing: the banner still names port 9000.
    SyncwardenProcess daemon({"--port", "1234", "anything"});
    ASSERT_NE(daemon.waitUntilStarted(), std::string::npos) << daemon.errors();
    ASSERT_NE(daemon.waitForOutput(kFirstStatusLine), std::string::npos) << daemon.output();

    // Before the first status line the stream's default format prints 120;
    // from it on every number has one decimal.
    const std::string expectedStart = "✅ Ableton Link SDK initialized successfully!\n"
                                      "✅ Link enabled: YES\n"
                                      "✅ Start/Stop sync: YES\n"
                                      "=== Syncwarden with Real Ableton Link Started ===\n"
                                      "Listening for plugin on port 9000\n"
                                      "Broadcasting with proper Ableton Link protocol\n"
                                      "Press Ctrl+C to stop\n"
                                      "=========================================================\n"
                                      ">>> DEBUG: Link session tempo: 120 <<<\n"
                                      ">>> DEBUG: Link session peers: 0 <<<\n"
                                      ">>> DEBUG: Link session playing: NO <<<\n"
                                      ">>> STATUS WRITTEN: 120.0|0|OFF <<<\n";
    // Only the start is compared, because status and debug lines keep coming while the daemon
    // runs.
    EXPECT_EQ(daemon.output().substr(0, expectedStart.size()), expectedStart);
    const auto afterStatusLine = daemon.output().find(kFirstStatusLine);
    // Searching from the first status line on makes sure the 120.0 comes from a later debug line,
    // not the earlier 120.
    EXPECT_NE(daemon.waitForOutput(">>> DEBUG: Link session tempo: 120.0 <<<", afterStatusLine), std::string::npos);
    EXPECT_EQ(daemon.errors(), "");
}

class ShutdownSignal : public FreshSyncwardenFiles, public ::testing::WithParamInterface<int>
{
};

TEST_P(ShutdownSignal, stopsCleanlyWithExitCodeZero)
{
    SyncwardenProcess daemon;
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos) << daemon.errors();
    daemon.signal(GetParam());
    daemon.signal(GetParam()); // a second signal during shut-down changes nothing
    const auto exitCode = daemon.waitForExit(std::chrono::seconds(5));
    ASSERT_TRUE(exitCode.has_value()) << daemon.output();
    EXPECT_EQ(*exitCode, 0);
    const std::string out = daemon.output();
    const std::string lastLine = "=== Syncwarden Stopped ===\n";
    ASSERT_GE(out.size(), lastLine.size());
    EXPECT_EQ(out.substr(out.size() - lastLine.size()), lastLine) << out;
    // The first occurrence is also the last, so the stop message is printed exactly once despite
    // the two signals.
    EXPECT_EQ(out.find(lastLine), out.size() - lastLine.size()) << "stopped once";
    const auto lastStatusLine = out.rfind("\rStatus: ");
    // The last status line ends with its uptime's "s". A line end must follow it, so the stop
    // message does not share a line with the status.
    EXPECT_NE(out.find("s\n", lastStatusLine), std::string::npos) << "the status line is ended";
}

// Names each instance after its signal instead of a number.
INSTANTIATE_TEST_SUITE_P(Signals, ShutdownSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

TEST_F(SyncwardenLifecycle, aSignalRightAtLaunchStillEndsCleanlyOnceStarted)
{
    SyncwardenProcess daemon;
    // The handlers are in place once the first start-up line is out, long
    // before start has finished with Link and the threads.
    ASSERT_NE(daemon.waitForOutput("✅ Ableton Link SDK initialized successfully!"), std::string::npos);
    daemon.signal(SIGTERM);
    const auto exitCode = daemon.waitForExit(std::chrono::seconds(5));
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0);
    EXPECT_NE(daemon.output().find("=== Syncwarden Stopped ==="), std::string::npos);
}

TEST_F(SyncwardenLifecycle, aConsoleThatNobodyReadsDoesNotEndTheDaemon)
{
    // Unlike SyncwardenProcess, this returns a bare pid, so the test reaps the process itself with
    // waitpid.
    const pid_t daemon = launchSyncwardenWithClosedConsole();
    int status = 0;
    bool ended = false;
    // Every console line fails, the first one long before the status block
    // exists; the commands still take effect.
    const bool armed = eventually([&] {
        // A pid returned with WNOHANG means the daemon has already ended, which fails the test
        // below.
        ended = ::waitpid(daemon, &status, WNOHANG) == daemon;
        if (ended)
            return true;
        struct stat file{};
        // The block is mapped only once the status file is 96 bytes long, and then it must carry
        // the magic and show sync armed.
        if (::stat(kStatusShmFilePath, &file) == 0 && file.st_size == 96)
        {
            AppSideStatusView app;
            if (app.mapped() && app.magic() == kStatusBlockMagic && app.syncArmed() == 1)
                return true;
        }
        // ARM_SYNC is sent again on every round until the block shows it, with 20 ms between
        // rounds.
        sendCommand("ARM_SYNC");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
    });
    // An end before arming is reported with the signal that caused it, if any.
    ASSERT_FALSE(ended) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_TRUE(armed);
    ::kill(daemon, SIGTERM);
    ASSERT_TRUE(eventually([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; }));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SyncwardenLifecycle, aTakenPortEndsStartUpWithExitCodeOne)
{
    SyncwardenProcess first;
    ASSERT_NE(first.waitUntilStarted(), std::string::npos);

    SyncwardenProcess second;
    // The second instance fails to bind before printing anything, so standard output stays empty
    // and only the two error lines appear.
    const auto exitCode = second.waitForExit();
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 1);
    EXPECT_EQ(second.errors(), "Failed to bind plugin socket to port 9000\nFailed to start daemon\n");
    EXPECT_EQ(second.output(), "");
}

TEST_F(SyncwardenLifecycle, aPortHeldByAnotherProgramEndsStartUpToo)
{
    // SOCK_CLOEXEC keeps the launched daemon from inheriting this socket. The zeroed address binds
    // UDP port 9000 on every interface.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9000);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    SyncwardenProcess daemon;
    EXPECT_EQ(daemon.waitForExit(), 1);
    EXPECT_EQ(daemon.errors(), "Failed to bind plugin socket to port 9000\nFailed to start daemon\n");
    ::close(holder);
}

TEST_F(PluginListener, logsEachDatagramAndReadsTextUpToItsFirstNul)
{
    SyncwardenProcess daemon;
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos);

    // The datagram is 13 bytes: the log shows the text only up to the NUL but counts every byte.
    sendCommand(std::string("ARM_SYNC\0junk", 13));
    auto at = daemon.waitForOutput(">>> DATA: 'ARM_SYNC' (13 bytes) <<<\n");
    ASSERT_NE(at, std::string::npos) << daemon.output();
    // Each command's lines in order; the driver's and the status line may
    // come in between, as they come from other threads.
    at = daemon.waitForLinesInOrder({">>> STATUS WRITTEN: 120.0|0|ON <<<\n", ">>> VST SYNC ARMED <<<\n"}, at);
    EXPECT_NE(at, std::string::npos) << daemon.output();
    // The packet line starts with a line end, which ends the status line
    // before it.
    const std::string out = daemon.output();
    const auto packetLine = out.find("\n>>> PACKET #1 from 127.0.0.1:");
    ASSERT_NE(packetLine, std::string::npos) << out;
    EXPECT_LT(out.find(kFirstStatusLine), packetLine) << out;

    // Only the first 1023 bytes of a longer datagram are read.
    sendCommand("BPM 130.00" + std::string(1990, ' '));
    at = daemon.waitForLinesInOrder(
        {">>> PACKET #2 from 127.0.0.1:", " (1023 bytes) <<<\n", ">>> TEMPO UPDATED: 120.0 → 130.0 BPM <<<\n"}, at);
    ASSERT_NE(at, std::string::npos) << daemon.output();

    sendCommand("hello");
    // A text that is no command is tried as a bare tempo. The failed number conversion is logged
    // first, then the whole text as invalid.
    at = daemon.waitForLinesInOrder({">>> PARSE ERROR: stod <<<\n", ">>> INVALID DATA: 'hello' <<<\n"}, at);
    ASSERT_NE(at, std::string::npos) << daemon.output();
    // The invalid text is logged untrimmed, carriage return and line feed included.
    sendCommand(" ARM_SYNC 1\r\n");
    at = daemon.waitForLinesInOrder({">>> PARSE ERROR: stod <<<\n", ">>> INVALID DATA: ' ARM_SYNC 1\r\n' <<<\n"}, at);
    ASSERT_NE(at, std::string::npos) << daemon.output();
    sendCommand("DISARM_SYNC");
    // The status keeps the 130.0 set earlier when only the arm flag changes.
    EXPECT_NE(daemon.waitForLinesInOrder({">>> STATUS WRITTEN: 130.0|0|OFF <<<\n", ">>> VST SYNC DISARMED <<<\n"}, at),
              std::string::npos)
        << daemon.output();
}

TEST_F(PluginListener, countsQuietSecondsAndEmptyDatagramsAsTimeOuts)
{
    SyncwardenProcess daemon;
    ASSERT_NE(daemon.waitUntilStarted(), std::string::npos);
    const auto sendEmpty = [](int count) {
        for (int i = 0; i < count; ++i)
            sendCommand("");
    };

    // Ten empty datagrams reach the tenth time-out at once, seconds before
    // ten quiet seconds could.
    sendEmpty(10);
    // Empty datagrams count as time-outs, so ten of them reach the tenth count at once.
    const auto tenth = daemon.waitForOutput(">>> Still listening for tempo packets... (10 timeouts) <<<\n");
    ASSERT_NE(tenth, std::string::npos) << daemon.output();
    // No "Uptime: 5s" before the tenth time-out shows the count came from the datagrams, not from
    // quiet seconds.
    EXPECT_EQ(daemon.output().substr(0, tenth).find("Uptime: 5s"), std::string::npos);
    // Empty datagrams are never logged as packets.
    EXPECT_EQ(daemon.output().find(">>> PACKET #"), std::string::npos);

    // A datagram does not reset the count; quiet seconds add to it.
    sendCommand("ARM_SYNC");
    // The first batch gives 10 and these 5 give 15, so the remaining 5 to reach 20 come from quiet
    // seconds.
    sendEmpty(5);
    const auto twentieth = daemon.waitForOutput("(20 timeouts) <<<\n", tenth);
    ASSERT_NE(twentieth, std::string::npos) << daemon.output();
    const std::string between = daemon.output().substr(tenth, twentieth - tenth);
    EXPECT_NE(between.find(">>> VST SYNC ARMED <<<"), std::string::npos);
    // No second "(10 timeouts)" shows the ARM_SYNC did not restart the count.
    EXPECT_EQ(between.find("(10 timeouts)"), std::string::npos);
}

} // namespace
