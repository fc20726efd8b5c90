/*
 * Unit tests for the container and window fitting, run against in-memory views and windows. A
 * fixture builds a typical plug-in window with a 400x300 container around a 280x242 editor. Each
 * test applies the two-pass shrink and checks frames, autoresizing masks, content sizes and size
 * limits. Parameterised suites fix the half-point shrink tolerance and the nearly full screen main
 * window rule. Further tests cover the 64-level cap, empty and missing input, and the order of
 * window collection.
 */
#include "MemoryHostWindows.h"
#include "PluginContainerShrink.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace beatwire::hostwindow
{
namespace
{
using testing::MemoryView;
using testing::MemoryWindow;
using testing::MemoryWindowSystem;

// The editor's size in points; the fixture's plug-in view already has it.
constexpr Size kHostSize{280.0, 242.0};

// A plug-in window as a typical third-party host builds it: a content view,
// the host's container, the Audio Unit view and the plug-in view inside it.
struct PluginWindow
{
    MemoryWindowSystem system;
    // Larger than the 400x300 container, so a fitted window visibly changes size.
    MemoryWindow window{{100.0, 100.0, 600.0, 528.0}};
    MemoryView content{{}};
    MemoryView container{{10.0, 10.0, 400.0, 300.0}};
    // The second argument marks this view as the wrapper's Audio Unit view.
    MemoryView auView{{0.0, 0.0, 400.0, 300.0}, true};
    MemoryView pluginView{{0.0, 0.0, 280.0, 242.0}};

    PluginWindow()
    {
        window.setContentView(content);
        content.addSubview(container);
        container.addSubview(auView);
        auView.addSubview(pluginView);
        system.windows = {&window};
        system.orderedWindows = {&window};
        // A main screen far larger than the window, so the nearly full screen rule never applies
        // to this fixture.
        system.mainScreen = Rect{0.0, 0.0, 1440.0, 875.0};
    }

    void shrink(Size hostSize = kHostSize, bool lock = true)
    {
        juceAUApplyPluginContainerShrink(system, &pluginView, hostSize, lock);
    }
};

TEST(ContainerShrink, FitsContainersAndPinsTheWindowToTheHostSize)
{
    PluginWindow host;
    const Rect contentBefore = host.window.contentRectForFrameRect(host.window.frame());

    // The Audio Unit view becomes 280x242 at its origin, and the container's far edge follows it
    // to 280x242 at (10,10). The window's content is pinned with min and max equal to the host
    // size.
    host.shrink();

    EXPECT_EQ(host.auView.frame(), (Rect{0.0, 0.0, 280.0, 242.0}));
    EXPECT_EQ(host.auView.autoresizingMask, 0u);
    EXPECT_EQ(host.container.frame(), (Rect{10.0, 10.0, 280.0, 242.0}));
    EXPECT_EQ(host.container.autoresizingMask, 0u);

    EXPECT_EQ(host.window.contentSize(), kHostSize);
    EXPECT_EQ(host.window.contentMinSize, kHostSize);
    EXPECT_EQ(host.window.contentMaxSize, kHostSize);
    EXPECT_TRUE(host.window.lastFrameDisplayed);
    EXPECT_FALSE(host.window.lastFrameAnimated);
    // The window grows or shrinks below its title bar: its top left stays put.
    const Rect contentAfter = host.window.contentRectForFrameRect(host.window.frame());
    EXPECT_EQ(contentAfter.x, contentBefore.x);
    EXPECT_EQ(contentAfter.y + contentAfter.height, contentBefore.y + contentBefore.height);
}

TEST(ContainerShrink, WithoutTheLockTheWindowStaysResizable)
{
    PluginWindow host;
    // Without the lock the relaxed limits set before resizing stay on the window.
    host.shrink(kHostSize, false);

    EXPECT_EQ(host.window.contentSize(), kHostSize);
    EXPECT_EQ(host.window.contentMinSize, (Size{32.0, 32.0}));
    EXPECT_EQ(host.window.contentMaxSize, (Size{100000.0, 100000.0}));
}

TEST(ContainerShrink, AWindowWithoutLimitSettersStillGetsItsContentSize)
{
    PluginWindow host;
    // A window lacking the setters never receives limits, yet its content size is still set.
    host.window.hasMinSizeSetter = false;
    host.window.hasMaxSizeSetter = false;
    host.shrink();

    EXPECT_EQ(host.window.contentSize(), kHostSize);
    EXPECT_FALSE(host.window.contentMinSize.has_value());
    EXPECT_FALSE(host.window.contentMaxSize.has_value());
}

struct ToleranceCase
{
    double containerWidth;
    double subviewReach;
    double widthAfter;
};

// Names the case in gtest's failure output.
void PrintTo(const ToleranceCase& c, std::ostream* out)
{
    *out << c.containerWidth << " wide, subviews reach " << c.subviewReach;
}

class ShrinkTolerance : public ::testing::TestWithParam<ToleranceCase>
{
};

TEST_P(ShrinkTolerance, NarrowsOnlyBeyondHalfAPointAndNeverWidens)
{
    // No window and no Audio Unit view here: only the container walk runs, with the plug-in view
    // as the container's only subview.
    const auto [containerWidth, subviewReach, widthAfter] = GetParam();
    MemoryWindowSystem system;
    MemoryView container{{5.0, 5.0, containerWidth, 242.0}};
    MemoryView pluginView{{0.0, 0.0, subviewReach, 242.0}};
    container.addSubview(pluginView);

    juceAUApplyPluginContainerShrink(system, &pluginView, kHostSize, true);

    EXPECT_DOUBLE_EQ(container.frame().width, widthAfter);
    EXPECT_EQ(container.frame().x, 5.0);
    EXPECT_EQ(container.frame().height, 242.0);
    EXPECT_EQ(container.autoresizingMask, 0u);
}

INSTANTIATE_TEST_SUITE_P(Widths, ShrinkTolerance,
                         ::testing::Values(ToleranceCase{280.7, 280.3, 280.7}, ToleranceCase{280.8, 280.3, 280.8},
                                           ToleranceCase{281.0, 280.3, 280.3}, ToleranceCase{400.0, 280.0, 280.0},
                                           ToleranceCase{200.0, 280.0, 200.0}),
                         [](const ::testing::TestParamInfo<ToleranceCase>& caseInfo) {
                             return "Case" + std::to_string(caseInfo.index);
                         });

TEST(ContainerShrink, EmptySubviewFramesAddNothingToTheUnion)
{
    MemoryWindowSystem system;
    MemoryView container{{0.0, 0.0, 500.0, 500.0}};
    MemoryView pluginView{{0.0, 0.0, 280.0, 242.0}};
    // Lies beyond the plug-in view; if it were counted, the container would keep a far edge of 450
    // points.
    MemoryView emptyFarAway{{450.0, 450.0, 0.0, 0.0}};
    container.addSubview(pluginView);
    container.addSubview(emptyFarAway);

    juceAUApplyPluginContainerShrink(system, &pluginView, kHostSize, true);

    EXPECT_EQ(container.frame(), (Rect{0.0, 0.0, 280.0, 242.0}));
}

TEST(ContainerShrink, AContainerThatWouldShrinkToNothingEndsTheWalk)
{
    MemoryWindowSystem system;
    MemoryView outer{{0.0, 0.0, 900.0, 900.0}};
    MemoryView container{{0.0, 0.0, 500.0, 500.0}};
    // Half a point wide, so the container's far edge is under one point and the walk stops before
    // changing it or reaching outer.
    MemoryView pluginView{{0.0, 0.0, 0.5, 242.0}};
    outer.addSubview(container);
    container.addSubview(pluginView);

    juceAUApplyPluginContainerShrink(system, &pluginView, kHostSize, true);

    EXPECT_EQ(container.frame().width, 500.0);
    EXPECT_EQ(container.maskChanges, 0);
    EXPECT_EQ(outer.maskChanges, 0);
}

TEST(ContainerShrink, WalksNoMoreThanSixtyFourContainers)
{
    MemoryWindowSystem system;
    // A deque keeps references to its elements valid while emplace_back grows it, which the
    // subview links rely on.
    std::deque<MemoryView> chain;
    for (int i = 0; i < 70; ++i)
        chain.emplace_back(Rect{0.0, 0.0, 1000.0, 1000.0});
    // Each view holds the previous one, so chain[0] is at the bottom and chain[69] at the top.
    for (size_t i = 1; i < chain.size(); ++i)
        chain[i].addSubview(chain[i - 1]);
    MemoryView& pluginView = chain[0];
    pluginView.hostSetsFrame({0.0, 0.0, 280.0, 242.0});

    juceAUApplyPluginContainerShrink(system, &pluginView, kHostSize, true);

    // Levels 1 to 64 follow the 280-point width upward; levels 65 and above lie past the cap in
    // both passes.
    for (size_t level = 1; level <= 64; ++level)
    {
        EXPECT_EQ(chain[level].autoresizingMask, 0u) << "level " << level;
        EXPECT_EQ(chain[level].frame().width, 280.0) << "level " << level;
    }
    for (size_t level = 65; level < chain.size(); ++level)
    {
        EXPECT_EQ(chain[level].maskChanges, 0) << "level " << level;
        EXPECT_EQ(chain[level].frame().width, 1000.0) << "level " << level;
    }
}

TEST(ContainerShrink, ContainersWithoutSubviewsCountAsLevels)
{
    // A view that reports no subviews (a host's opaque wrapper) still uses up
    // one of the 64 levels and is not changed.
    MemoryWindowSystem system;
    MemoryView pluginView{{0.0, 0.0, 280.0, 242.0}};
    MemoryView opaque{{0.0, 0.0, 600.0, 600.0}};
    opaque.hidesSubviews = true;
    MemoryView above{{0.0, 0.0, 900.0, 900.0}};
    opaque.addSubview(pluginView);
    above.addSubview(opaque);

    juceAUApplyPluginContainerShrink(system, &pluginView, kHostSize, true);

    EXPECT_EQ(opaque.maskChanges, 0);
    EXPECT_EQ(opaque.frame().width, 600.0);
    // The walk goes on past the opaque view, so the view above shrinks to the opaque view's
    // 600x600 frame.
    EXPECT_EQ(above.frame(), (Rect{0.0, 0.0, 600.0, 600.0}));
}

struct MainWindowCase
{
    const char* name;
    bool main;
    std::optional<Rect> ownScreen;
    std::optional<Rect> mainScreen;
    Size windowSize;
    bool resized;
};

// Names the case in gtest's failure output.
void PrintTo(const MainWindowCase& c, std::ostream* out)
{
    *out << c.name;
}

class MainWindowRule : public ::testing::TestWithParam<MainWindowCase>
{
};

TEST_P(MainWindowRule, LeavesANearlyFullScreenMainWindowAlone)
{
    const MainWindowCase& c = GetParam();
    PluginWindow host;
    host.window.mainWindow = c.main;
    host.window.screen = c.ownScreen;
    host.system.mainScreen = c.mainScreen;
    host.window.setFrame({0.0, 0.0, c.windowSize.width, c.windowSize.height}, true, false);
    // Resets the counter so the setup frame is not counted as a change made by the shrink.
    host.window.frameChanges = 0;

    host.shrink();

    EXPECT_EQ(host.window.changes() > 0, c.resized) << c.name;
    EXPECT_EQ(host.window.contentSize() == kHostSize, c.resized) << c.name;
}

const Rect kScreen{0.0, 0.0, 1000.0, 800.0};

// With a 1000x800 screen the limits are 880 and 704, and only a window over both is skipped. A
// window exactly at 880x704 is not over them, and one that is not main is always fitted. A 900x700
// window with no screen of its own is fitted against the main screen. With no screen at all, the
// zero rectangle makes any main window count as full screen.
INSTANTIATE_TEST_SUITE_P(
    Windows, MainWindowRule,
    ::testing::Values(
        MainWindowCase{"main, over 88% both ways", true, kScreen, std::nullopt, {881.0, 705.0}, false},
        MainWindowCase{"main, over 88% in width only", true, kScreen, std::nullopt, {900.0, 700.0}, true},
        MainWindowCase{"main, over 88% in height only", true, kScreen, std::nullopt, {800.0, 790.0}, true},
        MainWindowCase{"main, exactly 88% both ways", true, kScreen, std::nullopt, {880.0, 704.0}, true},
        MainWindowCase{"not main, full screen", false, kScreen, std::nullopt, {1000.0, 800.0}, true},
        MainWindowCase{"main, no own screen: main screen decides", true, std::nullopt, kScreen, {900.0, 700.0}, true},
        MainWindowCase{"main, no screen at all", true, std::nullopt, std::nullopt, {400.0, 300.0}, false}),
    [](const ::testing::TestParamInfo<MainWindowCase>& caseInfo) { return "Case" + std::to_string(caseInfo.index); });

TEST(ContainerShrink, KeepsTheViewsLargerExtentInTheWindow)
{
    // No Audio Unit view: the plug-in view itself is measured, and it is wider
    // than the host size.
    MemoryWindowSystem system;
    MemoryWindow window{{0.0, 0.0, 700.0, 600.0}};
    MemoryView content{{}};
    MemoryView pluginView{{0.0, 0.0, 300.0, 200.0}};
    window.setContentView(content);
    content.addSubview(pluginView);
    system.windows = {&window};

    juceAUApplyPluginContainerShrink(system, &pluginView, kHostSize, true);

    // Per axis maximum: 300 from the wider plug-in view, 242 from the host size.
    EXPECT_EQ(window.contentSize(), (Size{300.0, 242.0}));
    EXPECT_EQ(window.contentMinSize, (Size{300.0, 242.0}));
}

TEST(ContainerShrink, OnlyWindowsHoldingThePluginViewAreFitted)
{
    PluginWindow host;
    // The mixer's content view does not hold the plug-in view. The palette is a child window of
    // the plug-in window and is collected early, but it holds no plug-in view either.
    MemoryWindow mixer{{0.0, 0.0, 1200.0, 700.0}};
    MemoryView mixerContent{{}};
    mixer.setContentView(mixerContent);
    MemoryWindow palette{{0.0, 0.0, 200.0, 400.0}};
    host.window.addChildWindow(palette);
    host.system.windows = {&mixer, &host.window};
    host.system.orderedWindows = {&palette, &mixer};

    host.shrink();

    EXPECT_EQ(mixer.changes(), 0);
    EXPECT_EQ(palette.changes(), 0);
    EXPECT_EQ(host.window.contentSize(), kHostSize);
}

TEST(ContainerShrink, AHostSizeBelowOnePointTouchesNoContainerOrWindow)
{
    PluginWindow host;
    // The Audio Unit view still takes the zero width, and its empty frame then ends the container
    // walk. The size check skips the windows.
    host.shrink({0.0, 242.0});

    EXPECT_EQ(host.auView.frame(), (Rect{0.0, 0.0, 0.0, 242.0}));
    EXPECT_EQ(host.container.maskChanges, 0);
    EXPECT_EQ(host.container.frame().width, 400.0);
    EXPECT_EQ(host.window.changes(), 0);
}

TEST(ContainerShrink, NoPluginViewChangesNothing)
{
    PluginWindow host;
    // With no plug-in view no Audio Unit view is found, so even that view keeps its frame.
    juceAUApplyPluginContainerShrink(host.system, nullptr, kHostSize, true);

    EXPECT_EQ(host.window.changes(), 0);
    EXPECT_EQ(host.auView.frameChanges, 0);
}

TEST(CollectWindows, ListsEachWindowOnceBeforeItsChildren)
{
    // b is reached both from a and from d, and c links back to a, giving a duplicate and a cycle.
    MemoryWindow a{{}}, b{{}}, c{{}}, d{{}};
    a.addChildWindow(b);
    a.addChildWindow(d);
    b.addChildWindow(c);
    d.addChildWindow(b);
    c.addChildWindow(a);

    OrderedWindowSet windows;
    juceAUCollectWindowsRecursive(&a, &windows);

    // Depth first: a, then b and its child c, then d; the repeat visits add nothing.
    EXPECT_EQ(windows.windows(), (std::vector<HostWindow*>{&a, &b, &c, &d}));

    juceAUCollectWindowsRecursive(nullptr, &windows);
    juceAUCollectWindowsRecursive(&a, nullptr);
    EXPECT_EQ(windows.windows().size(), 4u);
}

TEST(FindAudioUnitView, MatchesOnlyTheWrappersViewClassFromTheViewUp)
{
    PluginWindow host;
    EXPECT_EQ(findAudioUnitView(&host.pluginView), &host.auView);
    EXPECT_EQ(findAudioUnitView(&host.auView), &host.auView);
    // The search only goes upward, so from the container it never reaches the Audio Unit view
    // below it.
    EXPECT_EQ(findAudioUnitView(&host.container), nullptr);
}

} // namespace
} // namespace beatwire::hostwindow
