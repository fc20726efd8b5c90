/*
 * Checks a command's values against the limits of a Link timeline before they are used, each check
 * a plain comparison with those limits.
 */
#include "TimelineRange.h"

#include <cmath>

namespace
{

// An hour in microseconds: 3,600,000,000.
constexpr int64_t kMaxDriftUs = std::chrono::microseconds{kHostTimeWindow}.count();

} // namespace

bool beatFitsTimeline(double beat)
{
    return std::abs(beat) <= kMaxTimelineBeats; // false for NaN too
}

bool quantumFitsTimeline(double quantum)
{
    // A quantum below one beat is refused, and NaN fails both comparisons.
    return quantum >= 1.0 && quantum <= kMaxTimelineBeats;
}

bool hostTimeFitsTimeline(std::chrono::microseconds at, std::chrono::microseconds now)
{
    // Link's clock lies far inside 64 bits, an hour either side of it too.
    return at >= now - kHostTimeWindow && at <= now + kHostTimeWindow;
}

bool driftFitsTimeline(int64_t driftUs)
{
    return driftUs >= -kMaxDriftUs && driftUs <= kMaxDriftUs;
}

bool driftChangeFitsTimeline(int64_t deltaUs)
{
    // Drifts of -1 h and +1 h both fit, so the change between them can be as large as 2 h.
    return deltaUs >= -2 * kMaxDriftUs && deltaUs <= 2 * kMaxDriftUs;
}

bool sessionBeatFitsTimeline(double beat)
{
    return std::abs(beat) <= kMaxSessionBeats;
}

bool sessionBeatAllowsChange(double beat)
{
    return std::abs(beat) <= 2 * kMaxSessionBeats;
}
