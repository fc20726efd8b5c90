#include "VirtualDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr const char* kDisplayName = ":7";
constexpr const char* kDisplaySocket = "/tmp/.X11-unix/X7";

pid_t spawn(const char* const* argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    return pid;
}

void endChild(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

void setCardinals(Display* display, const char* name, std::initializer_list<long> values)
{
    const Atom property = XInternAtom(display, name, False);
    std::vector<long> data(values);
    XChangeProperty(display, DefaultRootWindow(display), property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}
} // namespace

void installLenientXErrorHandler()
{
    XSetErrorHandler(ignoreError);
}

VirtualDisplay::VirtualDisplay()
{
    ::mkdir("/tmp/.X11-unix", 01777);
    const char* const argv[] = { "Xvfb", kDisplayName, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", nullptr };
    server = spawn(argv);
    if (!waitFor([] { return ::access(kDisplaySocket, F_OK) == 0; }, std::chrono::seconds(10)))
        throw std::runtime_error("Xvfb did not come up");
    ::setenv("DISPLAY", kDisplayName, 1);
    installLenientXErrorHandler();
}

VirtualDisplay::~VirtualDisplay()
{
    stopTray();
    endChild(server);
}

unsigned long VirtualDisplay::trayOwner() const
{
    Display* display = XOpenDisplay(kDisplayName);
    if (display == nullptr)
        return 0;
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const Window owner = XGetSelectionOwner(display, selection);
    XCloseDisplay(display);
    return owner;
}

bool VirtualDisplay::startTray()
{
    // tint2 waits for a window manager to publish the desktops; there is none.
    if (Display* display = XOpenDisplay(kDisplayName))
    {
        setCardinals(display, "_NET_NUMBER_OF_DESKTOPS", { 1 });
        setCardinals(display, "_NET_CURRENT_DESKTOP", { 0 });
        setCardinals(display, "_NET_WORKAREA", { 0, 0, kWidth, kHeight });
        XCloseDisplay(display);
    }
    const char* const argv[] = { "tint2", nullptr };
    tray = spawn(argv);
    return waitFor([this] { return trayOwner() != 0; }, std::chrono::seconds(10));
}

void VirtualDisplay::stopTray()
{
    endChild(tray);
}
