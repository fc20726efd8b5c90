/*
 * Runs the plug-in's audio side and its switches. Audio passes through. While the bridge switch is
 * on, each block reads the host's play head for tempo, time and transport, then sends one tempo
 * datagram. While Link sync is also on, a change in the transport sends a start or stop command,
 * with a beat from the start-edge helpers. The message thread flips the switches, which send arm,
 * disarm and stop commands, and saves and restores them. Members both threads touch are checked at
 * compile time to be lock-free atomics.
 */
#include "PluginProcessor.h"

#include "AppleHost.h"
#include "AudioThreadSettings.h"
#include "BeatwireSyncSettings.h"
#include "CommandText.h"
#include "ConsoleLine.h"
#include "DaemonCommandSocket.h"
#include "HostTime.h"
#include "PluginEditor.h"
#include "StartBeat.h"
#include "TempoDatagramSender.h"
#include "TempoTracking.h"

#include <unistd.h>

// Compilation fails on any platform where one of these atomics would need a lock.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<double>::is_always_lock_free
                  && std::atomic<std::int64_t>::is_always_lock_free
                  && std::atomic<BeatwireAudioProcessor::SyncStartAnchorMode>::is_always_lock_free,
              "the audio thread shares these members with the message thread and must not take a lock for them");

BeatwireAudioProcessor::BeatwireAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // Only works out where the settings files live, so the audio thread need
    // not allocate for them; the settings themselves are read when needed.
    AudioThreadSettings::prepare();
}

// Closing the plug-in sends nothing: a session it armed or started stays so.
BeatwireAudioProcessor::~BeatwireAudioProcessor() = default;

const juce::String BeatwireAudioProcessor::getName() const
{
    return "Beatwire";
}

void BeatwireAudioProcessor::prepareToPlay(double, int)
{
    // -1 marks that no sample position has been seen, so the first block after preparing has
    // nothing to compare with.
    lastTimeInSamples = -1;
    bpmEstimateSamples = -1;
    bpmEstimatePpq = 0.0;
    const double carriedBpm = lastBpm;
    // The smoothing filter restarts from the last tempo sent, or from the initial tempo when none
    // is known.
    smoothedBpm = carriedBpm > 0.0 ? carriedBpm : BeatwireSyncSettings::kInitialTempoBpm;
}

void BeatwireAudioProcessor::releaseResources() {}

void BeatwireAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // Clears output channels with no matching input without going past the buffer's own channel
    // count; e.g. mono in and stereo out clears channel 1.
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels() && channel < channels; ++channel)
        buffer.clear(channel, 0, numSamples);

    // With the bridge off the audio still passes through, but no command of any kind is sent.
    if (!bridgeEnabled)
        return;

    // Covers any state where sync is on but armCommandSent is false; the flag limits it to one
    // ARM_SYNC until a switch clears it.
    if (linkSyncEnabled && !armCommandSent)
    {
        sendSyncArmCommandToDaemon(true);
        armCommandSent = true;
    }

    const double previousBpm = lastBpm;
    // Without a host tempo the block carries the last known tempo, or the initial one before any
    // is known.
    double bpm = previousBpm > 0.0 ? previousBpm : BeatwireSyncSettings::kInitialTempoBpm;
    std::int64_t hostMicros = getHostTimeMicrosMatchingLinkClock();

    // With no play head or no position the tempo command still goes out, with the carried tempo
    // and the plug-in's own clock.
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            trackPosition(*position, numSamples, bpm, hostMicros);

    TempoDatagramSender::shared().send(tempoCommand(bpm, hostMicros));
}

// Updates bpm and hostMicros in place for the caller's tempo command, and keeps the transport and
// tempo-estimate state between blocks.
void BeatwireAudioProcessor::trackPosition(const juce::AudioPlayHead::PositionInfo& position, int numSamples,
                                           double& bpm, std::int64_t& hostMicros)
{
    const bool isAU = isAudioUnit();
    const auto hostBpm = position.getBpm();
    const bool hostTempoUsable = hostBpm && *hostBpm > 0.0;
    if (hostTempoUsable)
        bpm = *hostBpm;
    hostMicros = commandHostMicros(isAU, position);

    // Some Audio Unit hosts report the transport stopped while their position
    // rolls on; counting them as playing still catches their starts.
    bool advancing = false;
    const auto timeInSamples = position.getTimeInSamples();
    // Blocks without a sample position leave lastTimeInSamples as it was, so the next comparison
    // spans the gap.
    if (timeInSamples)
    {
        advancing = positionAdvances(lastTimeInSamples, *timeInSamples, numSamples);
        lastTimeInSamples = *timeInSamples;
    }
    const bool playing = position.getIsPlaying() || (isAU && advancing);
    hostPlaying = playing;
    lastKnownPlaying = playing;

    const auto ppq = position.getPpqPosition();
    // Estimates only under Audio Unit hosts that give no usable tempo but give both positions. The
    // reference moves to this block on each such block, so every estimate compares against the
    // previous one.
    if (isAU && !hostTempoUsable && ppq && timeInSamples)
    {
        if (const auto estimate = estimateTempo(bpmEstimateSamples, bpmEstimatePpq, *timeInSamples, *ppq, getSampleRate()))
            bpm = *estimate;
        bpmEstimatePpq = *ppq;
        bpmEstimateSamples = *timeInSamples;
    }

    if (isAU)
    {
        if (AudioThreadSettings::readAuBpmSmoothingEnabled())
        {
            double smoothed = smoothTempo(smoothedBpm, bpm);
            // Snapping applies only to a positive result.
            if (smoothed > 0.0)
                smoothed = snapTempo(smoothed);
            bpm = smoothed;
        }
        // The state keeps the snapped tempo, so the next block filters from it.
        smoothedBpm = bpm;
        lastBpm = bpm;
    }
    else if (hostTempoUsable)
    {
        // Other formats keep the last host tempo when a block has none, so a missing tempo does
        // not reset it.
        lastBpm = bpm;
    }

    // Compared with the last reported state, which takeTransportStateFromHost also sets when the
    // switch flips, so turning sync on never counts as an edge.
    if (linkSyncEnabled && playing != lastReportedPlaying)
        reportTransportEdge(position, playing, bpm);
}

void BeatwireAudioProcessor::reportTransportEdge(const juce::AudioPlayHead::PositionInfo& position, bool playing,
                                                 double bpm)
{
    // The moment of the edge, before reading settings files delays it.
    const std::int64_t edgeMicros = commandHostMicros(isAudioUnit(), position);

    if (playing)
    {
        const int mode = AudioThreadSettings::readLinkSessionStartMode();
        const int anchor = AudioThreadSettings::readSyncStartAnchorMode();
        // When the plan has no beat, the start command carries beat 0.0.
        const StartEdge start = planStartEdge(mode, anchor, position, bpm, edgeMicros);
        sendSyncCommandToDaemon(true, start.hasBeat, start.beat, start.quantum, start.hostMicros, bpm);
        writeConsoleLine(STDOUT_FILENO, ">>> DAW transport STARTED - START_SYNC to daemon <<<");
    }
    else
    {
        const int mode = AudioThreadSettings::readLinkSessionStartMode();
        sendDawTransportStopToDaemon(edgeMicros, stopEdgeBeat(mode, position));
        writeConsoleLine(STDOUT_FILENO, ">>> DAW transport STOPPED - DAW_STOP to daemon (sync armed unchanged) <<<");
    }
    // Recorded after the command is sent, so each change is reported once.
    lastReportedPlaying = playing;
}

bool BeatwireAudioProcessor::isAudioUnit() const
{
    return wrapperType == wrapperType_AudioUnit || wrapperType == wrapperType_AudioUnitv3;
}

double BeatwireAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool BeatwireAudioProcessor::acceptsMidi() const { return false; }
bool BeatwireAudioProcessor::producesMidi() const { return false; }
bool BeatwireAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* BeatwireAudioProcessor::createEditor()
{
    // Only Audio Unit wrappers get the subclass that pins size and scale; it starts at scale 1 in
    // Apple hosts, with the identity transform on its content.
    if (!isAudioUnit())
        return new BeatwireAudioProcessorEditor(*this);

    auto* editor = new BeatwireAudioProcessorEditorAU(*this);
    if (isAppleHost())
        editor->setScaleFactor(1.0f);
    if (editor->content != nullptr)
        editor->content->setTransform(juce::AffineTransform());
    return editor;
}

bool BeatwireAudioProcessor::hasEditor() const { return true; }

int BeatwireAudioProcessor::getNumPrograms() { return 1; }
int BeatwireAudioProcessor::getCurrentProgram() { return 0; }
void BeatwireAudioProcessor::setCurrentProgram(int) {}
const juce::String BeatwireAudioProcessor::getProgramName(int) { return {}; }
void BeatwireAudioProcessor::changeProgramName(int, const juce::String&) {}

bool BeatwireAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto mainOutput = layouts.getMainOutputChannelSet();
    const auto mainInput = layouts.getMainInputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // Output must be mono or stereo, and input may be off, mono or stereo in any pairing; e.g.
    // stereo in with mono out passes, and 5.1 out fails.
    if (mainOutput != mono && mainOutput != stereo)
        return false;
    return mainInput.isDisabled() || mainInput == mainOutput || mainInput == mono || mainInput == stereo;
}

// Switches and commands --------------------------------------------------------

void BeatwireAudioProcessor::enableLinkSync(bool on)
{
    // With the bridge off only the switch is recorded; setBridgeEnabled sends the arm when the
    // bridge comes on.
    if (!bridgeEnabled)
    {
        linkSyncEnabled = on;
        return;
    }

    // processBlock reports edges only while the switch is on, so the switch is
    // off while the transport flags change: turning off takes effect first,
    // turning on last. An audio block running meanwhile then never takes the
    // transport the host is already rolling for a start.
    if (!on)
        linkSyncEnabled = false;
    takeTransportStateFromHost();
    linkSyncEnabled = on;

    // Arm or disarm goes out on every call, even when the switch does not change.
    sendSyncArmCommandToDaemon(on);
    armCommandSent = on;

    // Turning off also sends STOP_SYNC stamped on the plug-in's own clock; a stop does not use the
    // beat, quantum and tempo given here.
    if (!on)
        sendSyncCommandToDaemon(false, false, 0.0, 4.0, getHostTimeMicrosMatchingLinkClock(), 0.0);
}

// The switch itself is never a transport edge: a host already playing starts
// Link only at its next start.
void BeatwireAudioProcessor::takeTransportStateFromHost()
{
    // With a play head but no position, both flags stay as they were; without a play head, the
    // audio thread's last known state is used.
    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            hostPlaying = position->getIsPlaying();
            lastReportedPlaying = position->getIsPlaying();
        }
    }
    else
    {
        const bool known = lastKnownPlaying;
        hostPlaying = known;
        lastReportedPlaying = known;
    }
}

void BeatwireAudioProcessor::setBridgeEnabled(bool on)
{
    // Turning off disarms; turning on arms only when sync is also on, and otherwise sends nothing.
    bridgeEnabled = on;
    if (!on)
    {
        sendSyncArmCommandToDaemon(false);
        armCommandSent = false;
    }
    else if (linkSyncEnabled)
    {
        sendSyncArmCommandToDaemon(true);
        armCommandSent = true;
    }
}

void BeatwireAudioProcessor::sendSyncArmCommandToDaemon(bool arm) const
{
    sendCommandOnOwnSocket(armCommand(arm));
}

void BeatwireAudioProcessor::sendSyncCommandToDaemon(bool start, bool hasBeat, double beat, double quantum,
                                                     std::int64_t hostMicros, double bpm) const
{
    // A stop ignores hasBeat, beat, quantum and bpm.
    if (start)
        sendCommandOnOwnSocket(startCommand(hasBeat ? beat : 0.0, hostMicros, quantum, bpm));
    else
        sendCommandOnOwnSocket(stopCommand(hostMicros));
}

void BeatwireAudioProcessor::sendDawTransportStopToDaemon(std::int64_t hostMicros, double beat, double quantum) const
{
    sendCommandOnOwnSocket(dawStopCommand(hostMicros, beat, quantum));
}

// Saved state -------------------------------------------------------------------

namespace
{

constexpr int kStateVersion = 2;
constexpr int kStateVersionWithoutAnchor = 1;

} // namespace

void BeatwireAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    // Writes 10 bytes in order: version int, bridge byte, sync byte, anchor int, with the ints as
    // 4-byte little-endian values as JUCE streams write them.
    juce::MemoryOutputStream stream(destination, false);
    stream.writeInt(kStateVersion);
    stream.writeByte(bridgeEnabled ? 1 : 0);
    stream.writeByte(linkSyncEnabled ? 1 : 0);
    stream.writeInt(static_cast<int>(syncStartAnchorMode.load()));
}

void BeatwireAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryInputStream stream(data, static_cast<size_t>(sizeInBytes), false);
    // Data too short for a version, or of an unknown version, leaves every setting as it was.
    if (stream.getNumBytesRemaining() < 4)
        return;
    const int version = stream.readInt();
    if (version != kStateVersion && version != kStateVersionWithoutAnchor)
        return;

    // A byte past the end reads as 0: off.
    const bool bridgeOn = stream.readByte() != 0;
    const bool syncOn = stream.readByte() != 0;

    // Version 1 data, or version 2 data cut before the anchor, keeps the current anchor.
    if (version == kStateVersion && stream.getNumBytesRemaining() >= 4)
    {
        // Any value but NextBar restores DawBarStart; the anchor is also written through
        // BeatwireSyncSettings.
        const auto anchor = stream.readInt() == NextBar ? NextBar : DawBarStart;
        syncStartAnchorMode = anchor;
        BeatwireSyncSettings::writeSyncStartAnchorMode(static_cast<int>(anchor));
    }

    // The bridge is set first, so enableLinkSync sees the restored bridge state and sends or
    // withholds its commands by it.
    setBridgeEnabled(bridgeOn);
    enableLinkSync(syncOn);
}

// The host's way in ---------------------------------------------------------------

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host calls this for each new instance and takes ownership of it.
    return new BeatwireAudioProcessor();
}
