/*
 * Declares the test fakes behind the HostView, HostWindow and HostWindowSystem interfaces of
 * HostWindowLayer.h. A test builds a view tree with addSubview, attaches it with setContentView,
 * and then reads the public counters and fields. Public fields such as mainWindow, screen,
 * hasMinSizeSetter and hidesSubviews are settings the test writes directly to shape the host. All
 * links are raw pointers, so the test owns every object and must keep it alive while anything
 * refers to it.
 */
#pragma once

#include "HostWindowLayer.h"

#include <functional>
#include <optional>
#include <vector>

// An in-memory window system: views with frames in their superview's
// coordinates, windows whose title bar sits above the content, and deferred
// calls that the test runs itself. It counts every change so that tests can
// tell what was touched.

namespace beatwire::hostwindow::testing
{

class MemoryWindow;

// Default for autoresizingMask; setAutoresizingMask replaces it and counts the change.
constexpr unsigned kSizableMask = 2u | 16u;

class MemoryView final : public HostView
{
  public:
    explicit MemoryView(Rect frameInSuperview, bool audioUnitView = false);

    void addSubview(MemoryView& child);

    HostView* superview() const override { return parent; }
    std::vector<HostView*> subviews() const override;
    HostWindow* window() const override;
    Rect frame() const override { return frameRect; }
    void setFrame(Rect frame) override;
    // The origin comes from boundsOrigin and the size from the frame, so the bounds are always as
    // large as the frame.
    Rect bounds() const override { return {boundsOrigin.x, boundsOrigin.y, frameRect.width, frameRect.height}; }
    void setAutoresizingMask(unsigned mask) override;
    bool isAudioUnitView() const override { return audioUnit; }
    Rect convertRectToView(Rect rect, const HostView* target) const override;
    bool isDescendantOf(const HostView* ancestor) const override;
    // Nothing is drawn; the call is only counted.
    void setNeedsDisplay() override { ++needsDisplayCount; }

    // Sets the frame as the host would, without counting it as our change.
    void hostSetsFrame(Rect frame) { frameRect = frame; }

    // Offset of the view's own coordinates, subtracted at this level when rects are converted
    // toward the root.
    struct
    {
        double x = 0.0, y = 0.0;
    } boundsOrigin;
    unsigned autoresizingMask = kSizableMask;
    // Some host views report no subviews although they hold ours.
    bool hidesSubviews = false;
    int frameChanges = 0;
    int maskChanges = 0;
    int needsDisplayCount = 0;
    // Set by setContentView; window() reads it only from the root of the tree.
    MemoryWindow* hostingWindow = nullptr;

  private:
    Rect toRoot(Rect rect) const;

    Rect frameRect;
    bool audioUnit;
    // Set only by addSubview; stays null for a root view.
    MemoryView* parent = nullptr;
    std::vector<MemoryView*> children;
};

class MemoryWindow final : public HostWindow
{
  public:
    // The title bar height is subtracted from the frame height to get the content height.
    MemoryWindow(Rect frame, double titleBarHeight = 28.0);

    void setContentView(MemoryView& view);
    // No back link is set on the child window.
    void addChildWindow(MemoryWindow& child) { children.push_back(&child); }

    HostView* contentView() const override { return content; }
    std::vector<HostWindow*> childWindows() const override;
    bool isMainWindow() const override { return mainWindow; }
    // Empty by default, which stands for a window without a known screen.
    std::optional<Rect> screenVisibleFrame() const override { return screen; }
    Rect frame() const override { return frameRect; }
    void setFrame(Rect frame, bool display, bool animate) override;
    Rect contentRectForFrameRect(Rect frame) const override;
    Rect frameRectForContentRect(Rect content) const override;
    void setContentSize(Size size) override;
    // Tests clear these to act as a window without the setters; the setters themselves still
    // record their value if called.
    bool respondsToSetContentMinSize() const override { return hasMinSizeSetter; }
    bool respondsToSetContentMaxSize() const override { return hasMaxSizeSetter; }
    void setContentMinSize(Size size) override;
    void setContentMaxSize(Size size) override;
    void setAcceptsMouseMovedEvents(bool accepts) override { acceptsMouseMoved = accepts; }
    void makeFirstResponder(HostView* view) override { firstResponder = view; }

    Size contentSize() const { return contentRectForFrameRect(frameRect).size(); }
    // Sums frame, content-size and limit changes only; mouse-moved and first-responder settings
    // are not counted.
    int changes() const { return frameChanges + contentSizeChanges + limitChanges; }

    bool mainWindow = false;
    std::optional<Rect> screen;
    bool hasMinSizeSetter = true;
    bool hasMaxSizeSetter = true;
    std::optional<Size> contentMinSize;
    std::optional<Size> contentMaxSize;
    bool acceptsMouseMoved = false;
    HostView* firstResponder = nullptr;
    int frameChanges = 0;
    int contentSizeChanges = 0;
    int limitChanges = 0;
    bool lastFrameDisplayed = false;
    // Starts true so a test can see setFrame pass false.
    bool lastFrameAnimated = true;

  private:
    void fitContentView();

    Rect frameRect;
    double titleBar;
    MemoryView* content = nullptr;
    std::vector<MemoryWindow*> children;
};

class MemoryWindowSystem final : public HostWindowSystem
{
  public:
    // The two window lists are separate fields that tests fill independently.
    std::vector<HostWindow*> applicationWindows() const override { return windows; }
    std::vector<HostWindow*> orderedApplicationWindows() const override { return orderedWindows; }
    std::optional<Rect> mainScreenVisibleFrame() const override { return mainScreen; }
    void beginTransactionWithoutActions() override;
    void commitTransaction() override;
    void callAfterDelay(int milliseconds, std::function<void()> call) override;

    // Runs every pending deferred call in order of delay, as time would.
    void runDeferredCalls();
    std::vector<int> pendingDelays() const;

    std::vector<HostWindow*> windows;
    std::vector<HostWindow*> orderedWindows;
    std::optional<Rect> mainScreen;
    // Raised by begin and lowered by commit.
    int openTransactions = 0;
    int committedTransactions = 0;

  private:
    struct Deferred
    {
        // Used only to order runDeferredCalls; no clock passes.
        int delay;
        std::function<void()> call;
    };
    std::vector<Deferred> deferred;
};

} // namespace beatwire::hostwindow::testing
