#pragma once

#include "HostGeometry.h"

#include <functional>
#include <optional>
#include <vector>

// What the plug-in window fitting needs from the host's window system: views,
// windows, the application's window lists, one animation-free transaction and
// deferred calls on the main thread. On macOS the implementation wraps AppKit;
// elsewhere the tests drive an in-memory one.

namespace beatwire::hostwindow
{

class HostWindow;

class HostView
{
  public:
    virtual ~HostView() = default;

    virtual HostView* superview() const = 0;
    virtual std::vector<HostView*> subviews() const = 0;
    virtual HostWindow* window() const = 0;

    // Frame in the superview's coordinates, bounds in the view's own.
    virtual Rect frame() const = 0;
    virtual void setFrame(Rect frame) = 0;
    virtual Rect bounds() const = 0;

    // 0 means the view is not resized along with its superview.
    virtual void setAutoresizingMask(unsigned mask) = 0;

    // True only for instances of the wrapper's own Audio Unit view class.
    virtual bool isAudioUnitView() const = 0;

    virtual Rect convertRectToView(Rect rect, const HostView* target) const = 0;
    // A view counts as its own descendant.
    virtual bool isDescendantOf(const HostView* ancestor) const = 0;

    virtual void setNeedsDisplay() = 0;
};

class HostWindow
{
  public:
    virtual ~HostWindow() = default;

    virtual HostView* contentView() const = 0;
    virtual std::vector<HostWindow*> childWindows() const = 0;
    virtual bool isMainWindow() const = 0;
    // The visible frame of the window's own screen; none when it has no screen.
    virtual std::optional<Rect> screenVisibleFrame() const = 0;

    virtual Rect frame() const = 0;
    virtual void setFrame(Rect frame, bool display, bool animate) = 0;
    virtual Rect contentRectForFrameRect(Rect frame) const = 0;
    virtual Rect frameRectForContentRect(Rect content) const = 0;
    virtual void setContentSize(Size size) = 0;

    // Hosts may hand us windows that lack these setters.
    virtual bool respondsToSetContentMinSize() const = 0;
    virtual bool respondsToSetContentMaxSize() const = 0;
    virtual void setContentMinSize(Size size) = 0;
    virtual void setContentMaxSize(Size size) = 0;

    virtual void setAcceptsMouseMovedEvents(bool accepts) = 0;
    virtual void makeFirstResponder(HostView* view) = 0;
};

class HostWindowSystem
{
  public:
    virtual ~HostWindowSystem() = default;

    virtual std::vector<HostWindow*> applicationWindows() const = 0;
    // Front to back.
    virtual std::vector<HostWindow*> orderedApplicationWindows() const = 0;
    virtual std::optional<Rect> mainScreenVisibleFrame() const = 0;

    // Groups view and window changes into one redraw without implicit animation.
    virtual void beginTransactionWithoutActions() = 0;
    virtual void commitTransaction() = 0;

    // Runs the call on the main (message) thread once the delay has passed.
    virtual void callAfterDelay(int milliseconds, std::function<void()> call) = 0;
};

// Windows in insertion order, each at most once.
class OrderedWindowSet
{
  public:
    bool contains(const HostWindow* window) const;
    void add(HostWindow* window);
    const std::vector<HostWindow*>& windows() const { return items; }

  private:
    std::vector<HostWindow*> items;
};

} // namespace beatwire::hostwindow
