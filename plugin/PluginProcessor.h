#pragma once

#include "BeatwireSyncSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

// The plug-in's processor: follows the host's transport and tempo on the
// audio thread and reports them to Syncwarden as UDP commands. Audio passes
// through unchanged.
class BeatwireAudioProcessor : public juce::AudioProcessor
{
public:
    // The start-beat alignment that travels with the project, in the values
    // the settings store holds.
    enum SyncStartAnchorMode : std::int32_t
    {
        DawBarStart = BeatwireSyncSettings::DawBarStart,
        NextBar = BeatwireSyncSettings::NextBar
    };

    BeatwireAudioProcessor();
    ~BeatwireAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The sync switch (the editor's sync pill and the state restore).
    void enableLinkSync(bool on);

    // The bridge switch's rule: the editor's bridge pill calls it with the
    // flipped value, the state restore with the restored one. Off sends
    // "DISARM_SYNC"; on arms again while the sync switch is on.
    void setBridgeEnabled(bool on);

    // One datagram each to Syncwarden, on a socket of their own.
    void sendSyncArmCommandToDaemon(bool arm) const;
    void sendSyncCommandToDaemon(bool start, bool hasBeat, double beat, double quantum,
                                 std::int64_t hostMicros, double bpm) const;
    void sendDawTransportStopToDaemon(std::int64_t hostMicros, double beat, double quantum = 4.0) const;

    // Shared between the host's message thread (editor, switches, state) and
    // its audio thread (processBlock); each is read and written whole, and no
    // order between two of them is relied on.
    std::atomic<bool> bridgeEnabled{true};                          // message: editor, restore; audio: read
    std::atomic<bool> linkSyncEnabled{true};                        // message: enableLinkSync; audio: read
    std::atomic<SyncStartAnchorMode> syncStartAnchorMode{DawBarStart}; // message only: menu, restore, save
    std::atomic<bool> armCommandSent{false};                        // both
    std::atomic<bool> lastReportedPlaying{false};                   // both
    std::atomic<bool> hostPlaying{false};                           // both
    std::atomic<double> lastBpm{BeatwireSyncSettings::kInitialTempoBpm}; // audio writes; editor reads
    std::atomic<bool> lastKnownPlaying{false};                      // audio writes; enableLinkSync reads
    // Tracking state of processBlock, reset by prepareToPlay (which hosts never
    // run alongside processBlock).
    std::atomic<std::int64_t> lastTimeInSamples{-1};
    std::atomic<std::int64_t> bpmEstimateSamples{-1};
    std::atomic<double> bpmEstimatePpq{0.0};
    std::atomic<double> smoothedBpm{BeatwireSyncSettings::kInitialTempoBpm};

private:
    bool isAudioUnit() const;
    void trackPosition(const juce::AudioPlayHead::PositionInfo& position, int numSamples,
                       double& bpm, std::int64_t& hostMicros);
    void reportTransportEdge(const juce::AudioPlayHead::PositionInfo& position, bool playing, double bpm);
    void takeTransportStateFromHost();

    // Lets the editor's settings menu, whose answer can come after the editor
    // and the processor are gone, find out whether the processor still exists.
    // Message thread: the menu's answer, and the host deleting the processor.
    JUCE_DECLARE_WEAK_REFERENCEABLE(BeatwireAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BeatwireAudioProcessor)
};
