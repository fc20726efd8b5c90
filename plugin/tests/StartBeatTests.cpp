/*
 * Checks the start and stop planning functions against host positions built by the position
 * helper. These are planStartEdge's start beat, quantum and start time, startQuantum,
 * computeSyncStartBeat and stopEdgeBeat. Each test is a table of cases naming the start mode,
 * alignment and position, with the expected numbers traced below.
 */
#include "StartBeat.h"

#include "BeatwireSyncSettings.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace
{

using Position = juce::AudioPlayHead::PositionInfo;
using BeatwireSyncSettings::ExternalPeers;
using BeatwireSyncSettings::StartAfterFourBeats;
using BeatwireSyncSettings::StartInstantly;

// Always playing. The beat, last bar start and time signature are set only when given, so a case
// can leave any of them out; the denominator defaults to 4.
Position position(std::optional<double> ppq, std::optional<double> lastBarStart = std::nullopt,
                  std::optional<int> numerator = std::nullopt, int denominator = 4)
{
    Position p;
    p.setIsPlaying(true);
    if (ppq)
        p.setPpqPosition(*ppq);
    if (lastBarStart)
        p.setPpqPositionOfLastBarStart(*lastBarStart);
    if (numerator)
        p.setTimeSignature(juce::AudioPlayHead::TimeSignature{*numerator, denominator});
    return p;
}

// Start edge time in microseconds; planned times are checked as shifts from it.
constexpr std::int64_t kEdge = 1000000000;
constexpr int kDawBarStart = BeatwireSyncSettings::DawBarStart;
constexpr int kNextBar = BeatwireSyncSettings::NextBar;

TEST(StartEdge, BeatQuantumAndTimeForEveryModeAndAlignment)
{
    struct Case
    {
        const char* what;
        int mode, anchor;
        Position at;
        double bpm;
        bool hasBeat;
        double beat, quantum;
        std::int64_t shift;
    };
    // At 120 BPM a beat is 0.5 s. NextBar from 5.5 starts at 8.0, 2.5 beats later = 1250000 µs,
    // and from 4.0015 also at 8.0, 3.9985 beats = 1999250. From 4.0005 and 7.9995 it takes 4.0
    // with no shift. A reported bar of 4.0 ahead of ppq 3.5 gives half a beat, 250000. In 3/4 at
    // 90 BPM from ppq 4 with bar 3, the next bar is 6.0, two beats of 2/3 s = 1333333.
    const Case cases[] = {
        {"bar start, on the downbeat", ExternalPeers, kDawBarStart, position(0.0, 0.0, 4), 120.0, true, 0.0, 4.0, 0},
        {"bar start, reported bar", ExternalPeers, kDawBarStart, position(6.5, 4.0, 4), 120.0, true, 4.0, 4.0, 0},
        {"bar start, no reported bar", ExternalPeers, kDawBarStart, position(6.5, std::nullopt, 4), 120.0, true, 6.5, 4.0, 0},
        {"next bar, mid bar", ExternalPeers, kNextBar, position(5.5, std::nullopt, 4), 120.0, true, 8.0, 4.0, 1250000},
        {"next bar, just past the line", ExternalPeers, kNextBar, position(4.0015, std::nullopt, 4), 120.0, true, 8.0, 4.0, 1999250},
        {"next bar, within a hair of the line", ExternalPeers, kNextBar, position(4.0005, std::nullopt, 4), 120.0, true, 4.0, 4.0, 0},
        {"next bar, a hair before the next line", ExternalPeers, kNextBar, position(7.9995, std::nullopt, 4), 120.0, true, 4.0, 4.0, 0},
        {"next bar, reported bar ahead of ppq", ExternalPeers, kNextBar, position(3.5, 4.0, 4), 120.0, true, 4.0, 4.0, 250000},
        {"next bar, reported bar in 3/4", ExternalPeers, kNextBar, position(4.0, 3.0, 3), 90.0, true, 6.0, 3.0, 1333333},
        {"next bar at 4 beats", StartAfterFourBeats, kNextBar, position(5.5, std::nullopt, 3), 120.0, true, 8.0, 4.0, 1250000},
        {"next bar without tempo", ExternalPeers, kNextBar, position(5.5, std::nullopt, 4), 0.0, true, 8.0, 4.0, 0},
        {"bar start at 4 beats in 3/4", StartAfterFourBeats, kDawBarStart, position(6.5, 6.0, 3), 120.0, true, 6.0, 4.0, 0},
        {"no ppq, bar start", ExternalPeers, kDawBarStart, position(std::nullopt, 4.0, 3), 120.0, false, 0.0, 3.0, 0},
        {"no ppq, next bar", StartAfterFourBeats, kNextBar, position(std::nullopt), 120.0, false, 0.0, 4.0, 0},
        {"instantly, no reported bar", StartInstantly, kDawBarStart, position(5.5), 120.0, true, 4.0, 4.0, 0},
        {"instantly, reported bar", StartInstantly, kDawBarStart, position(5.5, 4.5), 120.0, true, 4.5, 4.0, 0},
        {"instantly never shifts", StartInstantly, kNextBar, position(5.5, std::nullopt, 3), 120.0, true, 4.0, 4.0, 0},
        {"instantly, no ppq", StartInstantly, kNextBar, position(std::nullopt, 4.0), 120.0, false, 0.0, 4.0, 0},
    };
    for (const auto& c : cases)
    {
        const StartEdge start = planStartEdge(c.mode, c.anchor, c.at, c.bpm, kEdge);
        EXPECT_EQ(start.hasBeat, c.hasBeat) << c.what;
        EXPECT_DOUBLE_EQ(start.beat, c.beat) << c.what;
        EXPECT_DOUBLE_EQ(start.quantum, c.quantum) << c.what;
        EXPECT_EQ(start.hostMicros - kEdge, c.shift) << c.what;
    }
}

TEST(StartEdge, AnAbsurdTempoSaturatesTheStartTimeInsteadOfOverflowing)
{
    constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
    // A near-zero tempo makes the shift enormous, and an edge 10 µs before the maximum leaves no
    // room for 2.5 beats. Both clamp to the largest int64.
    const std::pair<const char*, StartEdge> cases[] = {
        {"tempo near zero", planStartEdge(ExternalPeers, kNextBar, position(5.5, std::nullopt, 4), 1e-300, kEdge)},
        {"edge time near the end", planStartEdge(ExternalPeers, kNextBar, position(5.5, std::nullopt, 4), 120.0, kLatest - 10)},
    };
    for (const auto& [what, start] : cases)
        EXPECT_EQ(start.hostMicros, kLatest) << what;
}

TEST(StartEdge, QuantumFollowsTheHostBarOnlyForExternalPeers)
{
    struct Case
    {
        int mode;
        std::optional<int> numerator;
        int denominator;
        double quantum;
    };
    // Only ExternalPeers takes the host numerator, whatever the denominator, so 6/8 gives 6. A
    // missing numerator gives 4, and zero or negative gives 1. The other modes give 4 in these
    // cases.
    const Case cases[] = {
        {ExternalPeers, 4, 4, 4.0}, {ExternalPeers, 3, 4, 3.0},          {ExternalPeers, 6, 8, 6.0},
        {ExternalPeers, 7, 8, 7.0}, {ExternalPeers, std::nullopt, 4, 4.0}, {ExternalPeers, 0, 4, 1.0},
        {ExternalPeers, -3, 4, 1.0}, {StartAfterFourBeats, 3, 4, 4.0},   {StartInstantly, 3, 4, 4.0},
        {StartInstantly, std::nullopt, 4, 4.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(startQuantum(c.mode, position(0.0, std::nullopt, c.numerator, c.denominator)), c.quantum)
            << "mode " << c.mode << ", numerator " << c.numerator.value_or(-99);
}

TEST(ComputeSyncStartBeat, NextBarEdgesOfTheBar)
{
    using Anchor = BeatwireAudioProcessor::SyncStartAnchorMode;
    struct Case
    {
        Anchor anchor;
        bool hasPpq;
        double ppq, quantum;
        Position at;
        double beat;
    };
    // No ppq gives beat 0 in either alignment. A quantum under 1 counts as 1, so 2.0 stays and 2.5
    // becomes 3.0. A negative beat in pre-roll gives 0. DawBarStart with no reported bar keeps the
    // ppq, 6.5.
    const Case cases[] = {
        {Anchor::NextBar, false, 5.5, 4.0, position(5.5), 0.0},
        {Anchor::DawBarStart, false, 5.5, 4.0, position(5.5, 4.0), 0.0},
        {Anchor::NextBar, true, 4.0009, 4.0, position(4.0009), 4.0}, // within 0.001 of the line: that line
        {Anchor::NextBar, true, 4.0011, 4.0, position(4.0011), 8.0},
        {Anchor::NextBar, true, 7.9995, 4.0, position(7.9995), 4.0}, // within a hair of the next line
        {Anchor::NextBar, true, 2.0, 0.5, position(2.0), 2.0},      // quantum below 1 counts as 1
        {Anchor::NextBar, true, 2.5, 0.0, position(2.5), 3.0},
        {Anchor::NextBar, true, -1.5, 4.0, position(-1.5), 0.0},    // pre-roll before bar 1
        {Anchor::DawBarStart, true, 6.5, 4.0, position(6.5), 6.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(computeSyncStartBeat(c.anchor, c.hasPpq, c.ppq, c.quantum, c.at), c.beat) << c.ppq;
}

TEST(StopEdge, CarriesTheBarStartOnlyWhenStartingInstantly)
{
    struct Case
    {
        int mode;
        Position at;
        double beat;
    };
    // Only StartInstantly returns a beat: the reported bar start, or else the 4-beat line at or
    // below the position, so 6.3 gives 4.0 and 3.9 gives 0.0. No ppq, or another mode, gives -1.
    const Case cases[] = {
        {StartInstantly, position(6.3), 4.0},
        {StartInstantly, position(6.3, 5.0), 5.0},
        {StartInstantly, position(3.9), 0.0},
        {StartInstantly, position(std::nullopt, 4.0), -1.0},
        {ExternalPeers, position(6.3, 4.0), -1.0},
        {StartAfterFourBeats, position(6.3), -1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(stopEdgeBeat(c.mode, c.at), c.beat) << "mode " << c.mode;
}

} // namespace
