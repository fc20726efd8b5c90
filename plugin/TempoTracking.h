#pragma once

#include <cstdint>
#include <optional>

// Whether the host's sample position moved on since the last block that
// reported one: forward by at least one sample and at most 32 blocks of
// `numSamples`. -1 for `lastTimeInSamples` means there was none.
bool positionAdvances(std::int64_t lastTimeInSamples, std::int64_t timeInSamples, int numSamples);

// Tempo from two position points (sample position and quarter notes), for
// Audio Unit hosts that report no tempo. Nothing when there is no earlier
// point, the position did not move forward in time and in beats, or the
// result is not a believable tempo (above 20 and below 999 BPM).
std::optional<double> estimateTempo(std::int64_t fromSamples, double fromPpq,
                                    std::int64_t toSamples, double toPpq, double sampleRate);

// One block of tempo smoothing from the state `smoothedBpm`: a jump of more
// than 0.85 BPM is taken as it is, a smaller move is filtered and clamped to
// [5, 999]. processBlock then snaps a positive result with snapTempo.
double smoothTempo(double smoothedBpm, double bpm);

// Pulls a tempo onto a whole BPM within 0.28, else onto a tenth within 0.035,
// so that hosts' jittery tempos read as the tempo the user set.
double snapTempo(double bpm);
