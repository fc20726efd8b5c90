/*
 * Works out where in Link's beats a host start lands, and when, from the host's play-head
 * position. planStartEdge takes the quantum from startQuantum. In "Start instantly" it uses the
 * current bar start. Otherwise it defers to computeSyncStartBeat for the chosen alignment. For a
 * next-bar start it moves the time later by how long the host needs to reach that bar at the given
 * tempo. stopEdgeBeat gives a bar start only in the instantly mode.
 */
#include "StartBeat.h"

#include "BeatwireSyncSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

double barStartBefore(double ppq, double quantum)
{
    // Example: ppq 9.5 with quantum 4 gives floor(2.375) * 4 = 8. Negative positions round down,
    // so -1 gives -4.
    return std::floor(ppq / quantum) * quantum;
}

// An absurd host tempo must not overflow the time: a start that
// far ahead saturates at the latest time there is.
std::int64_t laterBy(std::int64_t micros, double shift)
{
    constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
    // The negated test also catches NaN. 9.0e18 is below the int64 maximum, so the cast after it
    // cannot overflow.
    if (!(shift < 9.0e18))
        return kLatest;
    const auto whole = static_cast<std::int64_t>(shift);
    return micros > kLatest - whole ? kLatest : micros + whole;
}

} // namespace

double computeSyncStartBeat(BeatwireAudioProcessor::SyncStartAnchorMode anchor, bool hasPpq, double ppq,
                            double quantum, const juce::AudioPlayHead::PositionInfo& position)
{
    if (!hasPpq)
        return 0.0;

    const auto lastBarStart = position.getPpqPositionOfLastBarStart();
    if (anchor == BeatwireAudioProcessor::NextBar)
    {
        // A quantum below 1 is raised to 1, so the bar arithmetic never divides by zero.
        const double q = std::max(quantum, 1.0);
        const double bar = lastBarStart ? *lastBarStart : barStartBefore(ppq, q);
        // Example: ppq 5.5, bar 4, q 4 gives intoBar 1.5, so the start is 8. At ppq 4.0005 the
        // start stays 4.
        const double intoBar = ppq - bar;
        // On (or within a hair of) a bar line, that bar line is the start.
        return (intoBar > 0.001 && intoBar < q - 0.001) ? bar + q : bar;
    }
    return lastBarStart ? *lastBarStart : ppq;
}

double startQuantum(int linkSessionStartMode, const juce::AudioPlayHead::PositionInfo& position)
{
    if (linkSessionStartMode != BeatwireSyncSettings::ExternalPeers)
        return 4.0;
    if (const auto signature = position.getTimeSignature())
        return std::max(static_cast<double>(signature->numerator), 1.0);
    return 4.0;
}

StartEdge planStartEdge(int linkSessionStartMode, int anchorMode,
                        const juce::AudioPlayHead::PositionInfo& position, double bpm, std::int64_t edgeMicros)
{
    StartEdge start;
    const auto ppqPosition = position.getPpqPosition();
    start.hasBeat = ppqPosition.hasValue();
    const double ppq = ppqPosition ? *ppqPosition : 0.0;
    start.quantum = startQuantum(linkSessionStartMode, position);
    start.hostMicros = edgeMicros;

    if (linkSessionStartMode == BeatwireSyncSettings::StartInstantly)
    {
        if (!start.hasBeat)
            start.beat = 0.0;
        else if (const auto lastBarStart = position.getPpqPositionOfLastBarStart())
            start.beat = *lastBarStart;
        else
            start.beat = barStartBefore(ppq, std::max(start.quantum, 1.0));
        return start;
    }

    const auto anchor = anchorMode == BeatwireSyncSettings::NextBar ? BeatwireAudioProcessor::NextBar
                                                                    : BeatwireAudioProcessor::DawBarStart;
    start.beat = computeSyncStartBeat(anchor, start.hasBeat, ppq, start.quantum, position);
    if (anchor == BeatwireAudioProcessor::NextBar && start.hasBeat && bpm > 0.0 && start.beat - ppq > 0.0001)
    {
        // Example: at 120 BPM, with start 8 and ppq 5.5, each beat is 0.5 s, so 2.5 beats is
        // 1,250,000 us. The added 0.5 makes the truncation in laterBy round to nearest.
        const double shift = (60.0 / bpm) * (start.beat - ppq) * 1000000.0 + 0.5;
        start.hostMicros = laterBy(start.hostMicros, shift);
    }
    return start;
}

double stopEdgeBeat(int linkSessionStartMode, const juce::AudioPlayHead::PositionInfo& position)
{
    const auto ppq = position.getPpqPosition();
    if (linkSessionStartMode != BeatwireSyncSettings::StartInstantly || !ppq)
        return -1.0;
    if (const auto lastBarStart = position.getPpqPositionOfLastBarStart())
        return *lastBarStart;
    // Without the host's bar start it assumes four-beat bars, so ppq 9.5 gives 8.
    return std::floor(*ppq * 0.25) * 4.0;
}
