/*
 * Tests the editor for the Audio Unit wrapper. It is checked to keep a fixed 280 × 242 size
 * through its constrainer, to queue deferred layout runs at the delays in kBurst, and to scale or
 * stay unscaled depending on the host type that hostIs overrides. QueuedLayoutRuns holds the
 * queued runs so the tests can fire them up to a given delay with runUntil, or drop them with
 * clear. The fixture resets the host override in TearDown, so later tests see the real host again.
 */
#include "AppleHost.h"
#include "EditorTestSupport.h"
#include "PluginTestHost.h"
#include "SyncSettingsCogButton.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
using beatwire::testing::makeProcessor;
using beatwire::testing::QueuedLayoutRuns;
using HostType = juce::PluginHostType::HostType;

const juce::AffineTransform kIdentity;

// Delays in milliseconds that constructing an AU editor is expected to queue; the tests below fire
// runs up to points on this list.
const std::vector<int> kBurst{0, 80, 400, 1200, 3500, 5000, 8000, 12000};

class AudioUnitEditor : public ::testing::Test
{
protected:
    void hostIs(HostType type) { overrideHostType(type); }
    // Resetting here stops one test's host type from reaching the next test.
    void TearDown() override { overrideHostType(std::nullopt); }

    // Equal minimum and maximum in the constrainer leave the host no size to choose. A failed
    // ASSERT returns from this helper only.
    static void expectPinned(juce::AudioProcessorEditor& editor, int w, int h)
    {
        EXPECT_FALSE(editor.isResizable());
        ASSERT_NE(editor.getConstrainer(), nullptr);
        EXPECT_EQ(editor.getConstrainer()->getMinimumWidth(), w);
        EXPECT_EQ(editor.getConstrainer()->getMaximumWidth(), w);
        EXPECT_EQ(editor.getConstrainer()->getMinimumHeight(), h);
        EXPECT_EQ(editor.getConstrainer()->getMaximumHeight(), h);
    }

    // Members are built in declaration order and destroyed in reverse, so JUCE is up before the
    // processor exists and outlives it.
    juce::ScopedJuceInitialiser_GUI juce;
    QueuedLayoutRuns layoutRuns;
    // The fixture's own processor uses the AU wrapper; tests that need other wrappers make their
    // own.
    std::unique_ptr<BeatwireAudioProcessor> processor = makeProcessor(juce::AudioProcessor::wrapperType_AudioUnit);
};

TEST_F(AudioUnitEditor, IsAFixedPanelTheHostCannotResize)
{
    BeatwireAudioProcessorEditorAU editor(*processor);

    EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(0, 0, 280, 242));
    EXPECT_TRUE(editor.isOpaque());
    // No cached component image is set, so the editor paints directly each time.
    EXPECT_EQ(editor.getCachedComponentImage(), nullptr);
    expectPinned(editor, 280, 242);
    EXPECT_EQ(layoutRuns.delays(), kBurst);
}

TEST_F(AudioUnitEditor, OtherWrappersScheduleNothing)
{
    for (const auto wrapper : {juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2})
    {
        auto plain = makeProcessor(wrapper);
        BeatwireAudioProcessorEditor editor(*plain);
        EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(0, 0, 280, 242));
        // layoutRuns is shared by both iterations, so an empty list shows that neither wrapper
        // queued anything.
        EXPECT_TRUE(layoutRuns.delays().empty());
        EXPECT_EQ(editor.content->getBounds(), editor.getLocalBounds());
    }
}

TEST_F(AudioUnitEditor, CreateEditorPicksTheEditorByWrapper)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        HostType host;
        bool audioUnitEditor;
        bool unscaled;
    };
    // An AU editor stays unscaled in the Apple hosts but scales in Reaper. A VST3 processor in
    // Logic gets the plain editor, which scales.
    for (const Case& c : {Case{juce::AudioProcessor::wrapperType_AudioUnit, juce::PluginHostType::AppleLogic, true, true},
                          Case{juce::AudioProcessor::wrapperType_AudioUnitv3, juce::PluginHostType::AppleGarageBand, true, true},
                          Case{juce::AudioProcessor::wrapperType_AudioUnit, juce::PluginHostType::Reaper, true, false},
                          Case{juce::AudioProcessor::wrapperType_VST3, juce::PluginHostType::AppleLogic, false, false}})
    {
        hostIs(c.host);
        auto created = makeProcessor(c.wrapper);
        std::unique_ptr<juce::AudioProcessorEditor> editor(created->createEditor());
        auto* panel = dynamic_cast<BeatwireAudioProcessorEditor*>(editor.get());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(dynamic_cast<BeatwireAudioProcessorEditorAU*>(editor.get()) != nullptr, c.audioUnitEditor);
        // In every case the content starts without a transform.
        EXPECT_TRUE(panel->content->getTransform().isIdentity());

        // A host's later request to scale shows whether the editor stays unscaled.
        editor->setScaleFactor(2.0f);
        EXPECT_EQ(editor->getTransform().isIdentity(), c.unscaled) << c.host;
    }
}

TEST_F(AudioUnitEditor, ScaleReachesJuceExceptInApplesHosts)
{
    struct Case
    {
        HostType host;
        bool scaled;
    };
    for (const Case& c : {Case{juce::PluginHostType::AppleGarageBand, false},
                          Case{juce::PluginHostType::AppleLogic, false},
                          Case{juce::PluginHostType::AppleMainStage, false},
                          Case{juce::PluginHostType::AppleInfoHelper, true},
                          Case{juce::PluginHostType::Reaper, true},
                          Case{juce::PluginHostType::UnknownHost, true}})
    {
        hostIs(c.host);
        BeatwireAudioProcessorEditorAU editor(*processor);
        // The content gets a 3× transform first, so the test can see setScaleFactor clear it.
        editor.content->setTransform(juce::AffineTransform::scale(3.0f));

        editor.setScaleFactor(2.0f);

        // AppleInfoHelper is on the scaling side in this table.
        EXPECT_EQ(editor.getTransform(), c.scaled ? juce::AffineTransform::scale(2.0f) : kIdentity) << c.host;
        EXPECT_EQ(editor.content->getTransform(), kIdentity) << c.host;
    }
}

TEST_F(AudioUnitEditor, DeferredRunsKeepTheCurrentSizeAtLeastOnePoint)
{
    hostIs(juce::PluginHostType::Reaper);
    BeatwireAudioProcessorEditorAU editor(*processor);
    // Zero width; the run at delay 0 must raise it to 1 and keep the position and height.
    editor.setBounds(5, 7, 0, 242);

    layoutRuns.runUntil(0);

    EXPECT_EQ(editor.getBounds(), juce::Rectangle<int>(5, 7, 1, 242));
}

TEST_F(AudioUnitEditor, DeferredRunsResetTheScaleOnlyInApplesHosts)
{
    for (const HostType host : {juce::PluginHostType::AppleLogic, juce::PluginHostType::Reaper})
    {
        hostIs(host);
        layoutRuns.clear();
        BeatwireAudioProcessorEditorAU editor(*processor);
        editor.content->setTransform(juce::AffineTransform::scale(3.0f));

        // Runs the entries at 0 and 80 ms.
        layoutRuns.runUntil(80);

        EXPECT_EQ(editor.content->getTransform().isIdentity(), host == juce::PluginHostType::AppleLogic) << host;
    }
}

TEST_F(AudioUnitEditor, RunsAfterTheEditorIsClosedDoNothing)
{
    auto editor = std::make_unique<BeatwireAudioProcessorEditorAU>(*processor);
    // A 0 × 0 size; after the runs up to 400 ms, both sides are 1.
    editor->setSize(0, 0);
    layoutRuns.runUntil(400);
    EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 1, 1));

    // Closed after one second: the runs at 1200 ms and later find no editor.
    juce::Component::SafePointer<juce::Component> watch(editor.get());
    editor.reset();
    EXPECT_EQ(layoutRuns.delays(), (std::vector<int>{1200, 3500, 5000, 8000, 12000}));
    // The remaining runs fire after the editor is gone, and the queue must end up empty.
    layoutRuns.runUntil(12000);
    EXPECT_EQ(watch.getComponent(), nullptr);
    EXPECT_TRUE(layoutRuns.delays().empty());
}

TEST_F(AudioUnitEditor, ParentSizeChangePinsTheCurrentSize)
{
    hostIs(juce::PluginHostType::AppleMainStage);
    BeatwireAudioProcessorEditorAU editor(*processor);
    layoutRuns.clear();
    // The editor is made resizable with wide limits, given a zero height and a 2× content
    // transform, so that parentSizeChanged has each of these to undo.
    editor.setResizeLimits(1, 1, 1000, 1000);
    editor.setResizable(true, true);
    editor.setBounds(0, 0, 300, 0);
    editor.content->setTransform(juce::AffineTransform::scale(2.0f));

    editor.parentSizeChanged();

    // Pinned to the current width of 300; the zero height becomes 1.
    expectPinned(editor, 300, 1);
    EXPECT_EQ(editor.resizableCorner, nullptr);
    EXPECT_EQ(editor.content->getTransform(), kIdentity);
    EXPECT_TRUE(layoutRuns.delays().empty());
}

TEST_F(AudioUnitEditor, ResizeGivesTheContentTheWholeEditorUntransformed)
{
    BeatwireAudioProcessorEditorAU editor(*processor);
    editor.content->setTransform(juce::AffineTransform::translation(4.0f, 4.0f));
    editor.setBounds(0, 0, 300, 260);

    EXPECT_EQ(editor.content->getBounds(), juce::Rectangle<int>(0, 0, 300, 260));
    EXPECT_EQ(editor.content->getTransform(), kIdentity);
    // 262 is 300 − 38. The floor named below, 54, is 16 + 38.
    EXPECT_EQ(editor.content->cogButton->getBounds(), juce::Rectangle<int>(262, 14, 22, 22));

    // Narrower than 54 the cog stays at x = 16.
    editor.setBounds(0, 0, 40, 60);
    EXPECT_EQ(editor.content->cogButton->getBounds(), juce::Rectangle<int>(16, 14, 22, 22));
}

TEST_F(AudioUnitEditor, HidingChangesAndSchedulesNothing)
{
    hostIs(juce::PluginHostType::AppleLogic);
    BeatwireAudioProcessorEditorAU editor(*processor);
    layoutRuns.clear();
    // A size change while pinned; expectPinned afterward shows that the limits stayed at 280 ×
    // 242.
    editor.setSize(300, 260);

    editor.setVisible(false);
    // Changing visibility must queue no runs; the list was cleared above.
    editor.setVisible(true); // not on any desktop, so still not showing

    EXPECT_TRUE(layoutRuns.delays().empty());
    expectPinned(editor, 280, 242);
}

// With JUCE's own message loop: the immediate run and the 80 ms run arrive
// on the message thread without the test's help.
TEST(AudioUnitEditorMessageLoop, DeferredRunsArriveOnTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_AudioUnit);
    BeatwireAudioProcessorEditorAU editor(*processor);
    editor.setSize(0, 242);

    // Stops JUCE's loop after 300 ms, which leaves time for the runs at 0 and 80 ms to widen the
    // editor from 0 to 1.
    juce::Timer::callAfterDelay(300, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    EXPECT_EQ(editor.getWidth(), 1);
}

} // namespace
