#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace beatwire::testing
{

using Wrapper = juce::AudioProcessor::WrapperType;
inline constexpr Wrapper kVst3 = juce::AudioProcessor::wrapperType_VST3;
inline constexpr Wrapper kLv2 = juce::AudioProcessor::wrapperType_LV2;
inline constexpr Wrapper kAu = juce::AudioProcessor::wrapperType_AudioUnit;

// A host's play head whose answers the test scripts. With no position set it
// answers "no position". While rolling, every block moves the position on:
// samples, and quarter notes at the position's tempo, with the last bar start
// following when the position has one.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;

    void advance(int numSamples, double sampleRate);

    std::optional<PositionInfo> position;
    bool rolling = false;
};

// A position with the fields a full-featured host reports.
juce::AudioPlayHead::PositionInfo hostPosition(bool playing, double ppq, double bpm,
                                               std::int64_t timeInSamples, int numerator = 4);

// Creates the processor as the given plug-in wrapper would.
std::unique_ptr<BeatwireAudioProcessor> makeProcessor(juce::AudioProcessor::WrapperType wrapperType);

// Plays the part of a host: owns a processor made under a wrapper type,
// prepares it, gives it the scripted play head and runs stereo blocks.
class TestHost
{
public:
    explicit TestHost(juce::AudioProcessor::WrapperType wrapperType, double sampleRate = 48000.0, int blockSize = 512);

    BeatwireAudioProcessor& processor() { return *plugin; }

    // One block of `numSamples` (the host's block size when 0); the play head
    // then moves on when rolling.
    void block(int numSamples = 0);
    void blocks(int count, int numSamples = 0);

    // The host offers no play head from now on.
    void removePlayHead();

    ScriptedPlayHead playHead;
    juce::AudioBuffer<float> buffer;
    const double sampleRate;
    const int blockSize;

private:
    std::unique_ptr<BeatwireAudioProcessor> plugin;
    juce::MidiBuffer midi;
};

} // namespace beatwire::testing
