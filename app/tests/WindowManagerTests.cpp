#include "AppTestSupport.h"
#include "RunningApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// The shipped app on a desktop with a window manager (openbox), as most users
// run it: the window manager frames, minimises and stacks its windows.
namespace
{
using Clock = std::chrono::steady_clock;

// One connection to the test's display for the checks of a moment.
class XConnection
{
public:
    XConnection()
        : display(XOpenDisplay(nullptr))
    {
    }
    ~XConnection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* const display;
};

std::string classOf(Display* x, Window window)
{
    XClassHint hint{};
    if (XGetClassHint(x, window, &hint) == 0)
        return {};
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

Window parentOf(Display* x, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree(children);
    return parent;
}

std::vector<Window> rootWindowList(Display* x, const char* property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<Window> windows;
    if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, property, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &remaining, &data) == Success && data != nullptr)
    {
        const auto* ids = reinterpret_cast<const Window*>(data);
        windows.assign(ids, ids + count);
    }
    if (data != nullptr)
        XFree(data);
    return windows;
}

// The status icon's window wherever it is: 22 x 22, of the app's class.
Window statusIcon(Display* x)
{
    Window found = 0;
    std::function<void(Window)> visit = [&](Window window) {
        XWindowAttributes attributes{};
        if (classOf(x, window) == "Beatwire" && XGetWindowAttributes(x, window, &attributes) != 0
            && attributes.width == 22 && attributes.height == 22)
            found = window;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, window, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count && found == 0; ++i)
            visit(children[i]);
        if (children != nullptr)
            XFree(children);
    };
    visit(DefaultRootWindow(x));
    return found;
}

// The pixels of a window's area as the screen shows them, as 0xRRGGBB.
std::vector<unsigned long> screenPixels(Display* x, Window window, int left, int top, int width, int height)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), left, top, &rootX, &rootY, &child);
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(x, DefaultRootWindow(x), rootX, rootY, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(XGetPixel(image, column, row) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

bool isViewable(Display* x, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool listed(const std::vector<Window>& windows, Window window)
{
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// The icon sits in the tray panel and the screen shows it there ("BW" in
// white on black), and the window manager does not list it as a window of
// its own (it would be an "Unnamed Window" in the task bar).
bool iconDockedInTray()
{
    XConnection connection;
    Display* x = connection.display;
    const Window icon = x != nullptr ? statusIcon(x) : 0;
    if (icon == 0 || !isViewable(x, icon) || listed(rootWindowList(x, "_NET_CLIENT_LIST"), icon))
        return false;
    bool inPanel = false;
    for (Window ancestor = parentOf(x, icon); ancestor != 0 && ancestor != DefaultRootWindow(x) && !inPanel;
         ancestor = parentOf(x, ancestor))
        inPanel = classOf(x, ancestor) == "Tint2";
    if (!inPanel)
        return false;
    const auto pixels = screenPixels(x, icon, 0, 0, 22, 22);
    const auto white = std::count_if(pixels.begin(), pixels.end(), [](unsigned long p) { return p == 0xffffff; });
    const auto black = std::count_if(pixels.begin(), pixels.end(), [](unsigned long p) { return p == 0; });
    return white >= 20 && black >= 100;
}

// True once the icon has stayed docked for two seconds on end: a tray can
// take an icon in and drop it again moments later.
bool iconSettlesInTray()
{
    Clock::time_point dockedSince{};
    return waitFor([&] {
        if (!iconDockedInTray())
        {
            dockedSince = {};
            return false;
        }
        if (dockedSince == Clock::time_point{})
            dockedSince = Clock::now();
        return Clock::now() - dockedSince >= std::chrono::seconds(2);
    }, std::chrono::seconds(20));
}

std::vector<Atom> atomList(Display* x, Window window, const char* property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(x, window, XInternAtom(x, property, False), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &remaining, &data) == Success && data != nullptr)
    {
        const auto* values = reinterpret_cast<const Atom*>(data);
        atoms.assign(values, values + count);
    }
    if (data != nullptr)
        XFree(data);
    return atoms;
}

// What the window manager keeps in the window's state: out of the task bar
// and out of the pager.
bool keptOutOfTaskbarAndPager(Display* x, Window window)
{
    const auto state = atomList(x, window, "_NET_WM_STATE");
    const auto has = [&](const char* name) {
        return std::find(state.begin(), state.end(), XInternAtom(x, name, False)) != state.end();
    };
    return has("_NET_WM_STATE_SKIP_TASKBAR") && has("_NET_WM_STATE_SKIP_PAGER");
}

// Where the window's content sits on the screen.
std::pair<int, int> contentOnScreen(Display* x, Window window)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
    return { rootX, rootY };
}

// Whether the X server holds no key down: a key left down repeats, and the
// window manager's binding with it.
bool noKeyHeld()
{
    XConnection c;
    char keys[32] = {};
    XQueryKeymap(c.display, keys);
    return std::all_of(std::begin(keys), std::end(keys), [](char held) { return held == 0; });
}

// Alt+F4 from the keyboard, pressed and released through the X server's test
// extension, wherever the focus is: the window manager's binding takes it.
// Not `xdotool key --window`: it presses through the extension while the
// window has the focus, but sends the releases to the window itself once the
// window manager has closed it, so the server keeps both keys down and the
// repeating F4 closes the window again whenever it comes back.
void pressAltF4()
{
    XConnection c;
    const auto alt = XKeysymToKeycode(c.display, XK_Alt_L);
    const auto f4 = XKeysymToKeycode(c.display, XK_F4);
    XTestFakeKeyEvent(c.display, alt, True, CurrentTime);
    XTestFakeKeyEvent(c.display, f4, True, CurrentTime);
    XTestFakeKeyEvent(c.display, f4, False, CurrentTime);
    XTestFakeKeyEvent(c.display, alt, False, CurrentTime);
    XSync(c.display, False);
}

// The left part of tint2's panel, where its task buttons line up after the
// launcher; the clock and the tray sit at the right end.
constexpr int kPanelHeight = 30;
// Asks the window manager to close `window`, as its title bar's close
// button does; a key sent for it would go wherever the focus is just then.
void requestClose(Window window)
{
    XConnection c;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(c.display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2; // from a pager or task bar, as a user's request
    XSendEvent(c.display, DefaultRootWindow(c.display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(c.display);
}

std::vector<unsigned long> taskButtonArea()
{
    XConnection c;
    return screenPixels(c.display, DefaultRootWindow(c.display), 0, beatwire::testing::VirtualDisplay::kHeight - kPanelHeight,
                        600, kPanelHeight);
}

class UnderWindowManager : public RunningApp
{
protected:
    void SetUp() override
    {
        display = std::make_unique<beatwire::testing::VirtualDisplay>();
        ASSERT_TRUE(display->startWindowManager());
        launch();
    }

    Window mainWindow() const { return std::stoul(window); }
};

TEST_F(UnderWindowManager, TrayIconEndsDockedInTheTrayWhicheverStartsFirst)
{
    // The tray before the app, or after it at different moments, some of
    // them while the window manager is busy with the app's new windows.
    struct Round
    {
        bool trayFirst;
        int trayDelayMs;
    };
    const Round rounds[] = { { true, 0 },     { false, 0 },    { false, 300 }, { false, 600 }, { false, 1000 },
                             { false, 2000 }, { false, 600 },  { true, 0 },    { false, 300 }, { false, 1000 } };
    for (const auto& round : rounds)
    {
        SCOPED_TRACE(round.trayFirst ? "tray first" : "tray " + std::to_string(round.trayDelayMs) + " ms after the app");
        if (round.trayFirst)
            ASSERT_TRUE(display->startTray());
        launch();
        if (!round.trayFirst)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(round.trayDelayMs));
            ASSERT_TRUE(display->startTray());
        }
        EXPECT_TRUE(iconSettlesInTray()) << "the icon is not in the tray";
        display->stopTray();
    }
}

TEST_F(UnderWindowManager, OpeningTheAppAgainBringsBackAMinimisedWindowOnTop)
{
    ASSERT_EQ(std::system(("xdotool windowminimize " + window).c_str()), 0);
    ASSERT_TRUE(waitFor([this] { XConnection c; return !isViewable(c.display, mainWindow()); })) << "not minimised";
    // Another program's window over the whole screen, which the app's window
    // must come back in front of.
    const char* const coverArguments[] = { "xmessage", "-geometry", "1024x768+0+0", "cover", nullptr };
    pid_t cover = -1;
    ASSERT_EQ(::posix_spawnp(&cover, "xmessage", nullptr, nullptr, const_cast<char* const*>(coverArguments), environ), 0);
    ASSERT_TRUE(waitFor([] { return !commandOutput("xdotool search --onlyvisible --class Xmessage").empty(); }));

    const pid_t second = spawnProcess(builtExecutable());
    ASSERT_GT(second, 0);
    int status = -1;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; })) << "the second one stayed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(waitFor([this] {
        XConnection c;
        const auto stacking = rootWindowList(c.display, "_NET_CLIENT_LIST_STACKING");
        // The red dot of the stopped state, at the status line's start.
        const auto dot = screenPixels(c.display, mainWindow(), 38, 51, 1, 1);
        return isViewable(c.display, mainWindow()) && !stacking.empty() && stacking.back() == mainWindow()
               && dot.size() == 1 && (dot[0] >> 16) > 180 && ((dot[0] >> 8) & 0xff) < 120;
    })) << "the window did not come back on top";
    EXPECT_EQ(::kill(app, 0), 0);
    ::kill(cover, SIGTERM);
    ::waitpid(cover, nullptr, 0);
}

TEST_F(UnderWindowManager, AWindowClosedWithAltF4AfterATypedDriftComesBackWhenTheAppIsOpenedAgain)
{
    StatusFileFixture statusFile;
    const auto storedDriftUs = [&] {
        double driftUs = 0.0;
        statusFile.locked([&](SharedStatusBlock& block) { driftUs = block.driftUs; });
        return driftUs;
    };
    // Double-click the value, type 12.5, Return; a double click the toolkit
    // drops opens no entry and is made again.
    bool typed = false;
    for (int attempt = 0; attempt < 4 && !typed; ++attempt)
    {
        ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " 460 269 sleep 0.3 click --repeat 2 --delay 80 1 "
                               "sleep 0.5 type --delay 80 12.5").c_str()), 0);
        ASSERT_EQ(std::system("xdotool key Return"), 0);
        typed = waitFor([&] { return storedDriftUs() == 12500.0; }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(typed) << "the typed drift was not taken";
    ASSERT_EQ(commandOutput("xdotool getwindowfocus").find(window), 0u) << "the window lost the keyboard focus";

    pressAltF4();
    const auto shown = [this] { XConnection c; return isViewable(c.display, mainWindow()); };
    ASSERT_TRUE(waitFor([&] { return !shown(); })) << "Alt+F4 did not hide the window";
    ASSERT_TRUE(noKeyHeld());

    const pid_t second = spawnProcess(builtExecutable());
    ASSERT_GT(second, 0);
    EXPECT_TRUE(waitFor([&] { return ::waitpid(second, nullptr, WNOHANG) == second; })) << "the second one stayed";
    // The red dot of the stopped state, at the status line's start, for as
    // long as a held key would take to close it again.
    const auto onScreen = [this] {
        XConnection c;
        const auto dot = screenPixels(c.display, mainWindow(), 38, 51, 1, 1);
        return isViewable(c.display, mainWindow()) && dot.size() == 1 && (dot[0] >> 16) > 180 && ((dot[0] >> 8) & 0xff) < 120;
    };
    ASSERT_TRUE(waitFor(onScreen)) << "the window did not come back";
    EXPECT_FALSE(waitFor([&] { return !onScreen(); }, std::chrono::milliseconds(1500))) << "the window went again";
    EXPECT_EQ(::kill(app, 0), 0);
}
} // namespace

namespace
{
TEST_F(UnderWindowManager, EveryShowKeepsTheWindowOutOfTheTaskBarWhereItWasHidden)
{
    ASSERT_TRUE(display->startTray());
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIconOf("Beatwire")) != 0; }, std::chrono::seconds(15))) << "no tray icon";
    const auto shown = [this] { XConnection c; return isViewable(c.display, mainWindow()); };
    const auto keptOut = [this] { XConnection c; return keptOutOfTaskbarAndPager(c.display, mainWindow()); };
    const auto position = [this] { XConnection c; return contentOnScreen(c.display, mainWindow()); };
    // Away from the window and the panel, which lights up what is under it.
    const auto pointerAway = [] { ASSERT_EQ(std::system("xdotool mousemove 1010 10"), 0); };
    ASSERT_TRUE(waitFor(keptOut)) << "not even at launch";
    const auto placed = position();

    const auto hideFromTheTrayMenu = [&] {
        chooseFromStatusMenu(icon, "Hide Window");
        ASSERT_TRUE(waitFor([&] { return !shown(); })) << "Hide Window did not hide it";
    };
    const auto showFromTheTrayMenu = [&] {
        chooseFromStatusMenu(icon, "Show Window");
    };
    const auto hideAndShowFromTheTrayMenu = [&] {
        hideFromTheTrayMenu();
        showFromTheTrayMenu();
    };
    const auto closeAndLaunchAgain = [&] {
        requestClose(mainWindow());
        ASSERT_TRUE(waitFor([&] { return !shown(); })) << "closing did not hide it";
        const pid_t second = spawnProcess(builtExecutable());
        ASSERT_GT(second, 0);
        EXPECT_TRUE(waitFor([&] { return ::waitpid(second, nullptr, WNOHANG) == second; })) << "the second one stayed";
    };

    // The panel while the window is hidden, when nothing of it can be there.
    hideFromTheTrayMenu();
    pointerAway();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the panel's time to draw, for the picture only
    const auto panelWithoutIt = taskButtonArea();

    struct Show
    {
        const char* how;
        std::function<void()> act;
    };
    const Show shows[] = { { "tray menu, 1st", showFromTheTrayMenu },
                           { "tray menu, 2nd", hideAndShowFromTheTrayMenu },
                           { "tray menu, 3rd", hideAndShowFromTheTrayMenu },
                           { "closed and launched again", closeAndLaunchAgain } };
    for (const auto& show : shows)
    {
        SCOPED_TRACE(show.how);
        show.act();
        ASSERT_TRUE(waitFor(shown)) << "not shown again";
        EXPECT_TRUE(waitFor(keptOut)) << "in the task bar or the pager";
        EXPECT_EQ(position(), placed) << "moved";
        pointerAway();
        // The panel takes a moment to add a button: none may come in all
        // that time.
        bool buttonShown = false;
        waitFor([&] { return buttonShown = taskButtonArea() != panelWithoutIt; }, std::chrono::milliseconds(1500));
        EXPECT_FALSE(buttonShown) << "tint2 shows a task button";
    }
}
} // namespace

namespace
{
// The app's alerts on the same desktop: "Error" / "Beatwire engine not found
// in the app bundle.", from Start in a bundle whose Syncwarden is missing.
class AlertUnderWindowManager : public RunningApp
{
protected:
    void SetUp() override
    {
        display = std::make_unique<beatwire::testing::VirtualDisplay>();
        ASSERT_TRUE(display->startWindowManager());
        ASSERT_TRUE(display->startTray());
        const auto executable = bundleWithDaemonScript("exit 0");
        const auto bundle = executable.substr(0, executable.rfind("/Contents/"));
        ASSERT_EQ(std::remove((bundle + "/Contents/Resources/Syncwarden").c_str()), 0);
        launch(executable);
        ASSERT_TRUE(waitFor([&] { return (icon = dockedIconOf("Beatwire")) != 0; }, std::chrono::seconds(15)))
            << "no tray icon";
    }

    // Presses Start until the alert is up; its X window.
    Window raiseAlert()
    {
        std::string alert;
        for (int attempt = 0; attempt < 5 && alert.empty(); ++attempt)
        {
            click(kStartX, kButtonsY);
            waitFor([&] { return !(alert = visibleWindowTitled("Error")).empty(); }, std::chrono::seconds(2));
        }
        EXPECT_FALSE(alert.empty()) << "Start raised no alert";
        return alert.empty() ? 0 : std::stoul(alert);
    }

    unsigned long icon = 0;
};

// Whether a window titled `title` is on the screen.
bool viewableWindowTitled(const std::string& title)
{
    XConnection c;
    bool found = false;
    std::function<void(Window)> visit = [&](Window window) {
        char* name = nullptr;
        if (XFetchName(c.display, window, &name) != 0 && name != nullptr)
        {
            found = found || (title == name && isViewable(c.display, window));
            XFree(name);
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(c.display, window, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count && !found; ++i)
            visit(children[i]);
        if (children != nullptr)
            XFree(children);
    };
    visit(DefaultRootWindow(c.display));
    return found;
}

Window focusedWindow()
{
    XConnection c;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c.display, &focus, &revert);
    return focus;
}

TEST_F(AlertUnderWindowManager, AnAlertKeepsOutOfTheTaskBarAndThePager)
{
    // Away from the window and the panel, which lights up what is under it.
    ASSERT_EQ(std::system("xdotool mousemove 1010 10"), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the panel's time to draw, for the picture only
    const auto panelWithoutIt = taskButtonArea();

    const Window alert = raiseAlert();
    ASSERT_NE(alert, 0u);
    EXPECT_TRUE(waitFor([&] { XConnection c; return keptOutOfTaskbarAndPager(c.display, alert); }))
        << "in the task bar or the pager";
    ASSERT_EQ(std::system("xdotool mousemove 1010 10"), 0);
    bool buttonShown = false;
    waitFor([&] { return buttonShown = taskButtonArea() != panelWithoutIt; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(buttonShown) << "tint2 shows a task button";
}

TEST_F(AlertUnderWindowManager, ClickingTheTrayIconLeavesTheKeyboardFocusOnTheAlert)
{
    const Window alert = raiseAlert();
    ASSERT_NE(alert, 0u);
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == alert; })) << "the alert never had the focus";

    ASSERT_EQ(std::system(("xdotool mousemove --window " + std::to_string(icon) + " 11 11 sleep 0.3 click 1").c_str()), 0);
    // The press's consequences come through the app's loop: the focus may
    // not leave the alert at any moment of that time.
    EXPECT_FALSE(waitFor([&] { return focusedWindow() != alert; }, std::chrono::seconds(1))) << "the focus left the alert";
    // Under the alert the tray icon opens nothing.
    EXPECT_FALSE(viewableWindowTitled("menu")) << "the status menu opened";

    // Return, from the keyboard through the X server, answers the alert.
    ASSERT_EQ(std::system("xdotool key Return"), 0);
    EXPECT_TRUE(waitFor([] { return !viewableWindowTitled("Error"); }, std::chrono::seconds(3)))
        << "Return did not dismiss the alert";
    // The app goes on as after any alert: the same click on the icon opens
    // the status menu, whose Hide Window hides the window.
    chooseFromStatusMenu(icon, "Hide Window");
    EXPECT_TRUE(waitFor([this] { return !viewableWindowTitled("Beatwire") && ::kill(app, 0) == 0; }))
        << "the window stayed";
}
} // namespace
