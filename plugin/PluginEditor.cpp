/*
 * Builds the plug-in's editor, which holds one BeatwireEditorContent filling its whole area. Under
 * Audio Unit wrappers the editor is pinned to its current size. A deferred layout run is queued at
 * once and again after each listed delay; each run re-applies the bounds and, in Apple hosts, a
 * scale of 1. The AU subclass repeats this on every showing and clears the content's transform
 * whenever size or scale changes. Deferred runs go through a replaceable scheduler so tests can
 * drive them.
 */
#include "PluginEditor.h"

#include "AppleHost.h"
#include "EditorColours.h"
#include "PluginProcessor.h"

#include <algorithm>

namespace
{
constexpr int kEditorWidth = 280;
constexpr int kEditorHeight = 242;
// Hosts keep laying out a new plug-in window for seconds; each delay counts
// from the showing.
constexpr int kDeferredLayoutDelaysMs[] = {80, 400, 1200, 3500, 5000, 8000, 12000};

DeferredLayoutScheduler& deferredLayoutScheduler()
{
    static DeferredLayoutScheduler scheduler; // message thread
    return scheduler;
}

void scheduleLayoutRun(int delayMs, std::function<void()> run)
{
    // An installed scheduler takes every run; an empty one falls back to callAsync for zero delay
    // and to a JUCE timer otherwise.
    if (const auto& scheduler = deferredLayoutScheduler())
        scheduler(delayMs, std::move(run));
    else if (delayMs == 0)
        juce::MessageManager::callAsync(std::move(run));
    else
        juce::Timer::callAfterDelay(delayMs, std::move(run));
}

bool isAudioUnitWrapper(juce::AudioProcessor::WrapperType type)
{
    return type == juce::AudioProcessor::wrapperType_AudioUnit
        || type == juce::AudioProcessor::wrapperType_AudioUnitv3;
}

// The editor keeps its current size as both its smallest and its largest, and
// the host may not resize it.
void pinToCurrentSize(juce::AudioProcessorEditor& editor)
{
    const int w = std::max(editor.getWidth(), 1);
    const int h = std::max(editor.getHeight(), 1);
    editor.setOpaque(true);
    editor.setBufferedToImage(false);
    editor.setResizable(false, false);
    editor.setResizeLimits(w, h, w, h);
}

void scheduleAudioUnitDeferredLayoutSync(juce::AudioProcessorEditor& editor)
{
    // Runs that fire after the editor is deleted find a null pointer and do nothing.
    const juce::Component::SafePointer<juce::AudioProcessorEditor> safeEditor(&editor);
    const auto run = [safeEditor] {
        auto* target = safeEditor.getComponent();
        if (target == nullptr)
            return;
        if (isAppleHost())
            target->setScaleFactor(1.0f);
        target->setBounds(target->getX(), target->getY(), std::max(target->getWidth(), 1),
                          std::max(target->getHeight(), 1));
    };

    // Eight runs in all: one at once and one per listed delay, the last 12 s after this call.
    scheduleLayoutRun(0, run);
    for (const int delayMs : kDeferredLayoutDelaysMs)
        scheduleLayoutRun(delayMs, run);
}
} // namespace

void setDeferredLayoutScheduler(DeferredLayoutScheduler scheduler)
{
    deferredLayoutScheduler() = std::move(scheduler);
}

BeatwireAudioProcessorEditor::BeatwireAudioProcessorEditor(BeatwireAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), processorRef(processor)
{
    // The content exists before setSize, so the resized call that setSize may trigger already
    // finds it.
    content = std::make_unique<BeatwireEditorContent>(processor);
    setSize(kEditorWidth, kEditorHeight);
    content->setVisible(true);
    addChildComponent(content.get());
    content->setBounds(getLocalBounds());

    if (isAudioUnitWrapper(processor.wrapperType))
    {
        pinToCurrentSize(*this);
        scheduleAudioUnitDeferredLayoutSync(*this);
    }
}

BeatwireAudioProcessorEditor::~BeatwireAudioProcessorEditor()
{
    // Destroys the content while the editor is still whole, before the base class tears down.
    content.reset();
}

void BeatwireAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(kPanelBg);
}

void BeatwireAudioProcessorEditor::resized()
{
    if (content != nullptr)
        content->setBounds(0, 0, getWidth(), getHeight());
}

BeatwireAudioProcessorEditorAU::BeatwireAudioProcessorEditorAU(BeatwireAudioProcessor& processor)
    : BeatwireAudioProcessorEditor(processor)
{
}

BeatwireAudioProcessorEditorAU::~BeatwireAudioProcessorEditorAU() = default;

void BeatwireAudioProcessorEditorAU::resetContentTransform()
{
    if (content != nullptr)
        content->setTransform(juce::AffineTransform());
}

void BeatwireAudioProcessorEditorAU::visibilityChanged()
{
    // Hiding does nothing; each showing re-pins the size and queues a fresh set of eight layout
    // runs.
    if (!isShowing())
        return;
    if (isAppleHost())
        setScaleFactor(1.0f);
    pinToCurrentSize(*this);
    resetContentTransform();
    scheduleAudioUnitDeferredLayoutSync(*this);
}

void BeatwireAudioProcessorEditorAU::parentSizeChanged()
{
    pinToCurrentSize(*this);
    if (isAppleHost())
        setScaleFactor(1.0f);
    resetContentTransform();
}

void BeatwireAudioProcessorEditorAU::resized()
{
    if (content == nullptr)
        return;
    // Bounds are set again after the transform reset, so the last setBounds happens under the
    // identity transform.
    content->setBounds(0, 0, getWidth(), getHeight());
    resetContentTransform();
    content->setBounds(0, 0, getWidth(), getHeight());
}

void BeatwireAudioProcessorEditorAU::setScaleFactor(float newScale)
{
    // Apple hosts always get 1.0 whatever they ask, e.g. a request for 2.0 becomes 1.0; other
    // hosts get their value.
    juce::AudioProcessorEditor::setScaleFactor(isAppleHost() ? 1.0f : newScale);
    resetContentTransform();
}
