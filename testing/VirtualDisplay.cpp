#include "VirtualDisplay.h"

#include "PollUntil.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace beatwire::testing
{

namespace
{
// Every server compiles its keymap into one folder shared by all namespaces,
// under a name made from the display number, so servers started at once need
// numbers of their own even in namespaces of their own.
int displayNumber()
{
    static const int number = 100 + static_cast<int>(::getpid() % 30000);
    return number;
}

std::string displayName()
{
    return ":" + std::to_string(displayNumber());
}

// Starts a program with its output discarded; it is killed when the test
// ends, however the test ends.
pid_t spawn(const char* const* argv)
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    if (pid == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    return pid;
}

void endChild(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // A server that does not end on request must not hold the test up.
    if (!pollUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(3)))
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

// The toolkit uses these window-manager atoms only when they already exist,
// and the server rejects the windows it makes without them; with no window
// manager on this display, create them here.
void announceWindowManagerAtoms(Display* display)
{
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_COMBO",
                              "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
                              "_NET_WM_STATE_FULLSCREEN" })
        XInternAtom(display, name, False);
    XSync(display, False);
}

// A running window manager names a check window of its own on the root
// window; one that has ended may leave the name behind, but not the window.
bool windowManagerRuns()
{
    Display* display = XOpenDisplay(displayName().c_str());
    if (display == nullptr)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XWindowAttributes attributes{};
    const bool runs = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                                         0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data) == Success
                      && count == 1 && XGetWindowAttributes(display, *reinterpret_cast<Window*>(data), &attributes) != 0;
    if (data != nullptr)
        XFree(data);
    XCloseDisplay(display);
    return runs;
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
    Display* connection = nullptr;
    // Up once it answers a connection, not merely once its socket exists.
    const auto answers = [&] {
        connection = ::access(socket.c_str(), F_OK) == 0 ? XOpenDisplay(name.c_str()) : nullptr;
        return connection != nullptr;
    };
    bool died = false;
    const auto serverDied = [&] { return died || (died = ::waitpid(server, nullptr, WNOHANG) == server); };
    // A server that fails at its start (a keymap it could not compile, say)
    // is started once more.
    for (int attempt = 0; attempt < 3 && connection == nullptr; ++attempt)
    {
        const char* const argv[] = { "Xvfb", name.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", nullptr };
        server = spawn(argv);
        died = false;
        if (pollUntil([&] { return answers() || serverDied(); }, std::chrono::seconds(10)) && !died)
            break;
        if (died)
            server = -1; // already collected: its number may belong to someone else by now
        else
            endChild(server);
    }
    if (connection == nullptr)
    {
        endChild(server);
        throw std::runtime_error("Xvfb did not come up");
    }
    announceWindowManagerAtoms(connection);
    XCloseDisplay(connection);
    ::setenv("DISPLAY", name.c_str(), 1);
    installLenientXErrorHandler();
}

VirtualDisplay::~VirtualDisplay()
{
    stopTray();
    stopWindowManager();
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

bool VirtualDisplay::startWindowManager()
{
    // No session manager: there is none to talk to, and asking for one only
    // delays the start.
    const char* const argv[] = { "openbox", "--sm-disable", nullptr };
    windowManager = spawn(argv);
    return pollUntil([] { return windowManagerRuns(); }, std::chrono::seconds(10));
}

void VirtualDisplay::stopWindowManager()
{
    endChild(windowManager);
}

bool VirtualDisplay::startTray()
{
    // tint2 waits for a window manager to publish the desktops; without one,
    // publish them here.
    Display* display = windowManagerRuns() ? nullptr : XOpenDisplay(displayName().c_str());
    if (display != nullptr)
    {
        setCardinals(display, "_NET_NUMBER_OF_DESKTOPS", { 1 });
        setCardinals(display, "_NET_CURRENT_DESKTOP", { 0 });
        setCardinals(display, "_NET_WORKAREA", { 0, 0, kWidth, kHeight });
        XCloseDisplay(display);
    }
    const char* const argv[] = { "tint2", nullptr };
    tray = spawn(argv);
    return pollUntil([this] { return trayOwner() != 0; }, std::chrono::seconds(10));
}

void VirtualDisplay::stopTray()
{
    endChild(tray);
}

} // namespace beatwire::testing
