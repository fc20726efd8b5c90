/*
 * Tests the launched app's window and status item on a virtual X display through the AppTest
 * fixture, plus two tests of the local network probe. Each fixture test calls launch() and then
 * checks the GUI's state, layout, size hints, hiding and tray docking. The helpers open their own
 * short X connections to see what a window manager sees, and count this process's sockets through
 * /proc. Tests needing a tray start it before launching, except the one showing that the status
 * item waits for a later tray.
 */
#include "AppTestSupport.h"

#include "platform/LocalNetworkProbe.h"
#include "platform/RunLoop.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

namespace
{
// Counts this process's open sockets: each entry of /proc/self/fd is a link, and socket
// descriptors point at a target beginning with socket:.
int openSocketCount()
{
    int sockets = 0;
    for (const auto& entry : juce::File("/proc/self/fd").findChildFiles(juce::File::findFilesAndDirectories, false))
        if (entry.getNativeLinkedTarget().startsWith("socket:"))
            ++sockets;
    return sockets;
}

// The size limits a window manager finds on the window.
struct SizeLimits
{
    // Zero in every field means the window did not carry both a minimum and a maximum size hint.
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

SizeLimits sizeLimitsOf(juce::Component& window)
{
    SizeLimits limits;
    Display* x = XOpenDisplay(nullptr);
    XSizeHints hints{};
    long supplied = 0;
    // Fills the limits only when both PMinSize and PMaxSize are set; otherwise they stay zero and
    // the comparisons with 540 and 336 fail.
    if (XGetWMNormalHints(x, reinterpret_cast<Window>(window.getPeer()->getNativeHandle()), &hints, &supplied) != 0
        && (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0)
        limits = { hints.min_width, hints.min_height, hints.max_width, hints.max_height };
    XCloseDisplay(x);
    return limits;
}

Window rootWindow()
{
    Display* x = XOpenDisplay(nullptr);
    const Window root = DefaultRootWindow(x);
    XCloseDisplay(x);
    return root;
}

// Asks the X server for the window's parent: an undocked tray icon sits directly under the root
// window, and a tray that takes it in reparents it into its own window.
Window parentOf(unsigned long window)
{
    Display* x = XOpenDisplay(nullptr);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(x, window, &root, &parent, &children, &count);
    // XQueryTree allocates the child list, which must be freed even though only the parent is
    // used.
    if (children != nullptr)
        XFree(children);
    XCloseDisplay(x);
    return parent;
}

TEST_F(AppTest, LaunchShowsTheStoppedWindowWithOnlyStartEnabled)
{
    launch();
    auto& window = *gui->window;
    EXPECT_EQ(window.getName(), "Beatwire");
    EXPECT_EQ(window.getContentComponent()->getWidth(), 540);
    EXPECT_EQ(window.getContentComponent()->getHeight(), 336);
    EXPECT_TRUE(window.isVisible());

    EXPECT_EQ(gui->statusLabel->getText(), juce::String::fromUTF8("\u25CF Beatwire is STOPPED"));
    EXPECT_TRUE(gui->startButton->isEnabled());
    EXPECT_FALSE(gui->stopButton->isEnabled());
    EXPECT_EQ(gui->bpmLabel->getText(), "BPM: --");
    EXPECT_EQ(gui->peersLabel->getText(), "Peers: 0");
    EXPECT_EQ(gui->syncLabel->getText(), "VST Sync: OFF");
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 0.0 ms");
    EXPECT_EQ(gui->driftSlider->getValue(), 0.0);
    EXPECT_FALSE(gui->isRunning);
    // Right after launch there is no daemon task, the status shared-memory descriptor is -1 and no
    // status block is mapped.
    EXPECT_EQ(gui->daemonTask, nullptr);
    EXPECT_EQ(gui->statusShmFd, -1);
    EXPECT_EQ(gui->statusBlock, nullptr);

    // Launching starts no daemon and leaves no status file behind.
    EXPECT_FALSE(juce::File(kStatusShmFilePath).exists());
    EXPECT_TRUE(gui->statusItem != nullptr);
    EXPECT_TRUE(alertCatcher->alerts.empty());
}

// Worked example: the status label stands 274 from the bottom with height 22, so its top-down y is
// 336 - 274 - 22 = 40; the other rectangles are written already converted.
TEST_F(AppTest, ControlsStandAtTheirFramesFromTheBottomLeft)
{
    launch();
    // (x, y from the bottom, width, height) as designed, seen top-down.
    EXPECT_EQ(gui->statusLabel->getBoundsInParent(), juce::Rectangle<int>(32, 336 - 274 - 22, 476, 22));
    EXPECT_EQ(gui->settingsCogButton->getBoundsInParent(), juce::Rectangle<int>(494, 40, 22, 22));
    EXPECT_EQ(gui->startButton->getBoundsInParent(), juce::Rectangle<int>(32, 78, 148, 24));
    EXPECT_EQ(gui->stopButton->getBoundsInParent(), juce::Rectangle<int>(192, 78, 148, 24));
    EXPECT_EQ(gui->quitButton->getBoundsInParent(), juce::Rectangle<int>(352, 78, 148, 24));
    EXPECT_EQ(gui->driftSlider->getBoundsInParent(), juce::Rectangle<int>(32, 262, 368, 15));
    // The value labels sit inside 148 by 31 cards, so the cards' rectangles are checked, and the
    // BPM label fills its card from 0,0.
    EXPECT_EQ(gui->bpmLabel->getParentComponent()->getBoundsInParent(), juce::Rectangle<int>(32, 158, 148, 31));
    EXPECT_EQ(gui->peersLabel->getParentComponent()->getBoundsInParent(), juce::Rectangle<int>(192, 158, 148, 31));
    EXPECT_EQ(gui->syncLabel->getParentComponent()->getBoundsInParent(), juce::Rectangle<int>(352, 158, 148, 31));
    EXPECT_EQ(gui->driftLabel->getParentComponent()->getBoundsInParent(), juce::Rectangle<int>(412, 258, 96, 22));
    EXPECT_EQ(gui->bpmLabel->getBoundsInParent(), juce::Rectangle<int>(0, 0, 148, 31));
    EXPECT_EQ(gui->settingsCogButton->getTooltip(), "Sync start settings");
}

TEST_F(AppTest, WindowIsCentredAndCannotBeResized)
{
    launch();
    auto& window = *gui->window;
    const auto bounds = window.getScreenBounds();
    EXPECT_EQ(bounds.getCentre(), juce::Point<int>(VirtualDisplay::kWidth / 2, VirtualDisplay::kHeight / 2));
    // Equal minimum and maximum hints are what stop a window manager from resizing the window.
    const auto limits = sizeLimitsOf(window);
    EXPECT_EQ(limits.minWidth, 540);
    EXPECT_EQ(limits.maxWidth, 540);
    EXPECT_EQ(limits.minHeight, 336);
    EXPECT_EQ(limits.maxHeight, 336);

    // Moving the window must not drop the limits.
    window.setTopLeftPosition(10, 20);
    pump(100);
    EXPECT_EQ(sizeLimitsOf(window).maxWidth, 540);
    // Nor may the toolkit's redrawing after a pause.
    pump(3500);
    window.repaint();
    pump(200);
    EXPECT_EQ(sizeLimitsOf(window).maxWidth, 540);
    EXPECT_EQ(sizeLimitsOf(window).minHeight, 336);
}

TEST_F(AppTest, ClosingHidesTheWindowAndTheStatusMenuBringsItBack)
{
    launch();
    // The app goes on running with no window open; closing only hides the window, so its native
    // peer survives.
    EXPECT_FALSE(gui->applicationShouldTerminateAfterLastWindowClosed());
    gui->window->closeButtonPressed();
    EXPECT_FALSE(gui->window->isVisible());
    EXPECT_NE(gui->window->getPeer(), nullptr) << "hidden, not closed";

    gui->menuShowWindow();
    EXPECT_TRUE(gui->window->isVisible());
    gui->menuHideWindow();
    EXPECT_FALSE(gui->window->isVisible());

    // Opening the app again shows a hidden window; a visible one stays as is.
    EXPECT_TRUE(gui->applicationShouldHandleReopen(false));
    EXPECT_TRUE(gui->window->isVisible());
    EXPECT_FALSE(gui->applicationShouldHandleReopen(true));
    EXPECT_TRUE(gui->window->isVisible());
}

TEST_F(AppTest, StatusItemDocksInTheTrayAndDocksAgainInANewTray)
{
    ASSERT_TRUE(display->startTray());
    launch();
    auto& button = gui->statusItem->button();
    EXPECT_EQ(button.getWidth(), 22);
    EXPECT_EQ(button.getHeight(), 22);
    EXPECT_EQ(button.getTooltip(), "Beatwire");
    const auto iconWindow = reinterpret_cast<unsigned long>(button.getWindowHandle());
    // Docking shows as the icon window's parent changing away from the root; pumping lets the
    // tray's reparenting arrive.
    EXPECT_TRUE(pumpUntil([&] { return parentOf(iconWindow) != rootWindow(); }))
        << "the tray never took the icon in";

    // Stopping the tray returns the icon to the root, and the item must then dock again in the
    // next tray that starts.
    display->stopTray();
    ASSERT_TRUE(pumpUntil([&] { return parentOf(iconWindow) == rootWindow(); }));
    ASSERT_TRUE(display->startTray());
    EXPECT_TRUE(pumpUntil([&] { return parentOf(iconWindow) != rootWindow(); }))
        << "the new tray never took the icon in";
}

TEST_F(AppTest, StatusItemWaitsForATrayThatStartsLater)
{
    launch();
    // With no tray yet the item reports no host, as 0, and launching still succeeds.
    EXPECT_EQ(gui->statusItem->hostingTray(), 0u);
    ASSERT_TRUE(display->startTray());
    const auto iconWindow = reinterpret_cast<unsigned long>(gui->statusItem->button().getWindowHandle());
    EXPECT_TRUE(pumpUntil([&] { return parentOf(iconWindow) != rootWindow(); }));
}

TEST(LocalNetworkProbe, LeavesNoSocketOpenAndThePortFree)
{
    const int before = openSocketCount();
    // Equal socket counts before and after show the probe closed every socket it opened.
    BeatwirePingLocalNetworkForPermission();
    EXPECT_EQ(openSocketCount(), before);

    // Nothing still holds the port: an exclusive bind succeeds.
    const int probe = bindUdpPort(kLinkDiscoveryPort);
    EXPECT_GE(probe, 0);
    ::close(probe);
}

TEST(LocalNetworkProbe, GivesUpQuietlyWhenThePortIsTaken)
{
    // With the discovery port held here, the probe cannot bind and must still leave no socket
    // behind.
    const int holder = bindUdpPort(kLinkDiscoveryPort);
    ASSERT_GE(holder, 0);
    const int before = openSocketCount();
    BeatwirePingLocalNetworkForPermission();
    EXPECT_EQ(openSocketCount(), before);
    ::close(holder);
}

TEST_F(AppTest, QuitAsksTheLoopToEndAndTidiesUpWithoutAStatusFile)
{
    launch();
    // runDispatchLoopUntil returns false once the quit request has been seen, so pumpUntil retries
    // it for up to 5000 ms.
    gui->quitApp();
    // The loop stops dispatching once the quit has been seen.
    EXPECT_TRUE(pumpUntil([] { return !juce::MessageManager::getInstance()->runDispatchLoopUntil(1); }, 5000));
    // Called by hand as at the loop's end; it must release the status item and the monitor timer
    // before gui is destroyed.
    gui->applicationWillTerminate();
    EXPECT_EQ(gui->statusItem, nullptr);
    EXPECT_EQ(gui->monitorTimer, nullptr);
    EXPECT_EQ(gui->statusShmFd, -1);
    EXPECT_EQ(gui->statusBlock, nullptr);
    gui.reset();
}
} // namespace
