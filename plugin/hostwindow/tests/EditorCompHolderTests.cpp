/*
 * Tests the editor holder and the Audio Unit view against an in-memory host window, using real
 * JUCE editors. A fixture nests a 280x242 editor's plug-in view inside a 640x480 Audio Unit view,
 * host container and window. It then drives viewDidMoveToWindow, resizeHostWindow, editor resizes
 * and the deferred calls. The checks cover the immediate fit and the delays scheduled for each
 * host, and which hosts get only their Audio Unit view resized. They also cover when the window is
 * pinned, JUCE's global scale, and deferred calls that outlive the holder.
 */
#include "EditorCompHolder.h"
#include "MemoryHostWindows.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace beatwire::hostwindow
{
namespace
{
using testing::MemoryView;
using testing::MemoryWindow;
using testing::MemoryWindowSystem;
using HostType = juce::PluginHostType::HostType;

// A minimal processor for the fixtures' editors; the using declaration keeps the double-precision
// processBlock overload visible next to the float override.
struct SilentProcessor final : juce::AudioProcessor
{
    const juce::String getName() const override { return "Silent"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    using juce::AudioProcessor::processBlock;
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

struct FixedEditor final : juce::AudioProcessorEditor
{
    // The flag decides whether the host may resize the editor; no corner resizer is added either
    // way.
    FixedEditor(juce::AudioProcessor& p, bool hostMayResize) : juce::AudioProcessorEditor(p)
    {
        setSize(280, 242);
        setResizable(hostMayResize, false);
    }
};

// A plug-in window of a host: content view, host container, Audio Unit view
// and the holder's plug-in view.
struct HostedEditor
{
    explicit HostedEditor(HostType hostType, bool hostMayResize = false)
    {
        window.setContentView(content);
        content.addSubview(container);
        container.addSubview(auView);
        auView.addSubview(pluginView);
        system.windows = {&window};
        holder = std::make_unique<EditorCompHolder>(std::make_unique<FixedEditor>(processor, hostMayResize), system,
                                                    pluginView, hostType);
        juceView.setHolder(holder.get());
    }

    // Declared first, so JUCE's GUI state is set up before, and torn down after, every member
    // declared after it.
    juce::ScopedJuceInitialiser_GUI juce;
    SilentProcessor processor;
    MemoryWindowSystem system;
    MemoryWindow window{{100.0, 100.0, 640.0, 508.0}};
    MemoryView content{{}};
    MemoryView container{{0.0, 0.0, 640.0, 480.0}};
    MemoryView auView{{0.0, 0.0, 640.0, 480.0}, true};
    // Starts at 640x480, so every fit visibly changes it.
    MemoryView pluginView{{0.0, 0.0, 640.0, 480.0}};
    std::unique_ptr<EditorCompHolder> holder;
    JuceUIView juceView{auView};
};

TEST(HostWindowFitting, EnteringAWindowFitsAtOnceAndSchedulesTheDelays)
{
    struct Case
    {
        HostType host;
        std::vector<int> delays;
    };
    // Logic expects ten delayed refits reaching 12 seconds, the other hosts six reaching 2.5
    // seconds.
    const std::vector<int> six{80, 200, 450, 900, 1600, 2500};
    const std::vector<int> ten{80, 200, 450, 900, 1600, 2500, 3500, 5000, 8000, 12000};
    for (const Case& c : {Case{juce::PluginHostType::AppleLogic, ten}, Case{juce::PluginHostType::AppleGarageBand, six},
                          Case{juce::PluginHostType::AppleMainStage, six}, Case{juce::PluginHostType::Reaper, six}})
    {
        HostedEditor hosted(c.host);
        hosted.juceView.viewDidMoveToWindow();

        // One transaction for the immediate fit, then one for each delayed call, with none left
        // open.
        EXPECT_EQ(hosted.system.committedTransactions, 1) << c.host;
        EXPECT_EQ(hosted.system.pendingDelays(), c.delays) << c.host;
        EXPECT_TRUE(hosted.window.acceptsMouseMoved);
        EXPECT_EQ(hosted.window.firstResponder, &hosted.pluginView);

        hosted.system.runDeferredCalls();
        EXPECT_EQ(hosted.system.committedTransactions, 1 + (int)c.delays.size()) << c.host;
        EXPECT_EQ(hosted.system.openTransactions, 0);
    }
}

TEST(HostWindowFitting, WithoutAWindowOrHolderNothingIsFitted)
{
    HostedEditor hosted(juce::PluginHostType::Reaper);
    MemoryView loose{{}, true};
    JuceUIView looseView{loose};
    looseView.setHolder(hosted.holder.get());
    // A view without a window fits nothing, even with a holder.
    looseView.viewDidMoveToWindow();

    // In a window without a holder the window still follows the mouse, but
    // nothing becomes its first responder.
    hosted.juceView.setHolder(nullptr);
    hosted.juceView.viewDidMoveToWindow();

    EXPECT_TRUE(hosted.window.acceptsMouseMoved);
    EXPECT_EQ(hosted.window.firstResponder, nullptr);
    // Neither call opened a transaction or scheduled a refit.
    EXPECT_EQ(hosted.system.committedTransactions, 0);
    EXPECT_TRUE(hosted.system.pendingDelays().empty());
}

TEST(HostWindowFitting, AppleHostsTouchOnlyTheAudioUnitView)
{
    for (const HostType host : {juce::PluginHostType::AppleLogic, juce::PluginHostType::AppleGarageBand,
                                juce::PluginHostType::AppleMainStage})
    {
        HostedEditor hosted(host);
        hosted.juceView.viewDidMoveToWindow();
        // Runs all delayed refits as well, so the checks below hold after every one of them.
        hosted.system.runDeferredCalls();

        EXPECT_EQ(hosted.auView.frame(), (Rect{0.0, 0.0, 280.0, 242.0})) << host;
        EXPECT_EQ(hosted.auView.autoresizingMask, 0u) << host;
        EXPECT_EQ(hosted.pluginView.frame(), (Rect{0.0, 0.0, 280.0, 242.0})) << host;
        // For Logic, GarageBand and MainStage the container and window are left to the host; only
        // the Audio Unit and plug-in views take the editor size, and the plug-in view is redrawn.
        EXPECT_EQ(hosted.container.frameChanges + hosted.container.maskChanges, 0) << host;
        EXPECT_EQ(hosted.window.changes(), 0) << host;
        EXPECT_GT(hosted.pluginView.needsDisplayCount, 0);
    }
}

TEST(HostWindowFitting, OtherHostsGetTheirWindowFittedAndPinned)
{
    // Apple's InfoHelper is not one of Apple's hosts that size their own windows.
    HostedEditor hosted(juce::PluginHostType::AppleInfoHelper);
    hosted.juceView.viewDidMoveToWindow();

    // The container's far edge follows the Audio Unit view to 280x242, and the fixed editor pins
    // both limits.
    EXPECT_EQ(hosted.container.frame(), (Rect{0.0, 0.0, 280.0, 242.0}));
    EXPECT_EQ(hosted.window.contentSize(), (Size{280.0, 242.0}));
    EXPECT_EQ(hosted.window.contentMinSize, (Size{280.0, 242.0}));
    EXPECT_EQ(hosted.window.contentMaxSize, (Size{280.0, 242.0}));
}

TEST(HostWindowFitting, AnEditorTheHostMayResizeLeavesTheWindowResizable)
{
    HostedEditor hosted(juce::PluginHostType::Reaper, true);
    hosted.holder->resizeHostWindow();

    // An editor the host may resize keeps the relaxed limits of 32 and 100000 points.
    EXPECT_EQ(hosted.window.contentSize(), (Size{280.0, 242.0}));
    EXPECT_EQ(hosted.window.contentMinSize, (Size{32.0, 32.0}));
    EXPECT_EQ(hosted.window.contentMaxSize, (Size{100000.0, 100000.0}));
}

TEST(HostWindowFitting, AHolderWithoutEditorLocksTheWindow)
{
    HostedEditor hosted(juce::PluginHostType::Reaper, true);
    // With the editor removed, the window is still pinned: its min and max end up equal.
    hosted.holder->deleteAllChildren();
    hosted.holder->resizeHostWindow();

    EXPECT_EQ(hosted.window.contentMinSize, hosted.window.contentMaxSize);
}

TEST(HostWindowFitting, ThePlugInsOwnEditorLocksTheWindowToItsPanel)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Makes the processor report the Audio Unit wrapper type while it is built; reset right after
    // so later processors are not affected.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_AudioUnit);
    BeatwireAudioProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);

    MemoryWindowSystem system;
    MemoryWindow window{{100.0, 100.0, 640.0, 508.0}};
    MemoryView content{{}};
    MemoryView auView{{0.0, 0.0, 640.0, 480.0}, true};
    MemoryView pluginView{{0.0, 0.0, 640.0, 480.0}};
    window.setContentView(content);
    content.addSubview(auView);
    auView.addSubview(pluginView);
    system.windows = {&window};
    EditorCompHolder holder(std::make_unique<BeatwireAudioProcessorEditorAU>(processor), system, pluginView,
                            juce::PluginHostType::Reaper);
    JuceUIView juceView{auView};
    juceView.setHolder(&holder);

    juceView.viewDidMoveToWindow();

    // The plug-in's own Audio Unit editor fits at 280x242 and locks the window there.
    EXPECT_EQ(window.contentSize(), (Size{280.0, 242.0}));
    EXPECT_EQ(window.contentMinSize, (Size{280.0, 242.0}));
    EXPECT_EQ(window.contentMaxSize, (Size{280.0, 242.0}));
}

TEST(HostWindowFitting, AnEditorResizeRefitsTheWindow)
{
    HostedEditor hosted(juce::PluginHostType::Reaper);
    auto* editor = dynamic_cast<juce::AudioProcessorEditor*>(hosted.holder->getChildComponent(0));
    ASSERT_NE(editor, nullptr);
    // The widened limits let the 300x260 size stand; the resize reaches the host window without an
    // explicit refit call.
    editor->setResizeLimits(100, 100, 1000, 1000);
    editor->setSize(300, 260);

    EXPECT_EQ(hosted.window.contentSize(), (Size{300.0, 260.0}));
}

TEST(HostWindowFitting, TheHostRectangleFollowsJucesGlobalScale)
{
    HostedEditor hosted(juce::PluginHostType::Reaper);
    hosted.holder->getChildComponent(0)->setTopLeftPosition(10, 20);
    juce::Desktop::getInstance().setGlobalScaleFactor(1.5f);
    hosted.holder->resizeHostWindow();
    // Reset at once so the global scale does not leak into other tests.
    juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);

    // Logical 280x242 at (10,20), times 1.5, gives 420x363 at (15,30) in host points.
    EXPECT_EQ(hosted.pluginView.frame(), (Rect{15.0, 30.0, 420.0, 363.0}));
    EXPECT_EQ(hosted.auView.frame().size(), (Size{420.0, 363.0}));
    EXPECT_EQ(hosted.window.contentSize(), (Size{420.0, 363.0}));
}

TEST(HostWindowFitting, DeferredCallsOfAClosedHolderDoNothing)
{
    HostedEditor hosted(juce::PluginHostType::AppleLogic);
    hosted.juceView.viewDidMoveToWindow();
    const int committed = hosted.system.committedTransactions;
    hosted.juceView.setHolder(nullptr);
    // The holder is destroyed while its Logic delays are still pending.
    hosted.holder.reset();

    hosted.system.runDeferredCalls();

    // No deferred call committed a transaction after the holder was gone.
    EXPECT_EQ(hosted.system.committedTransactions, committed);
}

} // namespace
} // namespace beatwire::hostwindow
