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
// Every server compiles its keymap into one shared folder under a name made
// from the display number, so servers started at once need numbers of their
// own even in namespaces of their own.
int displayNumber()
{
    static const int number = 100 + static_cast<int>(::getpid() % 30000);
    return number;
}

std::string displayName()
{
    return ":" + std::to_string(displayNumber());
}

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
    const auto name = displayName();
    const auto socket = "/tmp/.X11-unix/X" + std::to_string(displayNumber());
    // Up once it answers a connection, not merely once its socket exists.
    const auto answers = [&] {
        if (::access(socket.c_str(), F_OK) != 0)
            return false;
        Display* display = XOpenDisplay(name.c_str());
        if (display == nullptr)
            return false;
        XCloseDisplay(display);
        return true;
    };
    bool died = false;
    const auto serverDied = [&] { return died || (died = ::waitpid(server, nullptr, WNOHANG) == server); };
    // A server that fails at its start (a keymap it could not compile, say)
    // is started once more.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const char* const argv[] = { "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", nullptr };
        server = spawn(argv);
        died = false;
        if (waitFor([&] { return answers() || serverDied(); }, std::chrono::seconds(10)) && !died)
            break;
        if (died)
            server = -1; // already collected: its number may belong to someone else by now
        else
            endChild(server);
    }
    if (server <= 0)
        throw std::runtime_error("Xvfb did not come up");
    ::setenv("DISPLAY", name.c_str(), 1);
    installLenientXErrorHandler();
}

VirtualDisplay::~VirtualDisplay()
{
    stopTray();
    endChild(server);
}

unsigned long VirtualDisplay::trayOwner() const
{
    Display* display = XOpenDisplay(displayName().c_str());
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
    if (Display* display = XOpenDisplay(displayName().c_str()))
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
