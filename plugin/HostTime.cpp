#include "HostTime.h"

#include <atomic>
#include <ctime>

#if defined(__APPLE__)
 #include <mach/mach_time.h>
#endif

namespace
{

#if defined(__APPLE__)
constexpr bool kHostsStampOnLinkClock = true;
#else
constexpr bool kHostsStampOnLinkClock = false;
#endif

// How far a block's stamp may lie from the plug-in's own reading and still be
// taken as on Link's clock.
constexpr std::int64_t kStampToleranceMicros = 1000000;

std::atomic<bool> stampsOnLinkClock{kHostsStampOnLinkClock}; // audio thread reads; tests write

} // namespace

std::int64_t machTicksToMicros(std::uint64_t ticks, std::uint32_t numer, std::uint32_t denom)
{
    const double micros = static_cast<double>(ticks) * static_cast<double>(numer)
                          / (1000.0 * static_cast<double>(denom));
    return static_cast<std::int64_t>(micros + 0.5);
}

std::int64_t getHostTimeMicrosMatchingLinkClock()
{
#if defined(__APPLE__)
    // Fetched once per process; every thread that fills it gets the same values.
    static const mach_timebase_info_data_t info = [] {
        mach_timebase_info_data_t timebase{};
        mach_timebase_info(&timebase);
        return timebase;
    }();
    return machTicksToMicros(mach_absolute_time(), info.numer, info.denom);
#elif defined(__linux__)
    // Link's Linux clock: CLOCK_MONOTONIC_RAW, nanoseconds / 1000, truncated.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    const auto nanos = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
    return static_cast<std::int64_t>(nanos / 1000ULL);
#else
 #error "No host clock for this platform: it must be the clock Ableton Link reads here."
#endif
}

bool hostStampsOnLinkClock()
{
    return stampsOnLinkClock.load(std::memory_order_relaxed);
}

void setHostStampsOnLinkClock(bool onLinkClock)
{
    stampsOnLinkClock.store(onLinkClock, std::memory_order_relaxed);
}

std::int64_t commandHostMicros(bool isAudioUnit, const juce::AudioPlayHead::PositionInfo& position)
{
    const std::int64_t own = getHostTimeMicrosMatchingLinkClock();
    if (!isAudioUnit && hostStampsOnLinkClock())
        if (const auto stamp = position.getHostTimeNs())
        {
            // A block's stamp lies within a block or so of now; one further
            // off is on another clock and would put the command hours away.
            const auto micros = static_cast<std::int64_t>(*stamp / 1000U);
            if (micros >= own - kStampToleranceMicros && micros <= own + kStampToleranceMicros)
                return micros;
        }
    return own;
}
