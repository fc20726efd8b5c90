/*
 * Checks the editor panel's handling of mouse releases. Each case sets the processor's bridge and
 * sync switches and installs a probe that counts repaint requests. It then sends one mouseUp per
 * release point straight to the content, and compares the datagrams captured on port 9000, the
 * switches afterwards, and whether anything repainted. A second test checks the content's timer
 * interval.
 */
#include "DatagramCapture.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using beatwire::testing::DatagramCapture;
using beatwire::testing::releaseAt;

struct Switches
{
    bool bridge;
    bool sync;
};

// pressedAt is where the press began and goes with every release; releases holds one point per
// mouseUp, and their count is passed to releaseAt each time.
struct ReleaseCase
{
    const char* name;
    Switches before;
    juce::Point<float> pressedAt;
    std::vector<juce::Point<float>> releases;
    std::vector<std::string> sent; // "STOP_SYNC" stands for "STOP_SYNC <time>"
    Switches after;
    // Whether at least one repaint request is expected, not how many.
    bool repaints;
};

// Lets googletest print a failing case by its name.
void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class PanelRelease : public ::testing::TestWithParam<ReleaseCase>
{
};

// Sits in the content's image cache, where every repaint of the content
// passes through it; it draws nothing, as nothing is drawn here.
struct RepaintProbe final : juce::CachedComponentImage
{
    void paint(juce::Graphics&) override {}
    // Requests for the whole content and for a region both count.
    bool invalidateAll() override
    {
        ++repaints;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++repaints;
        return true;
    }
    void releaseResources() override {}

    int repaints = 0;
};

// Anything the release sent to port 9000, with the stop's time cut off after
// checking that it has one.
std::vector<std::string> commandWords(const std::vector<std::string>& datagrams)
{
    std::vector<std::string> words;
    for (const std::string& text : datagrams)
    {
        // rfind at position 0 tests for the prefix, and substr(10) is the time after "STOP_SYNC ",
        // which must be positive; "STOP_SYNC 5000" becomes "STOP_SYNC".
        if (text.rfind("STOP_SYNC ", 0) == 0)
        {
            EXPECT_GT(std::stoll(text.substr(10)), 0) << text;
            words.push_back("STOP_SYNC");
        }
        else
            words.push_back(text);
    }
    return words;
}

TEST_P(PanelRelease, ActsOnThePillUnderTheRelease)
{
    const ReleaseCase& c = GetParam();
    juce::ScopedJuceInitialiser_GUI juce;
    // Bound before the processor and editor exist, so nothing they send is lost.
    DatagramCapture capture;
    BeatwireAudioProcessor processor;
    processor.bridgeEnabled = c.before.bridge;
    processor.linkSyncEnabled = c.before.sync;
    // The arm command counts as already sent exactly when both switches start on.
    processor.armCommandSent = c.before.bridge && c.before.sync;
    BeatwireAudioProcessorEditor editor(processor);
    BeatwireEditorContent& content = *editor.content;
    // The content takes ownership of the probe through setCachedComponentImage, so it is not
    // deleted here.
    auto* probe = new RepaintProbe;
    content.setCachedComponentImage(probe);
    probe->repaints = 0; // taking the probe in repaints once

    for (const auto& point : c.releases)
        content.mouseUp(releaseAt(content, point, c.pressedAt, static_cast<int>(c.releases.size())));

    EXPECT_EQ(probe->repaints > 0, c.repaints);
    // Everything sent during the releases, with stop times reduced to the word.
    EXPECT_EQ(commandWords(capture.collect()), c.sent);
    EXPECT_EQ(processor.bridgeEnabled.load(), c.after.bridge);
    EXPECT_EQ(processor.linkSyncEnabled.load(), c.after.sync);
}

using P = juce::Point<float>;
constexpr Switches kBothOn{true, true};
constexpr Switches kBridgeOffSyncOn{false, true};
constexpr Switches kBridgeOnSyncOff{true, false};
constexpr Switches kBothOff{false, false};

// The cases fix the pill bounds: the bridge pill spans x 16 to just under 264 and y 42 to just
// under 78, and the sync pill y 106 to just under 142, so a release at y 78 or x 264 misses. Only
// the release point decides: pressing on bridge and releasing on sync acts on sync. Turning sync
// off with the bridge on sends DISARM_SYNC, then a timed STOP_SYNC. Toggling either switch while
// the other is off sends nothing. Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Points,
    PanelRelease,
    ::testing::Values(
        ReleaseCase{"BridgePillTopLeftCorner", kBothOn, {16, 42}, {P{16, 42}}, {"DISARM_SYNC"}, kBridgeOffSyncOn, true},
        ReleaseCase{"BridgePillJustAboveItsBottom", kBothOn, {100, 77.9f}, {P{100, 77.9f}}, {"DISARM_SYNC"}, kBridgeOffSyncOn, true},
        ReleaseCase{"BridgePillBottomEdgeIsOutside", kBothOn, {100, 78}, {P{100, 78}}, {}, kBothOn, false},
        ReleaseCase{"BridgePillRightEdgeIsOutside", kBothOn, {264, 60}, {P{264, 60}}, {}, kBothOn, false},
        ReleaseCase{"BridgePillJustLeftOfItsRightEdge", kBothOn, {263.9f, 60}, {P{263.9f, 60}}, {"DISARM_SYNC"}, kBridgeOffSyncOn, true},
        ReleaseCase{"LeftOfThePills", kBothOn, {15.9f, 60}, {P{15.9f, 60}}, {}, kBothOn, false},
        ReleaseCase{"BetweenThePills", kBothOn, {100, 90}, {P{100, 90}}, {}, kBothOn, false},
        ReleaseCase{"JustAboveTheSyncPill", kBothOn, {100, 105.9f}, {P{100, 105.9f}}, {}, kBothOn, false},
        ReleaseCase{"OverTheBridgeCaption", kBothOn, {40, 30}, {P{40, 30}}, {}, kBothOn, false},
        ReleaseCase{"OverTheReadout", kBothOn, {140, 200}, {P{140, 200}}, {}, kBothOn, false},
        ReleaseCase{"SyncPillOff", kBothOn, {16, 106}, {P{16, 106}}, {"DISARM_SYNC", "STOP_SYNC"}, kBridgeOnSyncOff, true},
        ReleaseCase{"SyncPillOn", kBridgeOnSyncOff, {200, 141.9f}, {P{200, 141.9f}}, {"ARM_SYNC"}, kBothOn, true},
        ReleaseCase{"SyncPillBottomEdgeIsOutside", kBothOn, {200, 142}, {P{200, 142}}, {}, kBothOn, false},
        ReleaseCase{"BridgeOnWithSyncOnArms", kBridgeOffSyncOn, {100, 60}, {P{100, 60}}, {"ARM_SYNC"}, kBothOn, true},
        ReleaseCase{"BridgeOnWithSyncOffSendsNothing", kBothOff, {100, 60}, {P{100, 60}}, {}, kBridgeOnSyncOff, true},
        ReleaseCase{"SyncWithBridgeOffSendsNothing", kBridgeOffSyncOn, {100, 120}, {P{100, 120}}, {}, kBothOff, true},
        ReleaseCase{"DoubleClickFlipsTwice", kBothOn, {100, 60}, {P{100, 60}, P{100, 60}}, {"DISARM_SYNC", "ARM_SYNC"}, kBothOn, true},
        ReleaseCase{"PressOnBridgeReleaseOnSync", kBothOn, {100, 60}, {P{100, 120}}, {"DISARM_SYNC", "STOP_SYNC"}, kBridgeOnSyncOff, true}),
    [](const ::testing::TestParamInfo<ReleaseCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PanelRepaint, RedrawsEveryHalfSecondWhileItExists)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BeatwireAudioProcessor processor;
    BeatwireAudioProcessorEditor editor(processor);
    // The timer is a private base of the content; reach it the way C allows.
    auto* timer = (juce::Timer*) editor.content.get();
    EXPECT_TRUE(timer->isTimerRunning());
    // The timer already runs at 500 ms once the editor is built, with no call here to start it.
    EXPECT_EQ(timer->getTimerInterval(), 500);
}

} // namespace
