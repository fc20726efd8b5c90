#include "AppleHost.h"
#include "BeatwireSyncSettings.h"
#include "DatagramCapture.h"
#include "EditorTestSupport.h"
#include "FreshHome.h"
#include "PluginTestHost.h"
#include "SyncSettingsCogButton.h"
#include "SyncSettingsMenu.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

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

juce::Point<int> centreOnScreen(const juce::Component& component)
{
    return component.getScreenBounds().getCentre();
}

void xdotool(const std::string& arguments)
{
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Moves the pointer there and clicks, as a user does.
void clickAt(juce::Point<int> point)
{
    xdotool("mousemove --sync " + std::to_string(point.x) + " " + std::to_string(point.y) + " click 1");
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

// Opened by a real click, which makes the plug-in's process the active one:
// only then does a menu stay open by itself while the user moves to it.
TEST_F(SettingsMenuOnScreen, ClosingTheEditorClosesItsMenuAndChangesNothing)
{
    int step = 0;
    bool menuOutlivedEditor = true;
    juce::uint32 clickedAt = 0;
    const bool done = runMessageLoopUntil([&] {
        if (step == 0 && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        {
            editor.reset();
            step = 1;
        }
        // A press the toolkit drops (the window not yet active) is pressed again.
        else if (step == 0 && editor->isShowing() && juce::Time::getMillisecondCounter() - clickedAt > 700)
        {
            clickAt(centreOnScreen(*editor->content->cogButton));
            clickedAt = juce::Time::getMillisecondCounter();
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

// The user chooses a menu item and the host closes the plug-in's window at
// once, before the choice has been handed on: the host deletes the editor
// (and, removing the plug-in, the processor) while JUCE still holds the
// chosen item for the menu's answer.
class HostPlugInWindow : public juce::Component
{
public:
    HostPlugInWindow(std::unique_ptr<BeatwireAudioProcessor> ownedProcessor, BeatwireAudioProcessor& processor)
        : processorToRemove(std::move(ownedProcessor)), editor(std::make_unique<BeatwireAudioProcessorEditor>(processor))
    {
        setSize(editor->getWidth(), editor->getHeight());
        addAndMakeVisible(*editor);
    }

    // What a window manager's close button sends (WM_DELETE_WINDOW) ends up here.
    void userTriedToCloseWindow() override
    {
        editor.reset();
        processorToRemove.reset();
    }

    juce::Component& cog() const { return *editor->content->cogButton; }
    bool editorOpen() const { return editor != nullptr; }

private:
    std::unique_ptr<BeatwireAudioProcessor> processorToRemove;
    std::unique_ptr<BeatwireAudioProcessorEditor> editor;
};

// Asks a window to close as a window manager does for the user.
void askWindowToClose(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}

// The item of an open menu that shows `text`, as a screen reader finds it.
juce::Component* menuItemShowing(juce::Component& menu, const juce::String& text)
{
    for (auto* child : menu.getChildren())
    {
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
            return child;
        if (auto* item = menuItemShowing(*child, text))
            return item;
    }
    return nullptr;
}

// Whether the host removes the processor together with the editor.
class ChoiceAsTheHostCloses : public EditorOnScreen, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ChoiceAsTheHostCloses, TheChosenSettingIsWrittenAllTheSame)
{
    const bool processorRemoved = GetParam();
    ASSERT_TRUE(BeatwireSyncSettings::writeSyncStartAnchorMode(BeatwireSyncSettings::NextBar));
    auto ownedProcessor = std::make_unique<BeatwireAudioProcessor>();
    BeatwireAudioProcessor& processor = *ownedProcessor;
    processor.syncStartAnchorMode = BeatwireAudioProcessor::NextBar;
    HostPlugInWindow host(processorRemoved ? std::move(ownedProcessor) : nullptr, processor);
    host.setTopLeftPosition(100, 100);
    show(host);

    enum class Step { OpenMenu, ChooseAndClose, AwaitAnswer };
    Step step = Step::OpenMenu;
    juce::uint32 stepStartedAt = juce::Time::getMillisecondCounter();
    int answer = -1;
    bool editorOpenWhenAnswered = true;
    const auto menu = [] { return juce::ModalComponentManager::getInstance()->getModalComponent(0); };

    const bool answered = runMessageLoopUntil(
        [&] {
            const auto now = juce::Time::getMillisecondCounter();
            switch (step)
            {
                case Step::OpenMenu:
                    if (menu() != nullptr && menu()->isShowing())
                    {
                        step = Step::ChooseAndClose;
                        stepStartedAt = now;
                    }
                    // A press the toolkit drops (the window not yet active) is pressed again.
                    else if (host.isShowing() && now - stepStartedAt > 700)
                    {
                        clickAt(centreOnScreen(host.cog()));
                        stepStartedAt = now;
                    }
                    return false;
                case Step::ChooseAndClose:
                {
                    // The menu takes a release only a quarter second after it opened.
                    if (now - stepStartedAt < 500)
                        return false;
                    auto* item = menuItemShowing(*menu(), "DAW bar start");
                    if (item == nullptr)
                    {
                        ADD_FAILURE() << "the menu shows no \"DAW bar start\"";
                        return true;
                    }
                    juce::ModalComponentManager::getInstance()->attachCallback(
                        menu(), juce::ModalCallbackFunction::create([&](int result) {
                            answer = result;
                            editorOpenWhenAnswered = host.editorOpen();
                        }));
                    // The click and the close wait in the queue together while
                    // this thread is busy: the toolkit handles the click, then
                    // the close, then hands the chosen item on.
                    clickAt(centreOnScreen(*item));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    askWindowToClose(reinterpret_cast<unsigned long>(host.getPeer()->getNativeHandle()));
                    step = Step::AwaitAnswer;
                    return false;
                }
                case Step::AwaitAnswer:
                    return answer >= 0;
            }
            return false;
        },
        std::chrono::seconds(20));

    ASSERT_TRUE(answered) << "no menu answer";
    ASSERT_EQ(answer, kMenuDawBarStart);
    ASSERT_FALSE(editorOpenWhenAnswered) << "the editor was still open when the menu answered";
    EXPECT_EQ(BeatwireSyncSettings::readSyncStartAnchorMode(), BeatwireSyncSettings::DawBarStart);
    if (!processorRemoved)
    {
        EXPECT_EQ(processor.syncStartAnchorMode.load(), BeatwireAudioProcessor::DawBarStart);
    }
}

INSTANTIATE_TEST_SUITE_P(Host, ChoiceAsTheHostCloses, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& removed) {
                             return removed.param ? std::string("RemovingThePlugIn") : std::string("KeepingThePlugIn");
                         });

} // namespace
