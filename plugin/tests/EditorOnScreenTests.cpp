#include "AppleHost.h"
#include "BeatwireSyncSettings.h"
#include "DatagramCapture.h"
#include "EditorTestSupport.h"
#include "FreshHome.h"
#include "PluginTestHost.h"
#include "SyncSettingsCogButton.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

// The editor on a real (virtual) desktop: showing it, its repaint timer and
// the settings menu that the cog opens.

namespace
{
using beatwire::testing::DatagramCapture;
using beatwire::testing::makeProcessor;
using beatwire::testing::QueuedLayoutRuns;
using beatwire::testing::ScriptedPlayHead;
using beatwire::testing::VirtualDisplay;

// Runs JUCE's message loop until the condition holds or the time is up;
// checks every 20 ms. A process runs the loop only once.
bool runMessageLoopUntil(std::function<bool()> condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    struct Watch : juce::Timer
    {
        std::function<bool()> done;
        juce::uint32 deadline = 0;
        bool met = false;
        void timerCallback() override
        {
            met = done();
            if (met || juce::Time::getMillisecondCounter() > deadline)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }
    } watch;
    watch.done = std::move(condition);
    watch.deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeout.count());
    watch.startTimer(20);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return watch.met;
}

class EditorOnScreen : public beatwire::testing::FreshHome
{
protected:
    void show(juce::Component& editor)
    {
        editor.addToDesktop(0);
        editor.setVisible(true);
    }

    VirtualDisplay display; // before JUCE looks for a display
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(EditorOnScreen, ShowingTheAudioUnitEditorSchedulesABurstEachTime)
{
    QueuedLayoutRuns layoutRuns;
    overrideHostType(juce::PluginHostType::AppleLogic);
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_AudioUnit);
    BeatwireAudioProcessorEditorAU editor(*processor);
    editor.content->setTransform(juce::AffineTransform::scale(2.0f));
    layoutRuns.clear();

    show(editor);
    ASSERT_TRUE(editor.isShowing());
    EXPECT_EQ(layoutRuns.delays(), (std::vector<int>{0, 80, 400, 1200, 3500, 5000, 8000, 12000}));
    EXPECT_TRUE(editor.content->getTransform().isIdentity());
    EXPECT_FALSE(editor.isResizable());

    editor.setVisible(false);
    EXPECT_EQ(layoutRuns.delays().size(), 8u);

    editor.setVisible(true);
    EXPECT_EQ(layoutRuns.delays().size(), 16u);
    overrideHostType(std::nullopt);
}

// Counts the paints that read the host's tempo (one per paint with the bridge on).
struct CountingPlayHead : ScriptedPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        ++queries;
        return ScriptedPlayHead::getPosition();
    }
    mutable std::atomic<int> queries{0};
};

TEST_F(EditorOnScreen, PanelRepaintsByItselfEveryHalfSecond)
{
    BeatwireAudioProcessor processor;
    CountingPlayHead playHead;
    processor.setPlayHead(&playHead);
    BeatwireAudioProcessorEditor editor(processor);
    show(editor);

    // Once the paints of showing the window have settled, only the panel's
    // own timer paints it: nothing clicks, resizes or covers it.
    juce::uint32 firstPaintAt = 0;
    int paintsAfterSettling = -1;
    const bool repainted = runMessageLoopUntil([&] {
        const auto now = juce::Time::getMillisecondCounter();
        if (firstPaintAt == 0)
        {
            if (playHead.queries > 0)
                firstPaintAt = now;
            return false;
        }
        if (paintsAfterSettling < 0)
        {
            if (now - firstPaintAt >= 300)
                paintsAfterSettling = playHead.queries;
            return false;
        }
        return playHead.queries >= paintsAfterSettling + 2;
    });

    EXPECT_TRUE(repainted) << playHead.queries << " paints";
    processor.setPlayHead(nullptr);
}

class SettingsMenuOnScreen : public EditorOnScreen
{
protected:
    void SetUp() override
    {
        EditorOnScreen::SetUp();
        BeatwireSyncSettings::writeSyncStartAnchorMode(1);
        BeatwireSyncSettings::writeLinkSessionStartMode(2);
        BeatwireSyncSettings::writeAuBpmSmoothingEnabled(false);
        processor.syncStartAnchorMode = BeatwireAudioProcessor::NextBar;
        editor = std::make_unique<BeatwireAudioProcessorEditor>(processor);
        show(*editor);
    }

    void expectNothingChanged()
    {
        EXPECT_EQ(BeatwireSyncSettings::readSyncStartAnchorMode(), 1);
        EXPECT_EQ(BeatwireSyncSettings::readLinkSessionStartMode(), 2);
        EXPECT_FALSE(BeatwireSyncSettings::readAuBpmSmoothingEnabled());
        EXPECT_EQ(processor.syncStartAnchorMode.load(), BeatwireAudioProcessor::NextBar);
        EXPECT_TRUE(processor.bridgeEnabled);
        EXPECT_TRUE(processor.linkSyncEnabled);
        EXPECT_TRUE(capture.collect().empty());
    }

    DatagramCapture capture;
    BeatwireAudioProcessor processor;
    std::unique_ptr<BeatwireAudioProcessorEditor> editor;
};

TEST_F(SettingsMenuOnScreen, CogOpensTheMenuAndDismissingItChangesNothing)
{
    editor->content->cogButton->triggerClick();

    juce::Rectangle<int> menuArea;
    int step = 0;
    const bool done = runMessageLoopUntil([&] {
        auto* menu = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        if (step == 0 && menu != nullptr && menu->isShowing())
        {
            menuArea = menu->getScreenBounds();
            if (juce::PopupMenu::dismissAllActiveMenus())
                step = 1;
        }
        else if (step >= 1)
            ++step; // let the dismissal's answer arrive
        return step > 10;
    });

    ASSERT_TRUE(done) << "the cog's click opened no menu";
    // At least 300 wide, hanging from the cog.
    const auto cogArea = editor->content->cogButton->getScreenBounds();
    EXPECT_GE(menuArea.getWidth(), 300) << menuArea.toString();
    EXPECT_NEAR(menuArea.getY(), cogArea.getBottom(), 8) << menuArea.toString() << " cog " << cogArea.toString();
    EXPECT_NEAR(menuArea.getX(), cogArea.getX(), 8) << menuArea.toString() << " cog " << cogArea.toString();
    expectNothingChanged();
}

TEST_F(SettingsMenuOnScreen, ClosingTheEditorClosesItsMenuAndChangesNothing)
{
    editor->content->cogButton->triggerClick();

    int step = 0;
    bool menuOutlivedEditor = true;
    const bool done = runMessageLoopUntil([&] {
        if (step == 0 && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        {
            editor.reset();
            step = 1;
        }
        else if (step >= 1 && juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
        {
            menuOutlivedEditor = false;
            ++step;
        }
        return step > 10;
    });

    EXPECT_TRUE(done);
    EXPECT_FALSE(menuOutlivedEditor);
    expectNothingChanged();
}

} // namespace
