/*
 * Checks that CommandText writes numbers exactly as juce::String does, and that each command
 * builder yields the expected datagram text, which parsePluginCommand reads back into the same
 * kind and fields. The number tests write into a command whose word is "N" and compare only what
 * follows it.
 */
#include "CommandText.h"
#include "PluginCommand.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{

std::string juceFixed(double value, int decimals)
{
    return juce::String(value, decimals).toStdString();
}

// Skips two bytes, the word "N" and the space before the field, so 2.5 with 2 decimals compares as
// "2.50" alone.
std::string ours(double value, int decimals)
{
    CommandText text("N");
    text.fixed(value, decimals);
    return std::string(text.data() + 2, text.size() - 2);
}

// Fixed decimals must match juce::String byte for byte: Syncwarden was built
// against that text, and the audio thread cannot afford juce::String.
TEST(CommandText, FixedDecimalsMatchJuceStringByteForByte)
{
    // Covers rounding ties (120.005, 0.125), integers beyond double's exact range
    // (9007199254740993.0), the largest, smallest and denormal doubles, both infinities and NaN.
    // The counts 2, 4 and 8 are those the commands use: BPM tempo, START_SYNC quantum and tempo,
    // and beat.
    const double values[] = {
        0.0, -0.0, 1.0, -1.0, 120.0, 119.99999, 120.004999, 120.005, 127.125, 0.125, 0.375, 2.5, -2.5,
        0.000000005, 0.000000015, 1e-9, -1e-9, 16.0, 8.00000001, 4.99999999999, 1234567.891234, -98765.4321,
        1e15, 1e17 + 0.5, 9007199254740993.0, 1e22, 1e39, -1e39, 1e300, -1e300,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (const double value : values)
        for (const int decimals : {2, 4, 8})
            EXPECT_EQ(ours(value, decimals), juceFixed(value, decimals)) << value << " with " << decimals << " decimals";
}

TEST(CommandText, NumbersWiderThanJuceKeepsAreCutLikeJuce)
{
    // 1e300 has 301 digits before the point, yet both sides give 48 bytes: numbers this wide are
    // cut to the same length, not printed in full.
    EXPECT_EQ(ours(1e300, 8).size(), 48u);
    EXPECT_EQ(ours(1e300, 8), juceFixed(1e300, 8));
}

TEST(CommandText, IntegersMatchJuceString)
{
    for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1234567890123},
                                     std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
    {
        CommandText text("N");
        text.integer(value);
        EXPECT_EQ(std::string(text.data() + 2, text.size() - 2), juce::String(value).toStdString());
    }
}

// Each command as the plug-in writes it, and as Syncwarden's own parser reads
// it back: the same word and fields on both sides of the protocol.
TEST(CommandText, CommandsReadAsSyncwardenExpects)
{
    using Kind = PluginCommandKind;
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    // One command: what the builder wrote, the exact datagram text, and the fields the parser must
    // return, in the order kind, beat, hostUs, quantum, bpm.
    struct Case
    {
        CommandText text;
        const char* expected;
        PluginCommand read;
    };
    // Absent fields read back as defaults: quantum 4 and tempo -1, and beat 0 except for DAW_STOP,
    // which reads -1. The builders leave out a stop time of -1, and a DAW_STOP beat of -1 or NaN
    // together with its quantum. They write a tempo of 0 or below as 120.00, and round 140.123456
    // to 140.1235.
    const Case cases[] = {
        {armCommand(true), "ARM_SYNC", {Kind::ArmSync}},
        {armCommand(false), "DISARM_SYNC", {Kind::DisarmSync}},
        {startCommand(16.0, 123456789, 4.0, 120.0), "START_SYNC 16.00000000 123456789 4.0000 120.0000",
         {Kind::StartSync, 16.0, 123456789, 4.0, 120.0}},
        {startCommand(0.0, 0, 3.0, 97.25), "START_SYNC 0.00000000 0 3.0000 97.2500", {Kind::StartSync, 0.0, 0, 3.0, 97.25}},
        {startCommand(-1.5, -42, 6.0, 140.123456), "START_SYNC -1.50000000 -42 6.0000 140.1235",
         {Kind::StartSync, -1.5, -42, 6.0, 140.1235}},
        {stopCommand(5000), "STOP_SYNC 5000", {Kind::StopSync, 0.0, 5000, 4.0, -1.0}},
        {stopCommand(0), "STOP_SYNC 0", {Kind::StopSync, 0.0, 0, 4.0, -1.0}},
        {stopCommand(-1), "STOP_SYNC", {Kind::StopSync, 0.0, -1, 4.0, -1.0}},
        {dawStopCommand(5000, -1.0, 4.0), "DAW_STOP 5000", {Kind::DawStop, -1.0, 5000, 4.0, -1.0}},
        {dawStopCommand(5000, kNan, 4.0), "DAW_STOP 5000", {Kind::DawStop, -1.0, 5000, 4.0, -1.0}},
        {dawStopCommand(5000, 0.0, 4.0), "DAW_STOP 5000 0.00000000 4.0000", {Kind::DawStop, 0.0, 5000, 4.0, -1.0}},
        {dawStopCommand(77, 12.5, 4.0), "DAW_STOP 77 12.50000000 4.0000", {Kind::DawStop, 12.5, 77, 4.0, -1.0}},
        {tempoCommand(120.0, 987654321), "BPM 120.00 987654321", {Kind::Tempo, 0.0, 987654321, 4.0, 120.0}},
        {tempoCommand(126.456, 1), "BPM 126.46 1", {Kind::Tempo, 0.0, 1, 4.0, 126.46}},
        {tempoCommand(0.0, 1), "BPM 120.00 1", {Kind::Tempo, 0.0, 1, 4.0, 120.0}},
        {tempoCommand(-5.0, 1), "BPM 120.00 1", {Kind::Tempo, 0.0, 1, 4.0, 120.0}},
    };
    for (const auto& c : cases)
    {
        const std::string datagram(c.text.data(), c.text.size());
        EXPECT_EQ(datagram, c.expected);
        // The byte just past the text must be NUL, so data() also works as a C string.
        EXPECT_EQ(c.text.data()[c.text.size()], '\0');

        const PluginCommand read = parsePluginCommand(datagram);
        EXPECT_EQ(read.kind, c.read.kind) << datagram;
        // EXPECT_DOUBLE_EQ allows a few units in the last place, as the values come back from
        // decimal text.
        EXPECT_DOUBLE_EQ(read.beat, c.read.beat) << datagram;
        EXPECT_EQ(read.hostUs, c.read.hostUs) << datagram;
        EXPECT_DOUBLE_EQ(read.quantum, c.read.quantum) << datagram;
        EXPECT_DOUBLE_EQ(read.bpm, c.read.bpm) << datagram;
    }
}

} // namespace
