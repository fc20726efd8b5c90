#pragma once

#include <sys/types.h>

namespace beatwire::testing
{

// An Xvfb of the test's own, inside the test's private /tmp and network
// namespace, so no other test shares its display, focus or click timing.
// Sets DISPLAY; construct it before the toolkit looks for a display.
// Optionally an openbox window manager and a tint2 panel on it as the
// system tray. The programs it starts end with the test even when the test
// dies.
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Starts a window manager; true once it has announced itself on the root
    // window.
    bool startWindowManager();
    void stopWindowManager();

    // Starts a tray panel; true once it owns the system-tray selection.
    bool startTray();
    void stopTray();

    // The X window that hosts embedded tray icons, 0 without a tray.
    unsigned long trayOwner() const;

    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

private:
    pid_t server = -1;
    pid_t windowManager = -1;
    pid_t tray = -1;
};

// Makes X protocol errors of the test process harmless: a fresh server
// answers some of the toolkit's first requests with errors, which the
// default handler would turn into an exit.
void installLenientXErrorHandler();

} // namespace beatwire::testing
