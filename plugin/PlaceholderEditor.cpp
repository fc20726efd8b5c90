/*
 * A bare 280 x 242 editor that only paints itself black.
 */
#include "PlaceholderEditor.h"

#include "PluginProcessor.h"

PlaceholderEditor::PlaceholderEditor(BeatwireAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor)
{
    setSize(280, 242);
}

void PlaceholderEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}
