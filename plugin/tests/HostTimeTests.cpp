#include "HostTime.h"
#include "StampsOnLinkClock.h"

#include <ableton/platforms/linux/Clock.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace
{

std::int64_t linkMicros()
{
    return ableton::platforms::linux::ClockMonotonicRaw{}.micros().count();
}

TEST(HostClock, ReadsTheClockLinkReads)
{
    std::int64_t closest = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < 2000; ++i)
    {
        const std::int64_t before = linkMicros();
        const std::int64_t ours = getHostTimeMicrosMatchingLinkClock();
        const std::int64_t after = linkMicros();
        ASSERT_LE(before, ours);
        ASSERT_LE(ours, after);
        closest = std::min(closest, std::max(ours - before, after - ours));
    }
    EXPECT_LE(closest, 1);
}

TEST(HostClock, MachTicksRoundToTheNearestMicrosecond)
{
    struct Case
    {
        std::uint64_t ticks;
        std::uint32_t numer, denom;
        std::int64_t micros;
    };
    const Case cases[] = {
        {0, 1, 1, 0},          {1499, 1, 1, 1},        {1500, 1, 1, 2},     // Intel: ticks are nanoseconds
        {24, 125, 3, 1},       {36, 125, 3, 2},        {35, 125, 3, 1},     // Apple silicon: 41.67 ns a tick
        {24000000000ULL, 125, 3, 1000000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(machTicksToMicros(c.ticks, c.numer, c.denom), c.micros) << c.ticks << " x " << c.numer << "/" << c.denom;
}

juce::AudioPlayHead::PositionInfo stampedAt(std::uint64_t nanos)
{
    juce::AudioPlayHead::PositionInfo position;
    position.setHostTimeNs(nanos);
    return position;
}

// Linux hosts stamp a clock apart from Link's, so every command carries the
// plug-in's own reading whatever the host stamped.
TEST(CommandHostTime, OwnReadingWhereHostsStampAnotherClock)
{
    ASSERT_FALSE(hostStampsOnLinkClock());
    for (const bool isAudioUnit : {false, true})
    {
        const std::int64_t before = linkMicros();
        const std::int64_t micros = commandHostMicros(isAudioUnit, stampedAt(5000000000ULL));
        EXPECT_GE(micros, before);
        EXPECT_LE(micros, linkMicros());
    }
}

TEST(CommandHostTime, HostStampWhereHostsStampLinksClock)
{
    const beatwire::testing::StampsOnLinkClock stampsOnLinkClock;
    // A stamp within a second of the plug-in's own reading, truncated to microseconds.
    const auto nearNow = static_cast<std::uint64_t>(linkMicros() - 500000) * 1000U + 999U;
    EXPECT_EQ(commandHostMicros(false, stampedAt(nearNow)), static_cast<std::int64_t>(nearNow / 1000U));

    // Audio Unit hosts, and blocks without a stamp: the plug-in's own reading.
    struct Case
    {
        bool isAudioUnit;
        juce::AudioPlayHead::PositionInfo position;
    };
    const Case cases[] = {{true, stampedAt(nearNow)}, {false, juce::AudioPlayHead::PositionInfo{}}};
    for (const auto& c : cases)
    {
        const std::int64_t before = linkMicros();
        const std::int64_t micros = commandHostMicros(c.isAudioUnit, c.position);
        EXPECT_GE(micros, before);
        EXPECT_LE(micros, linkMicros());
    }
}

} // namespace
