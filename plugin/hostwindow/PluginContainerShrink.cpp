/*
 * Fits the host's view hierarchy and plug-in window around the editor in two identical passes.
 * Each pass first gives the nearest Audio Unit view the host size. It then walks up to 64
 * superviews of the plug-in view, cutting each container back to the far edge of its subviews.
 * Last, it sets the content size of every candidate window whose content view holds the plug-in
 * view. Candidates are the plug-in view's window and its child windows depth first, then the
 * application's windows in both listings, each added once, and each is fitted to the larger of the
 * host size and the measured view's extent.
 */
#include "PluginContainerShrink.h"

#include <algorithm>

namespace beatwire::hostwindow
{

namespace
{
// Cap on the upward walk: containers above this depth are left untouched.
constexpr int kMaxContainerLevels = 64;
// A container is narrowed only when it exceeds its subviews' far edge by more than this; it is
// never widened.
constexpr double kShrinkTolerance = 0.5;
// Far edges, host sizes and target sizes below one point end the step instead of shrinking
// anything to nothing.
constexpr double kMinExtent = 1.0;
// A main window this close to filling its screen is the host's own window,
// not a plug-in window: leave it alone.
constexpr double kMainWindowSkipRatio = 0.88;
// Limits set just before resizing, so earlier pinned limits cannot clamp the new content size;
// they remain in place when the lock flag is off.
constexpr Size kRelaxedContentMin{32.0, 32.0};
constexpr Size kRelaxedContentMax{100000.0, 100000.0};

void shrinkContainersAbove(HostView* pluginView)
{
    HostView* current = pluginView;

    for (int level = 0; level < kMaxContainerLevels; ++level)
    {
        HostView* container = current->superview();
        if (container == nullptr)
            return;

        current = container;
        // A container that reports no subviews still uses up a level, and its frame and mask are
        // left as they are.
        const auto subviews = container->subviews();
        if (subviews.empty())
            continue;

        // Subview frames are in the container's coordinates, so the union's far edge is the size
        // the container needs from its own origin. For example, a 400x300 container holding a
        // 280x242 view at the origin becomes 280x242 at the same x and y. With a single subview
        // its frame is used as is, even when empty.
        Rect united = subviews.front()->frame();
        for (size_t i = 1; i < subviews.size(); ++i)
            united = unionRect(united, subviews[i]->frame());

        const double farX = united.x + united.width;
        const double farY = united.y + united.height;
        // A container would shrink to nothing: stop before touching the host's views.
        if (farX < kMinExtent || farY < kMinExtent)
            return;

        Rect frame = container->frame();
        bool changed = false;
        if (frame.width - farX > kShrinkTolerance)
        {
            frame.width = farX;
            changed = true;
        }
        if (frame.height - farY > kShrinkTolerance)
        {
            frame.height = farY;
            changed = true;
        }
        if (changed)
            container->setFrame(frame);
        // Cleared on every container reached with a far edge of at least one point, changed or
        // not, so the host's autoresizing does not regrow it.
        container->setAutoresizingMask(0);
    }
}

bool isNearlyFullScreenMainWindow(const HostWindowSystem& system, const HostWindow& window)
{
    if (!window.isMainWindow())
        return false;

    // Falls back to the main screen, then to the zero rectangle; against the zero rectangle any
    // main window with area counts as full screen and is skipped. Both comparisons are strict, so
    // a window exactly at 88% is fitted.
    const Rect visible = window.screenVisibleFrame().value_or(system.mainScreenVisibleFrame().value_or(Rect{}));
    const Rect frame = window.frame();
    return frame.width > kMainWindowSkipRatio * visible.width && frame.height > kMainWindowSkipRatio * visible.height;
}

OrderedWindowSet candidateWindows(const HostWindowSystem& system, HostView* pluginView)
{
    OrderedWindowSet candidates;
    // The plug-in view's own window and its children come first, so they are fitted before the
    // other application windows.
    if (HostWindow* own = pluginView->window())
        juceAUCollectWindowsRecursive(own, &candidates);
    for (HostWindow* window : system.applicationWindows())
        if (window != nullptr && !candidates.contains(window))
            candidates.add(window);
    for (HostWindow* window : system.orderedApplicationWindows())
        if (window != nullptr && !candidates.contains(window))
            candidates.add(window);
    return candidates;
}

void fitWindow(const HostWindowSystem& system, HostWindow& window, HostView* pluginView, HostView* auView,
               Size hostSize, bool lockToHostSize)
{
    if (isNearlyFullScreenMainWindow(system, window))
        return;

    HostView* content = window.contentView();
    if (content == nullptr || !pluginView->isDescendantOf(content))
        return;

    // The Audio Unit view, when there is one, is measured instead of the plug-in view inside it.
    HostView* measured = auView != nullptr ? auView : pluginView;
    const Rect extent = measured->convertRectToView(measured->bounds(), content);
    const Size target{std::max(extent.width, hostSize.width), std::max(extent.height, hostSize.height)};
    if (target.width < kMinExtent || target.height < kMinExtent)
        return;

    // Relaxing the limits first lets setContentSize shrink a window that an earlier pass pinned at
    // a larger size.
    if (window.respondsToSetContentMinSize())
        window.setContentMinSize(kRelaxedContentMin);
    if (window.respondsToSetContentMaxSize())
        window.setContentMaxSize(kRelaxedContentMax);

    window.setContentSize(target);

    if (lockToHostSize)
    {
        if (window.respondsToSetContentMinSize())
            window.setContentMinSize(target);
        if (window.respondsToSetContentMaxSize())
            window.setContentMaxSize(target);
    }

    // Re-derives the frame from the resized content rect and sets it again, displayed and without
    // animation.
    const Rect contentRect = window.contentRectForFrameRect(window.frame()).withSize(target);
    window.setFrame(window.frameRectForContentRect(contentRect), true, false);
}

void shrinkPass(HostWindowSystem& system, HostView* pluginView, Size hostSize, bool lockToHostSize)
{
    // Runs before the null check; with a null plug-in view the upward search finds nothing, so no
    // view is changed.
    HostView* auView = fitAudioUnitView(pluginView, hostSize);
    if (pluginView == nullptr)
        return;

    // Containers are shrunk even when the host size is below one point; only the window fitting
    // below is skipped then.
    shrinkContainersAbove(pluginView);

    if (hostSize.width < kMinExtent || hostSize.height < kMinExtent)
        return;

    const OrderedWindowSet candidates = candidateWindows(system, pluginView);
    for (HostWindow* window : candidates.windows())
        fitWindow(system, *window, pluginView, auView, hostSize, lockToHostSize);
}
} // namespace

bool OrderedWindowSet::contains(const HostWindow* window) const
{
    // Linear search by pointer identity.
    return std::find(items.begin(), items.end(), window) != items.end();
}

void OrderedWindowSet::add(HostWindow* window)
{
    if (!contains(window))
        items.push_back(window);
}

HostView* findAudioUnitView(HostView* view)
{
    for (; view != nullptr; view = view->superview())
        if (view->isAudioUnitView())
            return view;
    return nullptr;
}

HostView* fitAudioUnitView(HostView* pluginView, Size hostSize)
{
    HostView* auView = findAudioUnitView(pluginView);
    if (auView != nullptr)
    {
        // Keeps the view's origin; only its size becomes the host size.
        auView->setFrame(auView->frame().withSize(hostSize));
        auView->setAutoresizingMask(0);
    }
    return auView;
}

void juceAUCollectWindowsRecursive(HostWindow* window, OrderedWindowSet* windows)
{
    // The membership check ends cycles in the child-window graph as well as repeat visits.
    if (window == nullptr || windows == nullptr || windows->contains(window))
        return;

    windows->add(window);
    for (HostWindow* child : window->childWindows())
        juceAUCollectWindowsRecursive(child, windows);
}

void juceAUApplyPluginContainerShrink(HostWindowSystem& system, HostView* pluginView, Size hostSize,
                                      bool lockToHostSize)
{
    // The second pass settles containers whose frames the first pass's window
    // changes moved again.
    shrinkPass(system, pluginView, hostSize, lockToHostSize);
    shrinkPass(system, pluginView, hostSize, lockToHostSize);
}

} // namespace beatwire::hostwindow
