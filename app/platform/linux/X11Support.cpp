// Uses the toolkit's own X connection to pin a window's size, keep it off taskbars and pagers,
// find the system tray's owner, prepare a tray icon for embedding and check whether the tray has
// taken it in. Each of these takes the toolkit's display, holds its X lock while talking to the
// server, and flushes so the change goes out at once. XEventWatch opens a second connection to the
// same server, and the event loop calls takeEvents whenever that connection has data.
// toolkitConnectionWithQueuedEvents lets a loop turned inside a toolkit callback find events that
// the toolkit's connection has read but not yet handled.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/WindowSystem.h"

#include "ToolkitConnection.h"

#include <X11/extensions/XRes.h>

#include <algorithm>
#include <vector>

namespace
{
::Display* toolkitDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

// The X client that made `window`, named by the base of its resource ids; 0
// when the server cannot tell.
XID creatorOf(::Display* display, ::Window window)
{
    XResClientIdSpec spec{ window, XRES_CLIENT_ID_XID_MASK };
    long count = 0;
    XResClientIdValue* ids = nullptr;
    // Only the client id of the window's creator is asked for, and any failure reads as unknown.
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) != Success)
        return 0;
    XID client = 0;
    // If several XID entries come back, the last one wins.
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_XID)
            client = ids[i].spec.client;
    XResClientIdsDestroy(count, ids);
    return client;
}
} // namespace

int toolkitConnectionWithQueuedEvents()
{
    auto* x11 = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = x11 != nullptr ? x11->getDisplay() : nullptr;
    if (display == nullptr)
        return -1;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready counts what has already been read without touching the socket, and poll cannot
    // see these events, so the run loop treats the returned descriptor as ready.
    return XEventsQueued(display, QueuedAlready) > 0 ? ConnectionNumber(display) : -1;
}

void keepWindowSizeFixed(juce::Component& window)
{
    auto* peer = window.getPeer();
    auto* display = toolkitDisplay();
    if (peer == nullptr || display == nullptr)
        return;

    auto& x11 = *juce::X11Symbols::getInstance();
    const auto windowHandle = reinterpret_cast<::Window>(peer->getNativeHandle());
    const auto bounds = peer->getBounds();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XSizeHints* hints = x11.xAllocSizeHints();
    if (hints == nullptr)
        return;
    // The position and size the toolkit just gave, plus the limits it dropped.
    hints->flags = USPosition | USSize | PMinSize | PMaxSize;
    hints->x = bounds.getX();
    hints->y = bounds.getY();
    hints->width = hints->min_width = hints->max_width = bounds.getWidth();
    hints->height = hints->min_height = hints->max_height = bounds.getHeight();
    x11.xSetWMNormalHints(display, windowHandle, hints);
    x11.xFree(hints);
    x11.xFlush(display);
}

void keepOutOfTaskbarAndPager(juce::Component& window)
{
    auto* peer = window.getPeer();
    auto* display = toolkitDisplay();
    if (peer == nullptr || display == nullptr)
        return;
    const auto windowHandle = reinterpret_cast<::Window>(peer->getNativeHandle());
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto stateAtom = XInternAtom(display, "_NET_WM_STATE", False);
    std::vector<Atom> state;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Reads at most 64 atoms; a missing property leaves data null or the format other than 32, and
    // the state then starts empty.
    if (XGetWindowProperty(display, windowHandle, stateAtom, 0, 64, False, XA_ATOM, &type, &format, &count, &remaining, &data)
            == Success
        && data != nullptr && format == 32)
    {
        // Xlib hands 32-bit property items back as longs, which is what Atom is, so the bytes are
        // read as an Atom array.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        state.assign(atoms, atoms + count);
    }
    if (data != nullptr)
        XFree(data);
    // Whatever else the window's state holds stays.
    for (const char* name : { "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER" })
        if (const auto atom = XInternAtom(display, name, False); std::find(state.begin(), state.end(), atom) == state.end())
            state.push_back(atom);
    // The merged list replaces the whole property.
    XChangeProperty(display, windowHandle, stateAtom, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
    XFlush(display);
}

unsigned long systemTrayOwner()
{
    auto* display = toolkitDisplay();
    if (display == nullptr)
        return 0;
    auto& x11 = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto screen = x11.xDefaultScreen(display);
    // The tray's selection is named per screen, e.g. _NET_SYSTEM_TRAY_S0 on screen 0; with no
    // owner the result is 0, the None window.
    const auto selection = juce::XWindowSystemUtilities::Atoms::getCreating(display, ("_NET_SYSTEM_TRAY_S" + juce::String(screen)).toRawUTF8());
    return x11.xGetSelectionOwner(display, selection);
}

void advertiseXEmbedInfo(juce::Component& trayIcon)
{
    auto* display = toolkitDisplay();
    auto* peer = trayIcon.getPeer();
    if (display == nullptr || peer == nullptr)
        return;
    auto& x11 = *juce::X11Symbols::getInstance();
    const auto windowHandle = reinterpret_cast<::Window>(peer->getNativeHandle());
    constexpr long kXEmbedVersion = 0;
    constexpr long kXEmbedMapped = 1;
    // XEmbed version 0 with the mapped flag asks the embedder to show the icon once it has taken
    // it in.
    const long info[] = { kXEmbedVersion, kXEmbedMapped };
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto atom = juce::XWindowSystemUtilities::Atoms::getCreating(display, "_XEMBED_INFO");
    x11.xChangeProperty(display, windowHandle, atom, atom, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
    x11.xFlush(display);
}

void keepFromWindowManager(juce::Component& trayIcon)
{
    auto* display = toolkitDisplay();
    auto* peer = trayIcon.getPeer();
    if (display == nullptr || peer == nullptr)
        return;
    XSetWindowAttributes attributes{};
    // With override-redirect set, the window manager neither frames nor places the window.
    attributes.override_redirect = True;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XChangeWindowAttributes(display, reinterpret_cast<::Window>(peer->getNativeHandle()), CWOverrideRedirect, &attributes);
    juce::X11Symbols::getInstance()->xFlush(display);
}

bool isEmbeddedBy(juce::Component& component, unsigned long tray)
{
    auto* display = toolkitDisplay();
    auto* peer = component.getPeer();
    if (display == nullptr || peer == nullptr || tray == 0)
        return false;
    auto& x11 = *juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int childCount = 0;
    if (x11.xQueryTree(display, reinterpret_cast<::Window>(peer->getNativeHandle()), &root, &parent, &children, &childCount) == 0)
        return false;
    if (children != nullptr)
        x11.xFree(children);
    // An icon with no parent, or still a child of the root, has not been reparented into any tray.
    if (parent == 0 || parent == root)
        return false;
    // A server that cannot name a window's client leaves only the parent to
    // go by.
    int eventBase = 0;
    int errorBase = 0;
    if (!XResQueryExtension(display, &eventBase, &errorBase))
        return true;
    const auto trayClient = creatorOf(display, tray);
    // A tray whose creator is unknown never counts; otherwise the parent must come from the same
    // client as the tray window.
    return trayClient != 0 && creatorOf(display, parent) == trayClient;
}

XEventWatch::XEventWatch(std::function<void()> event)
    : onEvent(std::move(event))
{
    auto* display = toolkitDisplay();
    if (display == nullptr)
        return;
    // Event masks are kept per client, so selections made on this connection leave the toolkit's
    // own untouched.
    connection = XOpenDisplay(XDisplayString(display));
    if (connection != nullptr)
        juce::LinuxEventLoop::registerFdCallback(ConnectionNumber(connection), [this](int) { takeEvents(); });
}

XEventWatch::~XEventWatch()
{
    if (connection == nullptr)
        return;
    // Taken off the loop before the descriptor closes, so poll never sees a closed or reused
    // number.
    juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(connection));
    XCloseDisplay(connection);
}

void XEventWatch::watchExposures(unsigned long window)
{
    select(window, ExposureMask);
}

void XEventWatch::watchStructure(unsigned long window)
{
    select(window, StructureNotifyMask);
}

void XEventWatch::select(unsigned long window, long eventMask)
{
    if (connection == nullptr)
        return;
    // Zero stands for the root window of this connection's default screen.
    if (window == 0)
        window = DefaultRootWindow(connection);
    // This replaces any mask this connection set on the window before, so a later watchStructure
    // on the same window drops its exposures.
    XSelectInput(connection, window, eventMask);
    // In place before whatever the caller looks at next.
    XSync(connection, False);
}

void XEventWatch::takeEvents()
{
    bool any = false;
    // Every pending event is read and discarded, and the callback runs once per batch rather than
    // once per event.
    while (XPending(connection) > 0)
    {
        XEvent event;
        XNextEvent(connection, &event);
        any = true;
    }
    if (any)
        onEvent();
}
