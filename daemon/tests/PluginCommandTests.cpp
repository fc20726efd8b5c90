/*
 * Checks the plug-in command parser against a table of datagram texts and the fields each should
 * give, then the texts it refuses and with which exception. It also checks the whitespace trimming
 * the parser relies on, the rounding of a stored drift to whole microseconds, and the range checks
 * for drift, beat and quantum. The table shows the defaults a missing argument leaves: host time
 * -1, quantum 4, bpm -1 and beat 0, or beat -1 for DAW_STOP.
 */
#include "DriftRounding.h"
#include "PluginCommand.h"
#include "TimelineRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{

using Kind = PluginCommandKind;

// One datagram and the fields it should parse to. An argument that is not a number ends the
// reading, and the fields after it keep their defaults: in "START_SYNC 16 123456 x 140" the 140 is
// never read.
struct ParseCase
{
    std::string text;
    // A longer word that begins with a command's name still gives that command, but its arguments
    // are not read, as "START_SYNCED 16 123456" shows; "BPMXYZ 140 0" is still a tempo of 140.
    Kind kind;
    double beat;
    // After STOP_SYNC, DAW_STOP or BPM, a word where the time stands gives 0 rather than -1. A
    // number too large for 64 bits gives the largest int64, as the twenty nines show.
    int64_t hostUs;
    double quantum;
    // A start without a tempo gives -1, but a BPM command without a readable number gives 0. A
    // bare leading number such as "128bpm" is read as a tempo of 128, and a negative tempo is
    // passed on unchanged.
    double bpm;
};

// Every datagram text the plug-in writes, and the ways a damaged one is read.
const ParseCase kParseCases[] = {
    {" ARM_SYNC\r\n", Kind::ArmSync, 0.0, -1, 4.0, -1.0},
    {"\tDISARM_SYNC\n", Kind::DisarmSync, 0.0, -1, 4.0, -1.0},
    {"START_SYNC 16.00000000 123456 4.0000 120.0000", Kind::StartSync, 16.0, 123456, 4.0, 120.0},
    {"START_SYNC", Kind::StartSync, 0.0, -1, 4.0, -1.0},
    {"START_SYNC 8", Kind::StartSync, 8.0, -1, 4.0, -1.0},
    {"START_SYNC 8 -250", Kind::StartSync, 8.0, -250, 4.0, -1.0},
    {"START_SYNC 16 123456 3", Kind::StartSync, 16.0, 123456, 3.0, -1.0},
    {"START_SYNC 16 123456 x 140", Kind::StartSync, 16.0, 123456, 4.0, -1.0},
    {"START_SYNC word 123456 3 140", Kind::StartSync, 0.0, -1, 4.0, -1.0},
    {"START_SYNC 16 word 3 140", Kind::StartSync, 16.0, -1, 4.0, -1.0},
    {"START_SYNCED 16 123456", Kind::StartSync, 0.0, -1, 4.0, -1.0},
    {"STOP_SYNC", Kind::StopSync, 0.0, -1, 4.0, -1.0},
    {"STOP_SYNC -1", Kind::StopSync, 0.0, -1, 4.0, -1.0},
    {"STOP_SYNC 987654", Kind::StopSync, 0.0, 987654, 4.0, -1.0},
    {"STOP_SYNC word", Kind::StopSync, 0.0, 0, 4.0, -1.0},
    {"STOP_SYNC 99999999999999999999", Kind::StopSync, 0.0, std::numeric_limits<int64_t>::max(), 4.0, -1.0},
    {"DAW_STOP", Kind::DawStop, -1.0, -1, 4.0, -1.0},
    {"DAW_STOP 5000", Kind::DawStop, -1.0, 5000, 4.0, -1.0},
    {"DAW_STOP 5000 word", Kind::DawStop, -1.0, 5000, 4.0, -1.0},
    {"DAW_STOP 5000 12.5", Kind::DawStop, 12.5, 5000, 4.0, -1.0},
    {"DAW_STOP 5000 12.5 0.5", Kind::DawStop, 12.5, 5000, 0.5, -1.0},
    {"DAW_STOP word 12.5", Kind::DawStop, -1.0, 0, 4.0, -1.0},
    {"BPM 120.00 123456", Kind::Tempo, 0.0, 123456, 4.0, 120.0},
    {"BPM", Kind::Tempo, 0.0, -1, 4.0, 0.0},
    {"BPM word 5", Kind::Tempo, 0.0, -1, 4.0, 0.0},
    {"BPM 128.00", Kind::Tempo, 0.0, -1, 4.0, 128.0},
    {"BPM 128.00 word", Kind::Tempo, 0.0, 0, 4.0, 128.0},
    {"BPMXYZ 140 0", Kind::Tempo, 0.0, 0, 4.0, 140.0},
    {"BPM -5 7", Kind::Tempo, 0.0, 7, 4.0, -5.0},
    {"128.5", Kind::Tempo, 0.0, -1, 4.0, 128.5},
    {"128bpm", Kind::Tempo, 0.0, -1, 4.0, 128.0},
    {" 90\r\n", Kind::Tempo, 0.0, -1, 4.0, 90.0},
};

class ParsePluginCommand : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParsePluginCommand, readsTheCommandAndItsArguments)
{
    const auto& expected = GetParam();
    const PluginCommand command = parsePluginCommand(expected.text);
    EXPECT_EQ(command.kind, expected.kind);
    EXPECT_EQ(command.beat, expected.beat);
    EXPECT_EQ(command.hostUs, expected.hostUs);
    EXPECT_EQ(command.quantum, expected.quantum);
    EXPECT_EQ(command.bpm, expected.bpm);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ParsePluginCommand, ::testing::ValuesIn(kParseCases));

TEST(ParsePluginCommandErrors, textThatIsNoCommandAndNoNumberIsRefused)
{
    // Only space, tab, CR and LF are trimmed, so "\vARM" stays unreadable. A command that takes no
    // argument is refused when it gets one, and a lower-case name is no command.
    for (const char* text : {"arm_sync", "ARM_SYNC 1", "DISARM_SYNC now", "hello", "", " \r\n", "\vARM"})
        EXPECT_THROW(parsePluginCommand(text), std::invalid_argument) << '"' << text << '"';
    // A number that overflows or underflows a double is refused instead of being read as infinity
    // or zero.
    for (const char* text : {"1e999", "1e-400"})
        EXPECT_THROW(parsePluginCommand(text), std::out_of_range) << text;
}

TEST(TrimCommandText, removesOnlySpaceTabLineFeedAndCarriageReturn)
{
    EXPECT_EQ(trimCommandText(" \t\r\nBPM 1\n\r \t"), "BPM 1");
    // Vertical tab and form feed are not trimmed, which is why a text starting with them is
    // refused.
    EXPECT_EQ(trimCommandText("\vBPM\f"), "\vBPM\f");
    EXPECT_EQ(trimCommandText(" \r\n\t"), "");
}

TEST(RoundDriftUs, roundsHalvesAwayFromZero)
{
    // -2^63 converts exactly to INT64_MIN, so that one still fits.
    const std::pair<double, int64_t> cases[] = {
        {2.5, 3}, {-2.5, -3}, {123.4, 123}, {123.5, 124}, {0.0, 0}, {-0.4, 0}, {750.0, 750}, {-100000.0, -100000},
        {-0x1p63, std::numeric_limits<int64_t>::min()},
    };
    for (const auto& [stored, rounded] : cases)
        EXPECT_EQ(roundDriftUs(stored), rounded) << stored;
}

TEST(RoundDriftUs, aDriftThatIsNotFiniteOrDoesNotFit64BitsIsNotApplied)
{
    // 2^63 is one more than INT64_MAX, so it does not fit, while its negative above does.
    for (const double stored : {std::nan(""), HUGE_VAL, -HUGE_VAL, 0x1p63, 1e19, -1e19})
        EXPECT_FALSE(roundDriftUs(stored).has_value()) << stored;
}

TEST(DriftFitsTimeline, holdsTheAppsRangeAndRefusesWhatLinkCannotShift)
{
    constexpr int64_t kHourUs = 3'600'000'000;
    // The bounds are inclusive: exactly one hour either way, 3.6·10^9 µs, is held, and one
    // microsecond more is not.
    for (const int64_t driftUs : {int64_t{0}, int64_t{-100000}, int64_t{100000}, kHourUs, -kHourUs})
        EXPECT_TRUE(driftFitsTimeline(driftUs)) << driftUs;
    for (const int64_t driftUs : {kHourUs + 1, -kHourUs - 1, int64_t{10'000'000'000'000'000},
                                  std::numeric_limits<int64_t>::min()})
        EXPECT_FALSE(driftFitsTimeline(driftUs)) << driftUs;
}

TEST(BeatsAndQuanta, thatAreNotANumberDoNotFitATimeline)
{
    EXPECT_FALSE(quantumFitsTimeline(std::nan("")));
    EXPECT_FALSE(beatFitsTimeline(std::nan("")));
}

} // namespace
