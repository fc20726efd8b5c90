/*
 * Drives the built Beatwire executable as a separate process under a virtual X display. It spawns
 * the app with posix_spawn, finds windows and the docked tray icon through xdotool and Xlib, reads
 * child processes from /proc, and clicks with xdotool. SetUp creates the display before launching,
 * and TearDown ends the app, then any Syncwarden left over, then the display. The app pid, window
 * id and daemon pid are shared between methods: launch sets app and window, startDaemon sets
 * daemon, and exitStatusWithin clears app once it is reaped. Presses are retried where the toolkit
 * may drop one.
 */
#include "RunningApp.h"

#include <PollUntil.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the app inherits the test's environment.
extern char** environ;

namespace
{
// A fixed path, so each call of bundleWithDaemonScript rebuilds the same bundle in place.
constexpr const char* kStandInBundle = "/tmp/StandIn.app";

// The built Syncwarden or a stand-in script of that name.
bool isSyncwarden(pid_t pid)
{
    // cmdline holds the arguments separated by NUL bytes. Searching the whole string finds
    // "/Syncwarden" in any argument, so a shell running the script by path matches too.
    std::ifstream commandLine("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    // A process that is already gone leaves the string empty and gives false.
    return arguments.find("/Syncwarden") != std::string::npos;
}
} // namespace

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return beatwire::testing::pollUntil(condition, timeout);
}

std::string commandOutput(const std::string& command)
{
    std::string output;
    // When popen fails the result is simply empty.
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        // fgets reads at most 255 characters at a time, so long lines arrive in pieces that append
        // back together.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        ::pclose(pipe);
    }
    return output;
}

unsigned long dockedIconOf(const char* name)
{
    // A null name opens the display named by DISPLAY.
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr)
        return 0;
    unsigned long found = 0;
    // A depth-first walk from the root window; each match overwrites the previous one, so the last
    // match in walk order is returned.
    std::function<void(Window)> visit = [&](Window window) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, window, &root, &parent, &children, &count) == 0)
            return;
        XClassHint hint{};
        XWindowAttributes attributes{};
        // A parent other than the root excludes top-level windows, so only a window reparented
        // into a tray can match.
        if (parent != 0 && parent != root && XGetClassHint(x, window, &hint) != 0)
        {
            if (hint.res_class != nullptr && std::string(hint.res_class) == name
                && XGetWindowAttributes(x, window, &attributes) != 0 && attributes.width == 22 && attributes.height == 22)
                found = window;
            // XGetClassHint allocates both strings, and they are freed here.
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
    // The main thread's children file lists child pids separated by spaces, and only the first is
    // read. When the file is missing or empty, child stays -1, and callers treat anything not
    // above 0 as none.
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

std::string builtExecutable()
{
    return std::string(BEATWIRE_BUILT_BUNDLE) + "/Contents/MacOS/Beatwire";
}

pid_t spawnProcess(const std::string& executable, const std::string& standardError)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is truncated on open; with an empty name the app writes to the test's own standard
    // error.
    if (!standardError.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv[0] is the executable's path; the const_cast only meets posix_spawn's char* const[]
    // parameter.
    char* const argv[] = { const_cast<char*>(executable.c_str()), nullptr };
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno, and pid is meaningful only on
    // 0.
    const int result = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

std::string visibleWindowTitled(const std::string& title)
{
    // The name pattern is anchored at both ends for an exact match. xdotool prints one id per
    // line, and only the first is kept; no output gives an empty string.
    const auto found = commandOutput("xdotool search --onlyvisible --name '^" + title + "$'");
    return found.substr(0, found.find('\n'));
}

void RunningApp::SetUp()
{
    // The display must exist before the app starts so the app connects to it.
    display = std::make_unique<beatwire::testing::VirtualDisplay>();
    launch();
}

void RunningApp::launch(const std::string& executable)
{
    // Ends any earlier app so that a relaunch never leaves two running.
    endApp();
    app = spawnProcess(executable, appStandardError);
    ASSERT_GT(app, 0);
    // The window id is assigned inside the condition, so the last poll's value is what stays.
    ASSERT_TRUE(waitFor([this] { return !(window = visibleWindowTitled("Beatwire")).empty(); }));
    // The toolkit drops the very first press on a window that is not yet
    // active: spend it on an empty corner.
    click(4, 332);
}

std::string RunningApp::bundleWithDaemonScript(const std::string& script)
{
    const std::string root = kStandInBundle;
    const std::string command = "mkdir -p " + root + "/Contents/MacOS " + root + "/Contents/Resources && cp "
                                + builtExecutable() + " " + root + "/Contents/MacOS/";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The script gets a shell line added on top and is made executable below, so the app can run
    // it directly.
    std::ofstream(root + "/Contents/Resources/Syncwarden") << "#!/bin/sh\n" << script << "\n";
    ::chmod((root + "/Contents/Resources/Syncwarden").c_str(), 0755);
    return root + "/Contents/MacOS/Beatwire";
}

void RunningApp::endApp()
{
    // Zero or less means nothing was started or it has already been reaped.
    if (app <= 0)
        return;
    // Signal 0 only checks whether the process still exists.
    if (::kill(app, 0) == 0)
    {
        // A Syncwarden the app left behind would keep the test's output
        // open, and the test runner waiting on it.
        if (const pid_t child = childOf(app); child > 0)
            ::kill(child, SIGKILL);
        ::kill(app, SIGKILL);
    }
    ::waitpid(app, nullptr, 0);
    // Marks the app as reaped so later calls return at once.
    app = -1;
}

void RunningApp::TearDown()
{
    endApp();
    // One that outlived its app belongs to no one who would end it.
    if (daemon > 0 && ::kill(daemon, 0) == 0 && isSyncwarden(daemon))
        ::kill(daemon, SIGKILL);
    // Dropped last, after every process using the display has ended.
    display.reset();
}

void RunningApp::click(int x, int y)
{
    // Coordinates are relative to the app's window; the 0.3 second pause lets the pointer's
    // arrival register before the press.
    const std::string command = "xdotool mousemove --window " + window + " " + std::to_string(x) + " "
                                + std::to_string(y) + " sleep 0.3 click 1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

void RunningApp::chooseFromStatusMenu(unsigned long icon, const std::string& title)
{
    // The menu's lines from the top, "" for a separator.
    const std::string lines[] = { "Show Window", "Hide Window", "", "Start Beatwire", "Stop Beatwire", "", "Quit Beatwire" };
    // The toolkit names its menu windows "menu"; a tool tip, which the
    // resting pointer can bring up meanwhile, is another new window.
    const auto menuWindow = [] {
        const auto found = commandOutput("xdotool search --onlyvisible --name '^menu$'");
        return found.substr(0, found.find('\n'));
    };
    std::string menu;
    // Up to five presses of the icon, each given two seconds for a menu window to appear.
    for (int attempt = 0; attempt < 5 && menu.empty(); ++attempt)
    {
        ASSERT_EQ(std::system(("xdotool mousemove --window " + std::to_string(icon) + " 11 11 sleep 0.3 click 1").c_str()), 0);
        waitFor([&] { return !(menu = menuWindow()).empty(); }, std::chrono::seconds(2));
    }
    ASSERT_FALSE(menu.empty()) << "the status menu never opened";

    // Laid out as the toolkit lays out a menu: a 2-pixel border, separators
    // 10 pixels high, the items sharing the rest.
    constexpr int kBorder = 2;
    constexpr int kSeparatorHeight = 10;
    int height = 0;
    // Parses "Geometry: WxH"; %*d skips the width, and exactly one field must be read.
    ASSERT_EQ(std::sscanf(commandOutput("xdotool getwindowgeometry " + menu + " | grep Geometry").c_str(),
                          " Geometry: %*dx%d", &height),
              1);
    const auto separators = std::count(std::begin(lines), std::end(lines), "");
    // Seven lines with two separators leave five items. For a 200-pixel menu, (200 - 4 - 20) / 5 =
    // 35 pixels each.
    const int itemHeight = (height - 2 * kBorder - kSeparatorHeight * static_cast<int>(separators))
                           / static_cast<int>(std::size(lines) - separators);
    // y adds up the heights above the title. For "Start Beatwire" at 35 per item: 2 + 35 + 35 + 10
    // = 82, and the pointer lands at 82 + 17.
    int y = kBorder;
    const auto* line = std::begin(lines);
    for (; line != std::end(lines) && *line != title; ++line)
        y += line->empty() ? kSeparatorHeight : itemHeight;
    ASSERT_NE(line, std::end(lines)) << "no item " << title;
    // The item lights up under the pointer first; the release over a lit
    // item chooses it and closes the menu. A press the toolkit drops leaves
    // the menu open, and is pressed again.
    ASSERT_EQ(std::system(("xdotool mousemove --window " + menu + " 20 " + std::to_string(y + itemHeight / 2)).c_str()), 0);
    bool chosen = false;
    // Up to three presses; the item counts as chosen once the menu window is gone.
    for (int attempt = 0; attempt < 3 && !chosen; ++attempt)
    {
        ASSERT_EQ(std::system("xdotool sleep 0.3 click 1"), 0);
        chosen = waitFor([&] { return menuWindow().empty(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(chosen) << "the status menu stayed open";
}

int RunningApp::quitAndExitStatus(std::chrono::milliseconds timeoutPerPress)
{
    int status = -1;
    for (int attempt = 0; attempt < 3 && status == -1; ++attempt)
    {
        click(kQuitX, kButtonsY);
        status = exitStatusWithin(timeoutPerPress);
    }
    return status;
}

int RunningApp::exitStatusWithin(std::chrono::milliseconds timeout)
{
    int status = -1;
    // WNOHANG makes waitpid a poll; it returns the pid only once the app has ended and been
    // reaped.
    const bool ended = waitFor([&] { return ::waitpid(app, &status, WNOHANG) == app; }, timeout);
    if (!ended)
        return -1;
    // Already reaped here, so endApp must not wait on it again.
    app = -1;
    // A signalled end adds 128, so SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t RunningApp::startDaemon()
{
    daemon = -1;
    for (int attempt = 0; attempt < 5 && daemon <= 0; ++attempt)
    {
        click(kStartX, kButtonsY);
        // childOf takes the app's first child, which is read as the Syncwarden it started.
        waitFor([&] { return (daemon = childOf(app)) > 0; }, std::chrono::seconds(2));
    }
    return daemon;
}
