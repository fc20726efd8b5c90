#pragma once

#include <cstdint>
#include <optional>

// The drift in whole microseconds, halves away from zero (2.5 gives 3, -2.5
// gives -3). Empty when the value is not finite or does not fit 64 bits:
// such a drift is not applied.
std::optional<int64_t> roundDriftUs(double driftUs);
