/*
 * Implements in-memory host views, windows and a window system for tests. Views form a tree
 * through raw parent and child pointers, and rects convert between views by adding up offsets
 * along that tree. A view finds its window through the root view's hostingWindow, which
 * setContentView sets. After each frame or content-size change, a window resizes its content view
 * to its content rect. Delayed calls wait in a queue until the test calls runDeferredCalls. Each
 * mutating call raises a counter that tests read back.
 */
#include "MemoryHostWindows.h"

#include <algorithm>

namespace beatwire::hostwindow::testing
{

MemoryView::MemoryView(Rect frameInSuperview, bool audioUnitView)
    : frameRect(frameInSuperview), audioUnit(audioUnitView)
{
}

// The child is kept by pointer, so the caller keeps ownership and the child must outlive this
// view. The child is not removed from any earlier parent, and adding it twice lists it twice.
void MemoryView::addSubview(MemoryView& child)
{
    child.parent = this;
    children.push_back(&child);
}

std::vector<HostView*> MemoryView::subviews() const
{
    // Only the answer is emptied: the child and parent links stay, so window() and
    // convertRectToView still walk through hidden children.
    if (hidesSubviews)
        return {};
    return {children.begin(), children.end()};
}

HostWindow* MemoryView::window() const
{
    // Only the root's hostingWindow is read, so a nested view's own hostingWindow has no effect
    // here.
    const MemoryView* root = this;
    while (root->parent != nullptr)
        root = root->parent;
    return root->hostingWindow;
}

void MemoryView::setFrame(Rect frame)
{
    frameRect = frame;
    ++frameChanges;
}

void MemoryView::setAutoresizingMask(unsigned mask)
{
    autoresizingMask = mask;
    ++maskChanges;
}

// Each level adds its frame origin minus its bounds origin. Example: a child at frame x 10 sits in
// a parent at frame x 100 with bounds origin x 20; a rect at x 0 becomes 0 + 10 = 10, then 10 +
// 100 − 20 = 90. Sizes pass through unchanged, and y is not flipped.
Rect MemoryView::toRoot(Rect rect) const
{
    for (const MemoryView* view = this; view != nullptr; view = view->parent)
    {
        rect.x += view->frameRect.x - view->boundsOrigin.x;
        rect.y += view->frameRect.y - view->boundsOrigin.y;
    }
    return rect;
}

Rect MemoryView::convertRectToView(Rect rect, const HostView* target) const
{
    const Rect inRoot = toRoot(rect);
    if (target == nullptr)
        return inRoot;
    // The target is treated as a MemoryView; converting an empty rect gives its origin in root
    // space, which is then subtracted.
    const Rect targetOrigin = static_cast<const MemoryView*>(target)->toRoot({});
    return {inRoot.x - targetOrigin.x, inRoot.y - targetOrigin.y, inRoot.width, inRoot.height};
}

// The walk starts at this view itself, so a view counts as a descendant of itself.
bool MemoryView::isDescendantOf(const HostView* ancestor) const
{
    for (const MemoryView* view = this; view != nullptr; view = view->parent)
        if (view == ancestor)
            return true;
    return false;
}

MemoryWindow::MemoryWindow(Rect frame, double titleBarHeight) : frameRect(frame), titleBar(titleBarHeight) {}

// The view is sized to the content rect at once. A previous content view keeps its hostingWindow.
void MemoryWindow::setContentView(MemoryView& view)
{
    content = &view;
    view.hostingWindow = this;
    fitContentView();
}

std::vector<HostWindow*> MemoryWindow::childWindows() const
{
    return {children.begin(), children.end()};
}

// The display and animate flags are only recorded, so tests can check what the caller asked for.
void MemoryWindow::setFrame(Rect frame, bool display, bool animate)
{
    frameRect = frame;
    lastFrameDisplayed = display;
    lastFrameAnimated = animate;
    ++frameChanges;
    fitContentView();
}

// The title bar is taken off the top and the origin stays put. Example: a frame 300 high with a 28
// title bar gives content 272 high.
Rect MemoryWindow::contentRectForFrameRect(Rect frame) const
{
    return {frame.x, frame.y, frame.width, frame.height - titleBar};
}

Rect MemoryWindow::frameRectForContentRect(Rect contentRect) const
{
    return {contentRect.x, contentRect.y, contentRect.width, contentRect.height + titleBar};
}

// Example: old content at y 0, 272 high, has its top at 272; asking for height 200 puts content at
// y 72 and makes the frame 228 high.
void MemoryWindow::setContentSize(Size size)
{
    // The window keeps its top left corner where it is.
    const Rect old = contentRectForFrameRect(frameRect);
    const double top = old.y + old.height;
    frameRect = frameRectForContentRect({old.x, top - size.height, size.width, size.height});
    ++contentSizeChanges;
    fitContentView();
}

void MemoryWindow::setContentMinSize(Size size)
{
    contentMinSize = size;
    ++limitChanges;
}

void MemoryWindow::setContentMaxSize(Size size)
{
    contentMaxSize = size;
    ++limitChanges;
}

// hostSetsFrame leaves the view's frameChanges alone, so only the code under test's own setFrame
// calls are counted.
void MemoryWindow::fitContentView()
{
    if (content != nullptr)
        content->hostSetsFrame({0.0, 0.0, contentSize().width, contentSize().height});
}

void MemoryWindowSystem::beginTransactionWithoutActions()
{
    ++openTransactions;
}

// Nothing checks pairing; openTransactions is back at zero only when every begin has had its
// commit.
void MemoryWindowSystem::commitTransaction()
{
    --openTransactions;
    ++committedTransactions;
}

void MemoryWindowSystem::callAfterDelay(int milliseconds, std::function<void()> call)
{
    deferred.push_back({milliseconds, std::move(call)});
}

// The queue is moved out first, so calls scheduled while these run go to the new queue and wait
// for the next run. stable_sort keeps equal delays in the order they were scheduled.
void MemoryWindowSystem::runDeferredCalls()
{
    auto due = std::move(deferred);
    deferred.clear();
    std::stable_sort(due.begin(), due.end(), [](const Deferred& a, const Deferred& b) { return a.delay < b.delay; });
    for (auto& entry : due)
        entry.call();
}

// Delays come back in scheduling order, not sorted.
std::vector<int> MemoryWindowSystem::pendingDelays() const
{
    std::vector<int> delays;
    for (const auto& entry : deferred)
        delays.push_back(entry.delay);
    return delays;
}

} // namespace beatwire::hostwindow::testing
