#include "DriftRounding.h"

#include <cmath>

std::optional<int64_t> roundDriftUs(double driftUs)
{
    // -2^63 fits; the next double below 2^63 rounds to a value that fits too.
    if (!std::isfinite(driftUs) || driftUs < -0x1p63 || driftUs >= 0x1p63)
        return std::nullopt;
    return static_cast<int64_t>(std::llround(driftUs));
}
