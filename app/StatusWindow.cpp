/*
 * A DocumentWindow with a native title bar and a pinned size. Resizing is off, the limits equal
 * the content size, and keepWindowSizeFixed runs again after every move, resize and paint. Closing
 * hides the window unless onCloseRequest returns false. A window built with appearsOnTaskbar false
 * drops the taskbar style flag and is kept out of the taskbar and pager each time it is shown.
 */
#include "StatusWindow.h"

#include "ViewStyling.h"
#include "platform/WindowSystem.h"

StatusWindow::StatusWindow(const juce::String& title, int contentWidth, int contentHeight, bool appearsOnTaskbar)
    : juce::DocumentWindow(title, SystemColours::sidebar, juce::DocumentWindow::closeButton, true)
    , onTaskbar(appearsOnTaskbar)
{
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    setResizeLimits(contentWidth, contentHeight, contentWidth, contentHeight);
}

void StatusWindow::closeButtonPressed()
{
    // With no callback set, the close button just hides the window; it is not deleted here.
    if (onCloseRequest == nullptr || onCloseRequest())
        setVisible(false);
}

int StatusWindow::getDesktopWindowStyleFlags() const
{
    const int flags = juce::DocumentWindow::getDesktopWindowStyleFlags();
    return onTaskbar ? flags : flags & ~juce::ComponentPeer::windowAppearsOnTaskbar;
}

void StatusWindow::visibilityChanged()
{
    // Before the toolkit's own handling, which maps the window at once.
    if (isVisible() && !onTaskbar)
        keepOutOfTaskbarAndPager(*this);
    juce::DocumentWindow::visibilityChanged();
}

void StatusWindow::paint(juce::Graphics& g)
{
    juce::DocumentWindow::paint(g);
    // The toolkit may have set the window's bounds again just before drawing.
    keepWindowSizeFixed(*this);
}

void StatusWindow::moved()
{
    juce::DocumentWindow::moved();
    keepWindowSizeFixed(*this);
}

void StatusWindow::resized()
{
    juce::DocumentWindow::resized();
    keepWindowSizeFixed(*this);
}

void SidebarBackgroundView::paint(juce::Graphics& g)
{
    g.fillAll(SystemColours::sidebar);
}
