#include <PollUntil.h>
#include <SharedStatusBlock.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The shipped executable as a user runs it: its own process, its own event
// loop, clicked through the X server.
namespace
{
using beatwire::testing::VirtualDisplay;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return beatwire::testing::pollUntil(condition, timeout);
}

std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// A 22 x 22 window of the application class `name` that a tray has taken in:
// its parent is not the root window.
unsigned long dockedIconOf(const char* name)
{
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr)
        return 0;
    unsigned long found = 0;
    std::function<void(Window)> visit = [&](Window window) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, window, &root, &parent, &children, &count) == 0)
            return;
        XClassHint hint{};
        XWindowAttributes attributes{};
        if (parent != 0 && parent != root && XGetClassHint(x, window, &hint) != 0)
        {
            if (hint.res_class != nullptr && std::string(hint.res_class) == name
                && XGetWindowAttributes(x, window, &attributes) != 0 && attributes.width == 22 && attributes.height == 22)
                found = window;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        for (unsigned int i = 0; i < count; ++i)
            visit(children[i]);
        if (children != nullptr)
            XFree(children);
    };
    visit(DefaultRootWindow(x));
    XCloseDisplay(x);
    return found;
}

pid_t childOf(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

class RunningApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = std::make_unique<VirtualDisplay>();
        launch(std::string(BEATWIRE_BUILT_BUNDLE) + "/Contents/MacOS/Beatwire");
    }

    void launch(const std::string& executable)
    {
        if (app > 0)
        {
            ::kill(app, SIGKILL);
            ::waitpid(app, nullptr, 0);
        }
        char* const argv[] = { const_cast<char*>(executable.c_str()), nullptr };
        ASSERT_EQ(::posix_spawn(&app, executable.c_str(), nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(waitFor([this] { return !(window = commandOutput("xdotool search --onlyvisible --name '^Beatwire$'")).empty(); }));
        window = window.substr(0, window.find('\n'));
        // The toolkit drops the very first press on a window that is not yet
        // active: spend it on an empty corner.
        click(4, 332);
    }

    // A bundle of the test's own around a copy of the shipped executable, so
    // its Syncwarden can be a stand-in.
    static std::string bundleWithDaemonScript(const std::string& script)
    {
        const std::string root = "/tmp/StandIn.app";
        const std::string command = "mkdir -p " + root + "/Contents/MacOS " + root + "/Contents/Resources && cp "
                                    + BEATWIRE_BUILT_BUNDLE + "/Contents/MacOS/Beatwire " + root + "/Contents/MacOS/";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ofstream(root + "/Contents/Resources/Syncwarden") << "#!/bin/sh\n" << script << "\n";
        ::chmod((root + "/Contents/Resources/Syncwarden").c_str(), 0755);
        return root + "/Contents/MacOS/Beatwire";
    }

    void TearDown() override
    {
        if (app > 0 && ::kill(app, 0) == 0)
        {
            // A Syncwarden the app left behind would keep the test's output
            // open, and the test runner waiting on it.
            if (const pid_t daemon = childOf(app); daemon > 0)
                ::kill(daemon, SIGKILL);
            ::kill(app, SIGKILL);
            ::waitpid(app, nullptr, 0);
        }
        display.reset();
    }

    // Clicks at a point of the window's content, given from its top left. The
    // pointer arrives first: the toolkit takes a press only from a pointer it
    // has seen come in.
    void click(int x, int y)
    {
        const std::string command = "xdotool mousemove --window " + window + " " + std::to_string(x) + " "
                                    + std::to_string(y) + " sleep 0.3 click 1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Presses the docked tray icon until its status menu is on the screen,
    // so that keys sent next reach the menu: a press from a pointer the
    // toolkit has not yet seen come in is lost.
    void openStatusMenu(unsigned long icon)
    {
        const auto visibleWindows = [] { return commandOutput("xdotool search --onlyvisible --class Beatwire"); };
        const auto before = visibleWindows();
        bool opened = false;
        for (int attempt = 0; attempt < 5 && !opened; ++attempt)
        {
            ASSERT_EQ(std::system(("xdotool mousemove --window " + std::to_string(icon) + " 11 11 sleep 0.3 click 1").c_str()), 0);
            opened = waitFor([&] { return visibleWindows() != before; }, std::chrono::seconds(2));
        }
        ASSERT_TRUE(opened) << "the status menu never opened";
    }

    // Presses Quit until the app has ended: a press the toolkit drops is
    // pressed again. The app's exit status, or -1 when it never ended.
    int quitAndExitStatus(std::chrono::milliseconds timeoutPerPress)
    {
        int status = -1;
        for (int attempt = 0; attempt < 3 && status == -1; ++attempt)
        {
            click(kQuitX, kButtonsY);
            status = exitStatusWithin(timeoutPerPress);
        }
        return status;
    }

    int exitStatusWithin(std::chrono::milliseconds timeout)
    {
        int status = -1;
        const bool ended = waitFor([&] { return ::waitpid(app, &status, WNOHANG) == app; }, timeout);
        if (!ended)
            return -1;
        app = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Presses Start until Syncwarden runs: a click that lands while the window
    // is still being mapped is lost, a second Start changes nothing.
    pid_t startDaemon()
    {
        pid_t daemon = -1;
        for (int attempt = 0; attempt < 5 && daemon <= 0; ++attempt)
        {
            click(kStartX, kButtonsY);
            waitFor([&] { return (daemon = childOf(app)) > 0; }, std::chrono::seconds(2));
        }
        return daemon;
    }

    static constexpr int kStartX = 32 + 74;
    static constexpr int kStopX = 192 + 74;
    static constexpr int kQuitX = 352 + 74;
    static constexpr int kButtonsY = 78 + 12;

    std::unique_ptr<VirtualDisplay> display;
    pid_t app = -1;
    std::string window;
};

TEST_F(RunningApp, StartRunsSyncwardenAndQuitStopsItBeforeTheAppEnds)
{
    const pid_t daemon = startDaemon();
    ASSERT_GT(daemon, 0) << "Start ran nothing";
    EXPECT_NE(commandOutput("cat /proc/" + std::to_string(daemon) + "/cmdline").find("Contents/Resources/Syncwarden"),
              std::string::npos);
    ASSERT_TRUE(waitFor([] { struct stat info{}; return ::stat(kStatusShmFilePath, &info) == 0 && info.st_size >= 96; }));

    EXPECT_EQ(quitAndExitStatus(std::chrono::seconds(8)), 0);
    EXPECT_NE(::kill(daemon, 0), 0) << "Syncwarden outlived the app";
    struct stat info{};
    EXPECT_EQ(::stat(kStatusShmFilePath, &info), 0) << "the status file stays";
}

TEST_F(RunningApp, TerminationSignalQuitsLikeQuit)
{
    const pid_t daemon = startDaemon();
    ASSERT_GT(daemon, 0);
    ::kill(app, SIGTERM);
    EXPECT_EQ(exitStatusWithin(std::chrono::seconds(10)), 0);
    EXPECT_NE(::kill(daemon, 0), 0);
}

TEST_F(RunningApp, QuitDuringAStopThatWaitsForAStubbornDaemon)
{
    // The stand-in notes each SIGTERM and keeps running.
    launch(bundleWithDaemonScript("trap 'touch /tmp/got-term' TERM\ntouch /tmp/stand-in-ready\nwhile :; do sleep 0.05; done"));
    const pid_t daemon = startDaemon();
    ASSERT_GT(daemon, 0);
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

    const std::string executable = std::string(BEATWIRE_BUILT_BUNDLE) + "/Contents/MacOS/Beatwire";
    char* const argv[] = { const_cast<char*>(executable.c_str()), nullptr };
    pid_t second = -1;
    ASSERT_EQ(::posix_spawn(&second, executable.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = -1;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; })) << "the second one stayed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(waitFor(windowShown)) << "the running one did not show its window";
    EXPECT_EQ(::kill(app, 0), 0);
}

TEST_F(RunningApp, QuitWithoutADaemonEndsAtOnce)
{
    EXPECT_EQ(quitAndExitStatus(std::chrono::seconds(3)), 0);
}
} // namespace
