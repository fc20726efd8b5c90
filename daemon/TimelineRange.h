#pragma once

#include <chrono>
#include <cstdint>

// What a Link timeline can hold. Link keeps beats as micro-beats and times as
// microseconds, both in signed 64 bits (9.2 * 10^18), and converts between
// them at any tempo from 20 to 999 BPM (3,000,000 to about 60,060
// microseconds a beat). Its clock is taken to stay below 10^16 microseconds
// (317 years of uptime).
//
// What a command carries: beats and quanta up to 10^10; host times within an
// hour of Link's clock now (a plug-in stamps its commands with now, or with
// the next bar line); drifts within an hour, so a drift change is at most two.
//
// One command within those holds, a sequence need not: a tempo change keeps
// the beat at its own time, so one made an hour from now moves the beat at
// now by up to 3,600 s * (999 - 20) / 60 s = 58,740 beats, and a forced beat
// moves the timeline's anchor (the session's beat 0, the origin of every
// peer's quantum grid) by up to half a quantum. Both add up over a sequence.
// So a change is made on a captured session state only when after it the
// beat at now and the beats from the anchor to now both lie within
// 2 * 10^10, and before it within 4 * 10^10 (time passing carries a session
// on, by 2 * 10^10 beats in no less than 38 years at 999 BPM):
// - during a change no value exceeds about 10^11 beats (10^17 micro-beats),
//   nor 3 * 10^17 microseconds at 20 BPM;
// - committing a tempo change, Link reads the old session at the new anchor,
//   up to 50 times as many beats away as the new session has: 10^12 beats,
//   10^18 micro-beats, a margin of nine;
// - the session's range leaves a start at 10^10 beats another 10^10 to play,
//   19 years at 999 BPM.
constexpr double kMaxTimelineBeats = 1e10;
constexpr double kMaxSessionBeats = 2e10;
constexpr std::chrono::microseconds kHostTimeWindow = std::chrono::hours(1);

// A beat (a start beat, a bar-start beat) from -10^10 to 10^10.
bool beatFitsTimeline(double beat);
// A quantum as used, at least 1 beat, up to 10^10.
bool quantumFitsTimeline(double quantum);
// A host time within an hour of Link's clock now.
bool hostTimeFitsTimeline(std::chrono::microseconds at, std::chrono::microseconds now);
// A drift within plus or minus an hour.
bool driftFitsTimeline(int64_t driftUs);
// A change of drift, from one drift that fits to another.
bool driftChangeFitsTimeline(int64_t deltaUs);
// A beat at now, or the beats from the timeline's anchor to now, that a
// change may leave (within plus or minus 2 * 10^10), or start from (twice that).
bool sessionBeatFitsTimeline(double beat);
bool sessionBeatAllowsChange(double beat);
