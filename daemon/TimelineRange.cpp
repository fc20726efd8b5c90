#include "TimelineRange.h"

#include <cmath>

bool beatFitsTimeline(double beat)
{
    return std::abs(beat) <= kMaxTimelineBeats; // false for NaN too
}

bool quantumFitsTimeline(double quantum)
{
    return !(quantum > kMaxTimelineBeats) && !std::isnan(quantum);
}

bool hostTimeFitsTimeline(int64_t hostUs)
{
    return hostUs <= kMaxTimelineMicros;
}

bool driftFitsTimeline(int64_t driftUs)
{
    return driftUs >= -kMaxTimelineMicros && driftUs <= kMaxTimelineMicros;
}

const char* valueBeyondTimeline(const PluginCommand& command)
{
    if (!hostTimeFitsTimeline(command.hostUs))
        return "host time";
    switch (command.kind)
    {
        case PluginCommandKind::StartSync:
            if (!beatFitsTimeline(command.beat))
                return "beat";
            return quantumFitsTimeline(command.quantum) ? nullptr : "quantum";
        case PluginCommandKind::DawStop:
            // Only a bar-start beat of 0 or more is used, and the quantum only with it.
            if (!(command.beat >= 0.0))
                return nullptr;
            if (!beatFitsTimeline(command.beat))
                return "beat";
            return quantumFitsTimeline(command.quantum) ? nullptr : "quantum";
        default:
            return nullptr;
    }
}
