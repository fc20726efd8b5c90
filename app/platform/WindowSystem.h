#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the app needs from the window system beyond what the toolkit offers.

// Tells window managers that the window cannot be resized: its minimum and
// maximum size both become its current size. The toolkit drops these hints
// whenever it sets a window's bounds, so this is repeated after every change.
void keepWindowSizeFixed(juce::Component& window);

// Keeps a window out of the task bar and the pager when it is next shown.
// Window managers drop a window's state when it is hidden and read it again
// when it is shown, so this goes before every show, while the window is
// still hidden.
void keepOutOfTaskbarAndPager(juce::Component& window);

// The X window that currently owns the system tray of the default screen, or
// 0 when no tray runs.
unsigned long systemTrayOwner();

// Gives a tray icon's window the XEmbed information the protocol asks of an
// embedded client (version 0, mapped). The toolkit leaves it out, and trays
// that read it refuse an icon without it.
void advertiseXEmbedInfo(juce::Component& trayIcon);

// Keeps the window manager's hands off a tray icon's window: a manager that
// frames the icon while a tray takes it in unmaps it inside the tray, where
// it then stays hidden. Call before the window is first shown.
void keepFromWindowManager(juce::Component& trayIcon);

// True while the window of `component` sits in a window of the program that
// owns the tray window `tray` (as `systemTrayOwner` names it): that tray has
// taken it in. A window manager's frame around it does not count, nor does
// a tray that has since been replaced.
bool isEmbeddedBy(juce::Component& component, unsigned long tray);

// Tells of changes the toolkit keeps to itself: a connection of the app's own
// to the X server that asks for events of chosen windows and calls `onEvent`
// on the message thread when any arrive. The toolkit's connection goes on
// getting its own events as before. One kind of event per window.
class XEventWatch
{
public:
    explicit XEventWatch(std::function<void()> onEvent);
    ~XEventWatch();
    XEventWatch(const XEventWatch&) = delete;
    XEventWatch& operator=(const XEventWatch&) = delete;

    // The server asks for part of `window` to be drawn again.
    void watchExposures(unsigned long window);

    // `window` is reparented, moved, mapped, unmapped or destroyed, or is
    // sent a message meant for those who watch it (as a new tray announces
    // itself on the root window); 0 stands for the root window.
    void watchStructure(unsigned long window);

private:
    void select(unsigned long window, long eventMask);
    void takeEvents();

    const std::function<void()> onEvent;
    struct _XDisplay* connection = nullptr; // Xlib's Display
};
