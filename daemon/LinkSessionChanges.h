#pragma once

#include <ableton/Link.hpp>

#include <chrono>
#include <cstdint>

// Every change Syncwarden makes to a captured Link session state. Each checks
// the values as it uses them and, where it moves the timeline, the session
// before and after it, against what a Link timeline can hold
// (TimelineRange.h). It returns null when it has made the change, or else the
// name of the first value out of range, leaving the state as it was.

using LinkSessionState = ableton::Link::SessionState;

// The tempo at the start time, then the start or stop there with the beat
// forced at that time, or, when `request`, requested in phase with the
// other peers.
struct SessionStart
{
    double tempo;
    std::chrono::microseconds at;
    double beat;
    double quantum;
    bool playing;
    bool request;
};
const char* startSession(LinkSessionState& state, const SessionStart& start, std::chrono::microseconds now);

const char* changeTempo(LinkSessionState& state, double bpm, std::chrono::microseconds at,
                        std::chrono::microseconds now);

const char* forceBeat(LinkSessionState& state, double beat, std::chrono::microseconds at, double quantum,
                      std::chrono::microseconds now);

// Leaves the timeline alone, so it is never refused: at a host time that
// cannot be used it stops now. Returns the time it stopped at.
std::chrono::microseconds stopPlaying(LinkSessionState& state, std::chrono::microseconds at,
                                      std::chrono::microseconds now);

// Puts at now the beat that the timeline would reach `deltaUs` from now.
const char* shiftByDrift(LinkSessionState& state, int64_t deltaUs, double quantum, std::chrono::microseconds now);

// The beats from the timeline's anchor, the session's beat 0, to now: the
// session's own beat count, of which every peer's beat keeps the phase.
double beatsFromTimelineAnchor(const LinkSessionState& state, std::chrono::microseconds now);
