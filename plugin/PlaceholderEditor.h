#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class BeatwireAudioProcessor;

// A plain panel of the editor's size, until the status panel takes its place.
class PlaceholderEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlaceholderEditor(BeatwireAudioProcessor& processor);
    void paint(juce::Graphics& g) override;
};
