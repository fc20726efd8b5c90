#include "VirtualDisplay.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

namespace beatwire::testing
{

namespace
{
// The test's /tmp is its own, so no other server can hold this number.
constexpr const char* kDisplay = ":7";
constexpr const char* kSocket = "/tmp/.X11-unix/X7";

// JUCE uses these window-manager atoms only when they already exist, and the
// server rejects the windows it makes without them; with no window manager
// on this display, create them ourselves.
void announceWindowManagerAtoms()
{
    Display* display = XOpenDisplay(kDisplay);
    if (display == nullptr)
        throw std::runtime_error("cannot open the Xvfb display");
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                             "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_COMBO",
                             "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_STATE_SKIP_TASKBAR",
                             "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"})
        XInternAtom(display, name, False);
    XSync(display, False);
    XCloseDisplay(display);
}
} // namespace

VirtualDisplay::VirtualDisplay()
{
    server = fork();
    if (server < 0)
        throw std::runtime_error("cannot fork for Xvfb");
    if (server == 0)
    {
        // Dies with the test, and keeps no hold on the test's output pipes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", kDisplay, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat info {};
    while (stat(kSocket, &info) != 0)
    {
        int status = 0;
        if (waitpid(server, &status, WNOHANG) == server)
        {
            server = -1;
            throw std::runtime_error("Xvfb exited before it listened");
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("Xvfb did not listen within 10 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("DISPLAY", kDisplay, 1);
    announceWindowManagerAtoms();
}

VirtualDisplay::~VirtualDisplay()
{
    if (server > 0)
    {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

} // namespace beatwire::testing
