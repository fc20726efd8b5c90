/*
 * Pure helpers for the tempo path. positionAdvances tells consecutive playback from a relocation.
 * estimateTempo derives BPM from two position points. smoothTempo filters small moves. snapTempo
 * rounds the result.
 */
#include "TempoTracking.h"

#include <algorithm>
#include <cmath>

bool positionAdvances(std::int64_t lastTimeInSamples, std::int64_t timeInSamples, int numSamples)
{
    if (lastTimeInSamples < 0)
        return false;
    const std::int64_t moved = timeInSamples - lastTimeInSamples;
    // Example: with 512-sample blocks, any move from 1 to 16384 samples counts. A zero move, a
    // backward jump or a longer jump does not.
    return moved > 0 && moved <= 32 * static_cast<std::int64_t>(std::max(numSamples, 1));
}

std::optional<double> estimateTempo(std::int64_t fromSamples, double fromPpq,
                                    std::int64_t toSamples, double toPpq, double sampleRate)
{
    if (fromSamples < 0 || toSamples <= fromSamples)
        return std::nullopt;
    const double dt = static_cast<double>(toSamples - fromSamples) / sampleRate;
    if (!(dt > 0.000001))
        return std::nullopt;
    const double dppq = toPpq - fromPpq;
    // At most 4 times 1000 BPM: anything faster is a relocation, not playback.
    if (!(dppq > 0.0 && dppq <= 16.666666666666668 * dt * 4.0))
        return std::nullopt;
    // Example: 2 beats over 48000 samples at 48 kHz is 1 s, which gives 120 BPM.
    const double bpm = dppq * 60.0 / dt;
    if (bpm > 20.0 && bpm < 999.0)
        return bpm;
    return std::nullopt;
}

double smoothTempo(double smoothedBpm, double bpm)
{
    if (std::abs(bpm - smoothedBpm) > 0.85)
        return bpm;
    // Example: state 120 and input 120.5 give 120.015.
    return std::clamp(smoothedBpm * 0.97 + bpm * 0.03, 5.0, 999.0);
}

double snapTempo(double bpm)
{
    const double whole = std::round(bpm);
    if (std::abs(bpm - whole) <= 0.28)
        return whole;
    const double tenth = std::round(bpm * 10.0) / 10.0;
    if (std::abs(bpm - tenth) <= 0.035)
        return tenth;
    return bpm;
}
