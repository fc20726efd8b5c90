#include "AppTestSupport.h"
#include "BeatwireLookAndFeel.h"
#include "RunningApp.h"

#include <BusErrorsBlocked.h>
#include <SharedStatusBlock.h>
#include <StatusBlockFile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include <netinet/in.h>
#include <sys/prctl.h>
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

// An alert as the app's look draws it, and where its OK button lies in it.
struct AlertPicture
{
    juce::Image picture;
    juce::Point<int> okButton;
};

AlertPicture renderedAlert(const juce::String& message, const juce::String& informative)
{
    const juce::ScopedJuceInitialiser_GUI toolkit;
    BeatwireLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel(&look);
    AlertPicture rendered;
    {
        ModalAlertWindow alert(message, informative);
        rendered.picture = alert.createComponentSnapshot(alert.getLocalBounds());
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == "OK")
                rendered.okButton = button->getBounds().getCentre();
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    return rendered;
}

// The screen area of an X window, from xdotool.
juce::Rectangle<int> screenAreaOf(const std::string& window)
{
    std::istringstream lines(commandOutput("xdotool getwindowgeometry --shell " + window));
    int x = 0, y = 0, width = 0, height = 0;
    for (std::string line; std::getline(lines, line);)
    {
        const auto value = [&] { return std::stoi(line.substr(line.find('=') + 1)); };
        if (line.rfind("X=", 0) == 0)
            x = value();
        else if (line.rfind("Y=", 0) == 0)
            y = value();
        else if (line.rfind("WIDTH=", 0) == 0)
            width = value();
        else if (line.rfind("HEIGHT=", 0) == 0)
            height = value();
    }
    return { x, y, width, height };
}

// Presses OK on the "Beatwire stopped" alert `alert` (drawn as `rendered`)
// until it has gone: a press the toolkit drops on a window it has just shown is pressed
// again.
void pressOk(const std::string& alert, const AlertPicture& rendered)
{
    const auto ok = screenAreaOf(alert).getPosition() + rendered.okButton;
    const auto alertGone = [&] { return visibleWindowTitled("Beatwire stopped") != alert; };
    for (int attempt = 0; attempt < 3 && !alertGone(); ++attempt)
    {
        ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(ok.x) + " " + std::to_string(ok.y) + " sleep 0.3 click 1").c_str()), 0);
        waitFor(alertGone, std::chrono::seconds(2));
    }
    ASSERT_TRUE(alertGone()) << "OK did not dismiss the alert";
}

// Orphans of the processes this one started come to it while it lives, so
// one that outlives its parent can still be waited for.
class AdoptingOrphans
{
public:
    AdoptingOrphans()
        : adopting(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0)
    {
    }
    ~AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptingOrphans(const AdoptingOrphans&) = delete;
    AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;

    const bool adopting;
};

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

TEST_F(RunningApp, SyncwardenEndsCleanlyWhenTheAppIsKilledAndTheNextStartRuns)
{
    AdoptingOrphans orphans;
    ASSERT_TRUE(orphans.adopting);
    ASSERT_GT(startDaemon(), 0);
    ASSERT_TRUE(waitFor([] { return !commandPortFree(); })) << "Syncwarden never took its port";

    ::kill(app, SIGKILL);
    ASSERT_EQ(exitStatusWithin(std::chrono::seconds(5)), 128 + SIGKILL);
    int status = -1;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; }, std::chrono::seconds(5)))
        << "Syncwarden outlived the app";
    daemon = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not Syncwarden's orderly stop: " << status;
    EXPECT_TRUE(commandPortFree());

    // The next app's Start runs a Syncwarden that takes the port and stays.
    launch();
    ASSERT_GT(startDaemon(), 0);
    EXPECT_TRUE(waitFor([] { return !commandPortFree(); })) << "the new Syncwarden never took its port";
    EXPECT_FALSE(waitFor([] { return !visibleWindowTitled("Beatwire stopped").empty(); }, std::chrono::seconds(1)))
        << "Start ended in an alert";
    EXPECT_EQ(::kill(daemon, 0), 0);
}

TEST_F(RunningApp, QuitShowsTheAlertForASyncwardenItHadToKillAndEndsOnceItIsDismissed)
{
    ASSERT_TRUE(display->startTray());
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIconOf("Beatwire")) != 0; }, std::chrono::seconds(15)));
    ASSERT_GT(startDaemon(), 0);
    ASSERT_TRUE(waitFor([] { return !commandPortFree(); })) << "Syncwarden never took its port";
    // Stopped, it cannot act on SIGTERM: the quit has to kill it.
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);

    chooseFromStatusMenu(icon, "Quit Beatwire");
    std::string alert;
    ASSERT_TRUE(waitFor([&] { return !(alert = visibleWindowTitled("Beatwire stopped")).empty(); }, std::chrono::seconds(10)))
        << "no alert";
    const auto expected = renderedAlert("Beatwire stopped", "Exit code: 9");
    const auto area = screenAreaOf(alert);
    EXPECT_TRUE(waitFor([&] { return screenShows(area, expected.picture); }, std::chrono::seconds(3)))
        << "the alert does not read \"Exit code: 9\"";
    savePng(captureScreen(area), "quit-alert.png");
    EXPECT_EQ(exitStatusWithin(std::chrono::milliseconds(500)), -1) << "the app ended under its alert";

    pressOk(alert, expected);
    EXPECT_EQ(exitStatusWithin(std::chrono::seconds(10)), 0);
    EXPECT_NE(::kill(daemon, 0), 0) << "Syncwarden outlived the app";
}

// The system asking (SIGTERM), the terminal closing (SIGHUP), Ctrl-C
// (SIGINT) or Ctrl-\ (SIGQUIT): each runs the quit sequence, which stops
// Syncwarden first. No one is there to dismiss an alert: its text goes to
// standard error.
class SignalledApp : public RunningApp
{
protected:
    void SetUp() override
    {
        appStandardError = "/tmp/app-standard-error";
        RunningApp::SetUp();
    }

    // The app's exit status once it has ended within `timeout` (-1 when it
    // has not), noting whether an alert "Beatwire stopped" came up meanwhile.
    int exitStatusNotingAlerts(std::chrono::milliseconds timeout, bool& alertShown)
    {
        int exitStatus = -1;
        waitFor([&] {
            alertShown = alertShown || !visibleWindowTitled("Beatwire stopped").empty();
            return (exitStatus = exitStatusWithin(std::chrono::milliseconds(0))) != -1;
        }, timeout);
        return exitStatus;
    }

    std::string reportedOnStandardError() const
    {
        std::ifstream file(appStandardError);
        return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    }
};

class TerminationSignal : public SignalledApp, public ::testing::WithParamInterface<int>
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

TEST_P(TerminationSignal, ReportsASyncwardenItHadToKillOnStandardErrorWithoutAnAlert)
{
    ASSERT_GT(startDaemon(), 0);
    ASSERT_TRUE(waitFor([] { return !commandPortFree(); })) << "Syncwarden never took its port";
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);

    ::kill(app, GetParam());
    bool alertShown = false;
    EXPECT_EQ(exitStatusNotingAlerts(std::chrono::seconds(15), alertShown), 0);
    EXPECT_FALSE(alertShown);
    EXPECT_NE(::kill(daemon, 0), 0) << "Syncwarden outlived the app";
    const auto reported = reportedOnStandardError();
    EXPECT_NE(reported.find("Beatwire stopped"), std::string::npos) << reported;
    EXPECT_NE(reported.find("Exit code: 9"), std::string::npos) << reported;
}

INSTANTIATE_TEST_SUITE_P(AppSignals, TerminationSignal, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Where the app is when the signal comes: inside the 3 s that a Stop or a
// Quit waits for a Syncwarden that cannot act on SIGTERM, or under the alert
// that Stop raises once it has killed it.
enum class Waiting
{
    inAStop,
    underTheAlert,
    inAQuit,
};

const char* nameOf(Waiting waiting)
{
    switch (waiting)
    {
    case Waiting::inAStop: return "InAStop";
    case Waiting::underTheAlert: return "UnderTheAlert";
    case Waiting::inAQuit: return "InAQuit";
    }
    return "";
}

void PrintTo(Waiting waiting, std::ostream* stream)
{
    *stream << nameOf(waiting);
}

// Whether `signal` waits, undelivered, for the stopped process `pid`.
bool pendingFor(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

class TerminationSignalWhileWaiting : public SignalledApp,
                                      public ::testing::WithParamInterface<std::tuple<int, Waiting>>
{
};

TEST_P(TerminationSignalWhileWaiting, EndsTheAppWithTheKilledSyncwardenOnStandardError)
{
    const auto [signal, waiting] = GetParam();
    ASSERT_GT(startDaemon(), 0);
    ASSERT_TRUE(waitFor([] { return !commandPortFree(); })) << "Syncwarden never took its port";
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    // The wait has begun once Syncwarden holds the SIGTERM that it cannot act
    // on; a press the toolkit drops is pressed again.
    bool sentTerm = false;
    for (int attempt = 0; attempt < 5 && !sentTerm; ++attempt)
    {
        click(waiting == Waiting::inAQuit ? kQuitX : kStopX, kButtonsY);
        sentTerm = waitFor([this] { return pendingFor(daemon, SIGTERM); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(sentTerm) << "the app sent Syncwarden no SIGTERM";
    if (waiting == Waiting::underTheAlert)
        ASSERT_TRUE(waitFor([] { return !visibleWindowTitled("Beatwire stopped").empty(); }, std::chrono::seconds(10)))
            << "no alert";

    ::kill(app, signal);
    bool alertShown = false;
    EXPECT_EQ(exitStatusNotingAlerts(std::chrono::seconds(10), alertShown), 0);
    if (waiting != Waiting::underTheAlert)
        EXPECT_FALSE(alertShown) << "an alert no one can dismiss";
    EXPECT_NE(::kill(daemon, 0), 0) << "Syncwarden outlived the app";
    const auto reported = reportedOnStandardError();
    EXPECT_NE(reported.find("Beatwire stopped: Exit code: 9\n"), std::string::npos) << reported;
}

INSTANTIATE_TEST_SUITE_P(AppSignals, TerminationSignalWhileWaiting,
                         ::testing::Combine(::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGINT),
                                            ::testing::Values(Waiting::inAStop, Waiting::underTheAlert, Waiting::inAQuit)),
                         [](const auto& info) {
                             return std::string(sigabbrev_np(std::get<0>(info.param))) + "_" + nameOf(std::get<1>(info.param));
                         });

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
    // The stand-in is killed in the end, and the app ends once that alert is
    // dismissed.
    std::string alert;
    ASSERT_TRUE(waitFor([&] { return !(alert = visibleWindowTitled("Beatwire stopped")).empty(); }, std::chrono::seconds(15)))
        << "no alert";
    pressOk(alert, renderedAlert("Beatwire stopped", "Exit code: 9"));
    EXPECT_EQ(exitStatusWithin(std::chrono::seconds(10)), 0);
    EXPECT_NE(::kill(daemon, 0), 0);
}

TEST_F(RunningApp, TrayIconOpensTheStatusMenuAndItsQuitEndsTheApp)
{
    ASSERT_TRUE(display->startTray());
    // The icon docks into the tray that has just started within a few ticks.
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIconOf("Beatwire")) != 0; }, std::chrono::seconds(15)))
        << "no docked tray icon";

    chooseFromStatusMenu(icon, "Quit Beatwire");
    EXPECT_EQ(exitStatusWithin(std::chrono::seconds(10)), 0);
}

TEST_F(RunningApp, OpeningTheAppAgainShowsTheRunningOnesHiddenWindow)
{
    ASSERT_TRUE(display->startTray());
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIconOf("Beatwire")) != 0; }, std::chrono::seconds(15)));
    chooseFromStatusMenu(icon, "Hide Window");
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

// A block whose lock a thread that never existed holds: every access of the
// app meets it taken, and the file goes while the app waits for it.
void cutTheStatusFileNonstopWhileItsLockIsTaken()
{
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
}

TEST_F(RunningApp, AStatusFileCutNonstopWhileItsLockIsTakenLeavesTheAppRunning)
{
    launch(bundleWithDaemonScript("trap 'exit 0' TERM\nwhile :; do sleep 0.05; done"));
    ASSERT_GT(startDaemon(), 0);
    cutTheStatusFileNonstopWhileItsLockIsTaken();
    EXPECT_EQ(::waitpid(app, nullptr, WNOHANG), 0) << "the app has ended";
    EXPECT_EQ(quitAndExitStatus(std::chrono::seconds(8)), 0);
}

TEST_F(RunningApp, LaunchedWithBusErrorsBlockedTheAppOutlivesAStatusFileCutNonstop)
{
    std::optional<beatwire::testing::BusErrorsBlocked> launcherMask{std::in_place};
    launch(bundleWithDaemonScript("trap 'exit 0' TERM\nwhile :; do sleep 0.05; done"));
    launcherMask.reset();
    ASSERT_GT(startDaemon(), 0);
    cutTheStatusFileNonstopWhileItsLockIsTaken();
    EXPECT_EQ(::waitpid(app, nullptr, WNOHANG), 0) << "the app has ended";
    EXPECT_EQ(quitAndExitStatus(std::chrono::seconds(8)), 0);
}

TEST_F(RunningApp, QuitWithoutADaemonEndsAtOnce)
{
    EXPECT_EQ(quitAndExitStatus(std::chrono::seconds(3)), 0);
}
} // namespace
