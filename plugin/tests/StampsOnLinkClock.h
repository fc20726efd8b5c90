#pragma once

#include "HostTime.h"

namespace beatwire::testing
{

// Hosts count as stamping on Link's clock while this lives, also when a
// failed assertion leaves the test early.
class StampsOnLinkClock
{
public:
    StampsOnLinkClock() { setHostStampsOnLinkClock(true); }
    ~StampsOnLinkClock() { setHostStampsOnLinkClock(false); }
    StampsOnLinkClock(const StampsOnLinkClock&) = delete;
    StampsOnLinkClock& operator=(const StampsOnLinkClock&) = delete;
};

} // namespace beatwire::testing
