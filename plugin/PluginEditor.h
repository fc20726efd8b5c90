#pragma once

#include "BeatwireEditorContent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class BeatwireAudioProcessor;

// The plug-in's fixed 280 x 242 editor; all drawing and clicking happens in
// its content. Message thread only.
class BeatwireAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit BeatwireAudioProcessorEditor(BeatwireAudioProcessor& processor);
    ~BeatwireAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Reached by createEditor and the Audio Unit subclass to reset its transform.
    std::unique_ptr<BeatwireEditorContent> content;
    BeatwireAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BeatwireAudioProcessorEditor)
};

// Under the Audio Unit wrappers: keeps the panel at its own size, unscaled in
// Apple's hosts, and re-applies that over the first seconds after each showing,
// while hosts are still laying out their plug-in windows.
class BeatwireAudioProcessorEditorAU : public BeatwireAudioProcessorEditor
{
public:
    explicit BeatwireAudioProcessorEditorAU(BeatwireAudioProcessor& processor);
    ~BeatwireAudioProcessorEditorAU() override;

    void visibilityChanged() override;
    void resized() override;
    void parentSizeChanged() override;
    void setScaleFactor(float newScale) override;

private:
    void resetContentTransform();
};

// Queues one deferred layout run on the message thread after the delay (0:
// as soon as possible). Tests install their own to drive time themselves; an
// empty one restores JUCE's message thread.
using DeferredLayoutScheduler = std::function<void(int delayMs, std::function<void()> run)>;
void setDeferredLayoutScheduler(DeferredLayoutScheduler scheduler);
