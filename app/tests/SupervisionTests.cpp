/*
 * Tests how the app starts, stops and watches its bundled Syncwarden, calling the gui's
 * startDaemon and stopDaemon in-process, with shell scripts installed as the daemon. Two helpers
 * check the stopped and running states: isRunning, the status line and which buttons are enabled.
 * A third checks that exactly one alert with given texts was caught. The cases cover a normal
 * start and stop, what the daemon inherits, missing and non-executable daemons, an early exit, an
 * outside kill, a daemon ignoring SIGTERM, and quitting the app.
 */
#include "AppTestSupport.h"

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
bool processExists(pid_t pid)
{
    // Checking pid > 0 first matters because kill with 0 or a negative pid targets process groups;
    // signal 0 only probes existence.
    return pid > 0 && ::kill(pid, 0) == 0;
}

class Supervision : public AppTest
{
protected:
    // The stopped state also requires that no task object is kept.
    void expectStopped()
    {
        EXPECT_FALSE(gui->isRunning);
        EXPECT_EQ(gui->daemonTask, nullptr);
        EXPECT_EQ(gui->statusLabel->getText(), juce::String::fromUTF8("\u25CF Beatwire is STOPPED"));
        EXPECT_TRUE(gui->startButton->isEnabled());
        EXPECT_FALSE(gui->stopButton->isEnabled());
    }

    void expectRunning()
    {
        EXPECT_TRUE(gui->isRunning);
        EXPECT_EQ(gui->statusLabel->getText(), juce::String::fromUTF8("\u25CF Beatwire is RUNNING"));
        EXPECT_FALSE(gui->startButton->isEnabled());
        EXPECT_TRUE(gui->stopButton->isEnabled());
    }

    // The size is asserted first so that reading element 0 is valid.
    void expectOnlyAlert(const std::string& message, const std::string& informative)
    {
        ASSERT_EQ(alertCatcher->alerts.size(), 1u);
        EXPECT_EQ(alertCatcher->alerts[0].message, message);
        EXPECT_EQ(alertCatcher->alerts[0].informative, informative);
    }
};

TEST_F(Supervision, StartRunsTheBundledDaemonAndStopEndsItWithoutAnAlert)
{
    bundle.installScript(kWellBehavedDaemon);
    launch();
    gui->startDaemon();
    expectRunning();
    const pid_t pid = gui->daemonTask->processIdentifier();
    EXPECT_TRUE(processExists(pid));
    ASSERT_TRUE(standInReady());

    // Start while running changes nothing.
    gui->startDaemon();
    // The same pid shows that the second Start spawned nothing.
    EXPECT_EQ(gui->daemonTask->processIdentifier(), pid);

    gui->stopDaemon();
    expectStopped();
    EXPECT_FALSE(processExists(pid));
    EXPECT_TRUE(alertCatcher->alerts.empty());
}

TEST_F(Supervision, DaemonRunsInItsOwnProcessGroupWithOnlyTheStandardStreams)
{
    // The stand-in reports what it inherited (the toolkit's display
    // connection and its internal socket pair must not be among it), then
    // waits to be stopped.
    bundle.installScript("for fd in /proc/$$/fd/*; do [ ${fd##*/} -gt 2 ] && readlink $fd; done > /tmp/daemon-fds\n"
                         "cut -d' ' -f5 /proc/$$/stat > /tmp/daemon-pgid\n"
                         "grep SigIgn /proc/$$/status > /tmp/daemon-sigign\n"
                         + std::string(kWellBehavedDaemon));
    launch();
    gui->startDaemon();
    const pid_t pid = gui->daemonTask->processIdentifier();
    ASSERT_TRUE(pumpUntil([] { return juce::File("/tmp/daemon-sigign").getSize() > 0; }));
    // The fifth field of /proc/<pid>/stat is the process group. Equal to the pid means the daemon
    // leads its own group.
    EXPECT_EQ(juce::File("/tmp/daemon-pgid").loadFileAsString().trim().getIntValue(), pid);
    const auto fds = juce::File("/tmp/daemon-fds").loadFileAsString();
    // Only descriptors above 2 were listed, so any socket among them was inherited from the app.
    EXPECT_FALSE(fds.contains("socket:")) << fds;
    // No ordinary signal stays ignored (the C library keeps its own two).
    const auto ignored = juce::File("/tmp/daemon-sigign").loadFileAsString().fromFirstOccurrenceOf("\t", false, false).trim();
    // SigIgn is a hex mask where bit n-1 stands for signal n; the mask keeps signals 1 to 31.
    EXPECT_EQ(ignored.getHexValue64() & 0x7fffffff, 0) << ignored;
    gui->stopDaemon();
}

TEST_F(Supervision, MissingDaemonGivesTheNotFoundAlertAndChangesNothing)
{
    launch();
    gui->startDaemon();
    expectOnlyAlert("Error", "Beatwire engine not found in the app bundle.");
    expectStopped();
}

TEST_F(Supervision, NonExecutableDaemonGivesTheLaunchFailureAndLaterStopSignalsNothing)
{
    bundle.installScript(kWellBehavedDaemon, /*executable*/ false);
    launch();
    gui->startDaemon();
    expectOnlyAlert("Failed to start Beatwire", "Permission denied");
    EXPECT_FALSE(gui->isRunning);
    // After a failed launch the task object is kept, while the Start button stays usable.
    ASSERT_NE(gui->daemonTask, nullptr) << "the task that never ran stays until Stop";
    EXPECT_TRUE(gui->startButton->isEnabled());

    gui->stopDaemon();
    expectStopped();
    // Still one alert, so the Stop after a failed launch added none.
    EXPECT_EQ(alertCatcher->alerts.size(), 1u);
}

TEST_F(Supervision, DaemonThatFailsAtItsStartShowsRunningThenStoppedWithExitCode1)
{
    // The 0.3 second sleep lets the running state be seen before the exit with status 1.
    bundle.installScript("sleep 0.3\nexit 1");
    launch();
    gui->startDaemon();
    expectRunning();
    ASSERT_TRUE(pumpUntil([&] { return !gui->isRunning; }));
    expectStopped();
    expectOnlyAlert("Beatwire stopped", "Exit code: 1");
}

TEST_F(Supervision, DaemonKilledFromOutsideShowsItsSignal)
{
    bundle.installScript(kWellBehavedDaemon);
    launch();
    gui->startDaemon();
    ASSERT_TRUE(gui->isRunning);
    const pid_t pid = gui->daemonTask->processIdentifier();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return !gui->isRunning; }));
    expectStopped();
    // The alert gives the signal number itself, 9 for SIGKILL, with no 128 added.
    expectOnlyAlert("Beatwire stopped", "Exit code: 9");
}

TEST_F(Supervision, DaemonIgnoringSigtermIsKilledAfterThreeSecondsWhileTheLoopTurns)
{
    bundle.installScript(kStubbornDaemon);
    launch();
    gui->startDaemon();
    const pid_t pid = gui->daemonTask->processIdentifier();
    ASSERT_TRUE(standInReady());

    int ticksDuringStop = 0;
    // These timers fire only if the message loop keeps turning inside stopDaemon's wait.
    juce::Timer::callAfterDelay(1000, [&] { ++ticksDuringStop; });
    juce::Timer::callAfterDelay(2000, [&] { ++ticksDuringStop; });
    const auto started = juce::Time::getMillisecondCounterHiRes();
    gui->stopDaemon();
    const double waitedMs = juce::Time::getMillisecondCounterHiRes() - started;

    // The lower bound allows 50 ms of timer slack under the three-second grace; the upper bound
    // catches a wait that hangs.
    EXPECT_GE(waitedMs, 2950.0);
    EXPECT_LT(waitedMs, 8000.0);
    EXPECT_EQ(ticksDuringStop, 2) << "the loop did not turn during the wait";
    EXPECT_FALSE(processExists(pid));
    expectStopped();
    // The daemon that ignores SIGTERM ends only by SIGKILL, hence exit code 9.
    expectOnlyAlert("Beatwire stopped", "Exit code: 9");
}

TEST_F(Supervision, QuitStopsTheRunningDaemonAndLeavesTheStatusFile)
{
    StatusFileFixture statusFile;
    bundle.installScript(kWellBehavedDaemon);
    launch();
    gui->startDaemon();
    const pid_t pid = gui->daemonTask->processIdentifier();
    ASSERT_TRUE(standInReady());
    // Polling the monitor once maps the status block, so quitting has something to release.
    gui->updateMonitor();
    ASSERT_NE(gui->statusBlock, nullptr);

    gui->applicationWillTerminate();
    EXPECT_FALSE(processExists(pid));
    EXPECT_EQ(gui->statusBlock, nullptr);
    EXPECT_EQ(gui->statusShmFd, -1);
    EXPECT_EQ(gui->statusItem, nullptr);
    // The status file must stay on disk after the block is unmapped and the fd closed.
    EXPECT_TRUE(juce::File(kStatusShmFilePath).existsAsFile());
    EXPECT_TRUE(alertCatcher->alerts.empty());
    // The gui is destroyed here, right after its terminate step.
    gui.reset();
}
} // namespace
