/*
 * Makes checked changes to a captured Link session state. Each public change first tests its own
 * arguments against the TimelineRange limits, then runs its edit through changeWithinTimeline.
 * That helper tests the session as it stands with sessionBeatAllowsChange and the edited copy with
 * sessionBeatFitsTimeline, and writes the copy back only when both pass. stopPlaying skips all of
 * this and falls back to now. beatsFromTimelineAnchor recovers the session's own beat count from a
 * phase taken against a huge quantum.
 */
#include "LinkSessionChanges.h"

#include "TimelineRange.h"

namespace
{

using std::chrono::microseconds;

// Link tells the anchor only as a phase: against a quantum more than twice
// as long as any session in range, the phase is the beat count itself, or
// the count plus the quantum when it is negative.
constexpr double kAnchorQuantum = 1e12;

// The session's value out of range, by `fits`, or null.
const char* sessionBeyondTimeline(const LinkSessionState& state, microseconds now, bool (*fits)(double))
{
    // The beat at now is tested first, so when both values are out of range it is the one named.
    if (!fits(state.beatAtTime(now, 0.0)))
        return "beat at now";
    if (!fits(beatsFromTimelineAnchor(state, now)))
        return "timeline anchor";
    return nullptr;
}

// Makes the change on a copy, kept only when the session's range allows it.
template <typename Change>
const char* changeWithinTimeline(LinkSessionState& state, microseconds now, Change&& change)
{
    if (const char* beyond = sessionBeyondTimeline(state, now, sessionBeatAllowsChange))
        return beyond;
    // The edit goes to a copy because the session setters change the state at once; a refused edit
    // must leave the caller's state untouched.
    LinkSessionState changed = state;
    change(changed);
    if (const char* beyond = sessionBeyondTimeline(changed, now, sessionBeatFitsTimeline))
        return beyond;
    state = changed;
    return nullptr;
}

} // namespace

const char* startSession(LinkSessionState& state, const SessionStart& start, microseconds now)
{
    if (!hostTimeFitsTimeline(start.at, now))
        return "host time";
    if (!beatFitsTimeline(start.beat))
        return "beat";
    if (!quantumFitsTimeline(start.quantum))
        return "quantum";
    return changeWithinTimeline(state, now, [&](LinkSessionState& changed) {
        changed.setTempo(start.tempo, start.at);
        if (start.request)
        {
            changed.setIsPlayingAndRequestBeatAtTime(start.playing, start.at, start.beat, start.quantum);
        }
        else
        {
            changed.setIsPlaying(start.playing, start.at);
            changed.forceBeatAtTime(start.beat, start.at, start.quantum);
        }
    });
}

const char* changeTempo(LinkSessionState& state, double bpm, microseconds at, microseconds now)
{
    if (!hostTimeFitsTimeline(at, now))
        return "host time";
    return changeWithinTimeline(state, now, [&](LinkSessionState& changed) { changed.setTempo(bpm, at); });
}

const char* forceBeat(LinkSessionState& state, double beat, microseconds at, double quantum, microseconds now)
{
    if (!hostTimeFitsTimeline(at, now))
        return "host time";
    if (!beatFitsTimeline(beat))
        return "beat";
    if (!quantumFitsTimeline(quantum))
        return "quantum";
    return changeWithinTimeline(state, now,
                                [&](LinkSessionState& changed) { changed.forceBeatAtTime(beat, at, quantum); });
}

microseconds stopPlaying(LinkSessionState& state, microseconds at, microseconds now)
{
    // Only the host time can be out of range here, and it falls back to now instead of being
    // refused.
    const microseconds stopAt = hostTimeFitsTimeline(at, now) ? at : now;
    state.setIsPlaying(false, stopAt);
    return stopAt;
}

const char* shiftByDrift(LinkSessionState& state, int64_t deltaUs, double quantum, microseconds now)
{
    if (!driftChangeFitsTimeline(deltaUs))
        return "drift";
    if (!quantumFitsTimeline(quantum))
        return "quantum";
    return changeWithinTimeline(state, now, [&](LinkSessionState& changed) {
        // At 120 bpm, which is 2 beats a second, a delta of 500000 us reads the beat half a second
        // ahead, one beat later than now, and forces it at now. A negative delta moves the
        // timeline back the same way.
        const double beat = changed.beatAtTime(now + microseconds{deltaUs}, quantum);
        changed.forceBeatAtTime(beat, now, quantum);
    });
}

double beatsFromTimelineAnchor(const LinkSessionState& state, microseconds now)
{
    const double phase = state.phaseAtTime(now, kAnchorQuantum);
    // The phase lies in [0, 1e12). A count of 7 gives a phase of 7, which is returned as it is; a
    // count of -3 gives 1e12 - 3, which is past the half and so maps back to -3.
    return phase < kAnchorQuantum / 2 ? phase : phase - kAnchorQuantum;
}
