#include "RunningApp.h"

#include <SharedStatusBlock.h>
#include <StatusBlockFile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The shipped executable as a user runs it: its own process, its own event
// loop, clicked through the X server.
namespace
{
// True when an exclusive bind of Syncwarden's command port succeeds, so the
// next Syncwarden can take it.
bool commandPortFree()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9000);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

TEST_F(RunningApp, StartRunsSyncwardenAndQuitStopsItBeforeTheAppEnds)
{
    ASSERT_GT(startDaemon(), 0) << "Start ran nothing";
    EXPECT_NE(commandOutput("cat /proc/" + std::to_string(daemon) + "/cmdline").find("Contents/Resources/Syncwarden"),
              std::string::npos);
    ASSERT_TRUE(waitFor([] { struct stat info{}; return ::stat(kStatusShmFilePath, &info) == 0 && info.st_size >= 96; }));

    EXPECT_EQ(quitAndExitStatus(std::chrono::seconds(8)), 0);
    EXPECT_NE(::kill(daemon, 0), 0) << "Syncwarden outlived the app";
    struct stat info{};
    EXPECT_EQ(::stat(kStatusShmFilePath, &info), 0) << "the status file stays";
}

// The system asking (SIGTERM), the terminal closing (SIGHUP), Ctrl-C
// (SIGINT) or Ctrl-\ (SIGQUIT): each runs the quit sequence, which stops
// Syncwarden first.
class TerminationSignal : public RunningApp, public ::testing::WithParamInterface<int>
{
};

TEST_P(TerminationSignal, QuitsLikeQuitAndFreesTheCommandPort)
{
    ASSERT_GT(startDaemon(), 0);
    ASSERT_TRUE(waitFor([] { return !commandPortFree(); })) << "Syncwarden never took its port";
    ::kill(app, GetParam());
    EXPECT_EQ(exitStatusWithin(std::chrono::seconds(10)), 0);
    EXPECT_NE(::kill(daemon, 0), 0) << "Syncwarden outlived the app";
    EXPECT_TRUE(commandPortFree()) << "the next Start would find port 9000 taken";
}

INSTANTIATE_TEST_SUITE_P(AppSignals, TerminationSignal, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(RunningApp, QuitDuringAStopThatWaitsForAStubbornDaemon)
{
    // The stand-in notes each SIGTERM and keeps running.
    launch(bundleWithDaemonScript("trap 'touch /tmp/got-term' TERM\ntouch /tmp/stand-in-ready\nwhile :; do sleep 0.05; done"));
    ASSERT_GT(startDaemon(), 0);
    ASSERT_TRUE(waitFor([] { return ::access("/tmp/stand-in-ready", F_OK) == 0; }));
    // Stop sends SIGTERM, then waits up to 3 s with the loop turning; Quit
    // arrives inside that wait.
    bool stopping = false;
    for (int attempt = 0; attempt < 5 && !stopping; ++attempt)
    {
        click(kStopX, kButtonsY);
        stopping = waitFor([] { return ::access("/tmp/got-term", F_OK) == 0; }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(stopping) << "Stop sent no SIGTERM";
    click(kQuitX, kButtonsY);
    EXPECT_EQ(exitStatusWithin(std::chrono::seconds(15)), 0);
    EXPECT_NE(::kill(daemon, 0), 0);
}

TEST_F(RunningApp, TrayIconOpensTheStatusMenuAndItsQuitEndsTheApp)
{
    ASSERT_TRUE(display->startTray());
    // The icon docks into the tray that has just started within a few ticks.
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIconOf("Beatwire")) != 0; }, std::chrono::seconds(15)))
        << "no docked tray icon";

    openStatusMenu(icon);
    // The last item, "Quit Beatwire", is one step up from the top.
    ASSERT_EQ(std::system("xdotool key Up sleep 0.1 key Return"), 0);
    EXPECT_EQ(exitStatusWithin(std::chrono::seconds(10)), 0);
}

TEST_F(RunningApp, OpeningTheAppAgainShowsTheRunningOnesHiddenWindow)
{
    ASSERT_TRUE(display->startTray());
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIconOf("Beatwire")) != 0; }, std::chrono::seconds(15)));
    openStatusMenu(icon);
    // "Hide Window" is the status menu's second item.
    ASSERT_EQ(std::system("xdotool key Down sleep 0.1 key Down sleep 0.1 key Return"), 0);
    const auto windowShown = [] { return !commandOutput("xdotool search --onlyvisible --name '^Beatwire$'").empty(); };
    ASSERT_TRUE(waitFor([&] { return !windowShown(); })) << "the window was not hidden";

    const pid_t second = spawnProcess(builtExecutable());
    ASSERT_GT(second, 0);
    int status = -1;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; })) << "the second one stayed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(waitFor(windowShown)) << "the running one did not show its window";
    EXPECT_EQ(::kill(app, 0), 0);
}

TEST_F(RunningApp, AStatusFileCutNonstopWhileItsLockIsTakenLeavesTheAppRunning)
{
    launch(bundleWithDaemonScript("trap 'exit 0' TERM\nwhile :; do sleep 0.05; done"));
    ASSERT_GT(startDaemon(), 0);
    // A block whose lock a thread that never existed holds: every access
    // meets it taken, and the file goes while the app waits for it.
    const int fd = openStatusFile(kStatusShmFilePath, true);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, sizeof(SharedStatusBlock)), 0);
    SharedStatusBlock block{};
    initialiseStatusBlock(block);
    const unsigned char lockWord[4] = { 0x34, 0x12, 0, 0 };
    std::memcpy(reinterpret_cast<unsigned char*>(&block) + 8, lockWord, sizeof lockWord);
    ASSERT_EQ(::pwrite(fd, &block, sizeof block, 0), static_cast<ssize_t>(sizeof block));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // mapped by the app's ticks

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end)
    {
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, &block, sizeof block, 0), static_cast<ssize_t>(sizeof block));
    }
    ::close(fd);
    EXPECT_EQ(::waitpid(app, nullptr, WNOHANG), 0) << "the app has ended";
    EXPECT_EQ(quitAndExitStatus(std::chrono::seconds(8)), 0);
}

TEST_F(RunningApp, QuitWithoutADaemonEndsAtOnce)
{
    EXPECT_EQ(quitAndExitStatus(std::chrono::seconds(3)), 0);
}
} // namespace
