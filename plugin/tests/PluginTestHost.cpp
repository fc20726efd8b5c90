/*
 * Implements the scripted play head and the test host. TestHost builds the processor under a
 * chosen wrapper type, prepares it and hands it the ScriptedPlayHead. After each processed block
 * it calls advance, so the next block sees a later position. advance moves only the fields the
 * position already holds.
 */
#include "PluginTestHost.h"

#include <cmath>

namespace beatwire::testing
{

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    // No position set gives the empty answer; otherwise a copy of it.
    if (!position)
        return {};
    return *position;
}

void ScriptedPlayHead::advance(int numSamples, double sampleRate)
{
    if (!rolling || !position)
        return;
    if (const auto samples = position->getTimeInSamples())
        position->setTimeInSamples(*samples + numSamples);
    const auto bpm = position->getBpm();
    const auto ppq = position->getPpqPosition();
    if (bpm && ppq)
    {
        // Quarters advance by seconds times beats per second: 512 samples at 48 kHz and 120 BPM
        // add 0.010667 × 2 = 0.0213.
        const double next = *ppq + numSamples / sampleRate * *bpm / 60.0;
        position->setPpqPosition(next);
        if (position->getPpqPositionOfLastBarStart())
        {
            const auto signature = position->getTimeSignature();
            // Bar length in quarters: 3/4 and 6/8 both give 3, and no signature assumes 4.
            const double barLength = signature ? signature->numerator * 4.0 / signature->denominator : 4.0;
            position->setPpqPositionOfLastBarStart(std::floor(next / barLength) * barLength);
        }
    }
    if (const auto stamp = position->getHostTimeNs())
        position->setHostTimeNs(*stamp + static_cast<std::uint64_t>(numSamples / sampleRate * 1e9));
}

juce::AudioPlayHead::PositionInfo hostPosition(bool playing, double ppq, double bpm,
                                               std::int64_t timeInSamples, int numerator)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying(playing);
    position.setPpqPosition(ppq);
    position.setBpm(bpm);
    position.setTimeInSamples(timeInSamples);
    position.setTimeSignature(juce::AudioPlayHead::TimeSignature{numerator, 4});
    // Takes the numerator as the bar length in quarters, so ppq 9.5 in 4/4 puts the last bar start
    // at 8.
    position.setPpqPositionOfLastBarStart(std::floor(ppq / numerator) * numerator);
    return position;
}

std::unique_ptr<BeatwireAudioProcessor> makeProcessor(juce::AudioProcessor::WrapperType wrapperType)
{
    // Reset right after, so processors made later are not tagged with this wrapper type.
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapperType);
    auto processor = std::make_unique<BeatwireAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

TestHost::TestHost(juce::AudioProcessor::WrapperType wrapperType, double rate, int size)
    : buffer(2, size), sampleRate(rate), blockSize(size), plugin(makeProcessor(wrapperType))
{
    plugin->setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin->prepareToPlay(sampleRate, blockSize);
    plugin->setPlayHead(&playHead);
}

void TestHost::block(int numSamples)
{
    // Zero or a negative count means the host's block size.
    const int samples = numSamples > 0 ? numSamples : blockSize;
    buffer.setSize(2, samples, false, false, true);
    plugin->processBlock(buffer, midi);
    playHead.advance(samples, sampleRate);
}

void TestHost::blocks(int count, int numSamples)
{
    for (int i = 0; i < count; ++i)
        block(numSamples);
}

void TestHost::removePlayHead()
{
    plugin->setPlayHead(nullptr);
}

} // namespace beatwire::testing
