#pragma once

#include "PluginCommand.h"

#include <cstdint>

// What a Link timeline can hold. Link keeps beats as micro-beats and times as
// microseconds, both in signed 64 bits, and converts between them at any
// tempo from 20 to 999 BPM (3,000,000 to about 60,060 microseconds a beat).
// The bounds keep every product and sum of those conversions below 2^63 with
// a margin of about eight, whatever the session's tempo:
// - beats and quanta up to 10^10 are 10^16 micro-beats and, at 20 BPM, about
//   3 * 10^16 microseconds;
// - host times and drifts up to 10^16 microseconds (317 years), and drift
//   changes of twice that, are at 999 BPM under 4 * 10^17 micro-beats.
// Far beyond anything a DAW reports: millions of bars, centuries of uptime.
constexpr double kMaxTimelineBeats = 1e10;
constexpr int64_t kMaxTimelineMicros = 10'000'000'000'000'000;

// A beat (a start beat, a bar-start beat) from -10^10 to 10^10.
bool beatFitsTimeline(double beat);
// A quantum as used, that is at least 1 beat (less counts as 4), up to 10^10.
bool quantumFitsTimeline(double quantum);
// A host time from 0 to 10^16 microseconds; negative ones mean now.
bool hostTimeFitsTimeline(int64_t hostUs);
// A drift within plus or minus 10^16 microseconds.
bool driftFitsTimeline(int64_t driftUs);

// The name of the first of the command's values that a Link timeline cannot
// hold, as the command's handler would use it; null when every value fits.
const char* valueBeyondTimeline(const PluginCommand& command);
