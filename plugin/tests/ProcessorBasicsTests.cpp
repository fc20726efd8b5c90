/*
 * Checks the processor's fixed identity, its starting state, which main bus layouts it accepts,
 * the editor's size, and isAppleHost's answer for each host type. Processors come from
 * makeProcessor under a chosen wrapper type. The Processor fixture adds nothing to FreshHome,
 * whose setup and teardown run around each case.
 */
#include "AppleHost.h"
#include "FreshHome.h"
#include "PluginTestHost.h"

#include "BeatwireSyncSettings.h"

#include <gtest/gtest.h>

namespace beatwire::testing
{
namespace
{

class Processor : public FreshHome
{
};

using Set = juce::AudioChannelSet;

TEST_F(Processor, IdentityProgramsAndMidi)
{
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_LV2);
    EXPECT_EQ(processor->getName(), "Beatwire");
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_TRUE(processor->getProgramName(0).isEmpty());
    EXPECT_FALSE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getChannelLayoutOfBus(true, 0), Set::stereo());
    EXPECT_EQ(processor->getChannelLayoutOfBus(false, 0), Set::stereo());
}

TEST_F(Processor, NewInstanceStartsWithBothSwitchesOnWhateverTheSettingsHold)
{
    // Saved settings are written before construction, so the checks below show the starting values
    // hold regardless of them.
    ASSERT_TRUE(BeatwireSyncSettings::writeSyncStartAnchorMode(1));
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE(processor->bridgeEnabled);
    EXPECT_TRUE(processor->linkSyncEnabled);
    EXPECT_EQ(processor->syncStartAnchorMode.load(), BeatwireAudioProcessor::DawBarStart);
    EXPECT_FALSE(processor->armCommandSent);
    EXPECT_DOUBLE_EQ(processor->lastBpm, 120.0);
    EXPECT_EQ(processor->lastTimeInSamples.load(), -1);
}

TEST_F(Processor, MainBusesMayBeMonoOrStereoInMostPairs)
{
    struct Case
    {
        std::optional<Set> input, output;
        bool supported;
    };
    // Accepted: any mono or stereo pair, and a disabled or absent input with a usable output.
    // Rejected: a disabled or absent output, 5.1, two discrete channels, or a lone left channel on
    // either side.
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), true},
        {Set::stereo(), Set::mono(), true},
        {Set::mono(), Set::mono(), true},
        {Set::disabled(), Set::mono(), true},
        {std::nullopt, Set::stereo(), true}, // no input bus at all
        {Set::stereo(), Set::disabled(), false},
        {Set::stereo(), std::nullopt, false},
        {Set::stereo(), Set::create5point1(), false},
        {Set::create5point1(), Set::stereo(), false},
        {Set::stereo(), Set::discreteChannels(2), false},
        {Set::discreteChannels(2), Set::stereo(), false},
        {Set::stereo(), Set::channelSetWithChannels({juce::AudioChannelSet::left}), false},
        {Set::channelSetWithChannels({juce::AudioChannelSet::left}), Set::stereo(), false},
    };
    // One processor answers every case.
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.input)
            layout.inputBuses.add(*c.input);
        if (c.output)
            layout.outputBuses.add(*c.output);
        EXPECT_EQ(processor->isBusesLayoutSupported(layout), c.supported)
            << (c.input ? c.input->getDescription() : juce::String("none")) << " -> "
            << (c.output ? c.output->getDescription() : juce::String("none"));
    }
}

TEST_F(Processor, EditorIsTheFixedSizePanel)
{
    // Declared first, so the GUI initialiser exists before the editor is created and outlives both
    // editor and processor.
    const juce::ScopedJuceInitialiser_GUI gui;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    ASSERT_NE(editor, nullptr);
    // Matches the 280 by 242 images the render tests address, such as pixel (276, 238).
    EXPECT_EQ(editor->getWidth(), 280);
    EXPECT_EQ(editor->getHeight(), 242);
}

TEST(AppleHost, GarageBandLogicAndMainStageOnly)
{
    using Host = juce::PluginHostType;
    struct Case
    {
        Host::HostType type;
        bool apple;
    };
    const Case cases[] = {
        {Host::AppleGarageBand, true}, {Host::AppleLogic, true},  {Host::AppleMainStage, true},
        {Host::AppleInfoHelper, false}, {Host::Ardour, false},    {Host::AbletonLiveGeneric, false},
        {Host::UnknownHost, false},
    };
    for (const auto& c : cases)
    {
        // Forces the host type isAppleHost sees; the nullopt call after the loop restores real
        // detection.
        overrideHostType(c.type);
        EXPECT_EQ(isAppleHost(), c.apple) << static_cast<int>(c.type);
    }
    overrideHostType(std::nullopt);
    EXPECT_FALSE(isAppleHost()); // this test binary's name is no Apple host
}

} // namespace
} // namespace beatwire::testing
