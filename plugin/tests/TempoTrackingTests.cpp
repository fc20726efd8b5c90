#include "TempoTracking.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

TEST(PositionAdvances, MovesForwardByOneSampleToThirtyTwoBlocks)
{
    struct Case
    {
        std::int64_t last, now;
        int numSamples;
        bool advances;
    };
    const Case cases[] = {
        {-1, 512, 512, false},       // no earlier position
        {0, 512, 512, true},         // one block on
        {0, 1, 512, true},           // one sample is enough
        {512, 512, 512, false},      // standing still
        {1024, 512, 512, false},     // moved back
        {0, 32 * 512, 512, true},    // 32 blocks on: the limit
        {0, 32 * 512 + 1, 512, false}, // beyond it: a relocation
        {0, 32, 0, true},            // an empty block counts as one sample wide
        {0, 33, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(positionAdvances(c.last, c.now, c.numSamples), c.advances)
            << c.last << " -> " << c.now << " in blocks of " << c.numSamples;
}

TEST(EstimateTempo, TakesBelievableTempoFromTwoPoints)
{
    struct Case
    {
        std::int64_t fromSamples;
        double fromPpq;
        std::int64_t toSamples;
        double toPpq, sampleRate;
        std::optional<double> bpm;
    };
    const Case cases[] = {
        {0, 0.0, 22050, 1.0, 44100.0, 120.0},      // ppq 0 -> 1 in half a second
        {48000, 4.0, 96000, 6.5, 48000.0, 150.0},
        {-1, 0.0, 22050, 1.0, 44100.0, std::nullopt}, // first point after prepare
        {22050, 0.0, 22050, 1.0, 44100.0, std::nullopt}, // no time passed
        {22050, 0.0, 0, 1.0, 44100.0, std::nullopt},   // time ran back
        {0, 1.0, 22050, 1.0, 44100.0, std::nullopt},   // beats stood still
        {0, 2.0, 22050, 1.0, 44100.0, std::nullopt},   // beats ran back
        {0, 0.0, 3 * 44100, 1.0, 44100.0, std::nullopt},      // exactly 20 BPM
        {0, 0.0, 20 * 44100, 333.0, 44100.0, std::nullopt},   // exactly 999 BPM
        {0, 0.0, 44100, 998.0 / 60.0, 44100.0, 998.0},
        {0, 0.0, 44100, 21.0 / 60.0, 44100.0, 21.0},
        {0, 0.0, 44100, 67.0, 44100.0, std::nullopt}, // beyond 4 x 1000 BPM: a jump
    };
    for (const auto& c : cases)
    {
        const auto estimate = estimateTempo(c.fromSamples, c.fromPpq, c.toSamples, c.toPpq, c.sampleRate);
        ASSERT_EQ(estimate.has_value(), c.bpm.has_value()) << c.fromSamples << " -> " << c.toSamples << ", ppq " << c.toPpq;
        if (c.bpm)
        {
            EXPECT_NEAR(*estimate, *c.bpm, 1e-9);
        }
    }
}

TEST(EstimateTempo, MicrosecondApartIsTooShort)
{
    // 0.000001 s at 1 MHz is one sample: not above the floor.
    EXPECT_FALSE(estimateTempo(0, 0.0, 1, 0.00001, 1000000.0).has_value());
    EXPECT_TRUE(estimateTempo(0, 0.0, 2, 0.00000400, 1000000.0).has_value());
}

TEST(SmoothTempo, FiltersSmallMovesAndTakesJumps)
{
    struct Case
    {
        double smoothed, bpm, expected;
    };
    const Case cases[] = {
        {120.0, 120.4, 120.0 * 0.97 + 120.4 * 0.03}, // 120.012
        {120.0, 126.4, 126.4},                       // a jump, taken as it is
        {120.0, 1200.0, 1200.0},                     // jumps are not clamped
        {999.0, 999.5, 999.0},                       // the filter is: 999.015 -> 999
        {5.0, 4.5, 5.0},                             // and at the bottom
        {120.0, 120.85, 120.0 * 0.97 + 120.85 * 0.03}, // 0.85 is still filtered
        {120.0, 119.14, 119.14},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(smoothTempo(c.smoothed, c.bpm), c.expected) << c.smoothed << " with " << c.bpm;
}

TEST(SnapTempo, PullsOntoWholeThenTenthValues)
{
    struct Case
    {
        double bpm, expected;
    };
    const Case cases[] = {
        {120.012, 120.0}, {127.75, 128.0}, {127.53, 127.5}, {127.44, 127.44}, {120.5, 120.5},
        {126.4, 126.4},   {99.75, 100.0},  {99.71, 99.7},   {99.64, 99.64}, {0.2, 0.0},
        {-120.1, -120.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(snapTempo(c.bpm), c.expected, 1e-12) << c.bpm;
}

} // namespace
