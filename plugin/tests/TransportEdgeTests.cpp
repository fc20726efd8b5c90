/*
 * Tests the START_SYNC, DAW_STOP, STOP_SYNC and tempo datagrams the processor sends at host
 * transport edges, across wrapper formats, settings and block sizes. Settings are written through
 * BeatwireSyncSettings before each TestHost is built, a DatagramCapture gathers the datagrams, and
 * host times inside commands are checked against clock readings taken just before and after the
 * blocks, shifted where a start waits for the next bar. expectCommand and hostMicrosOf pick the
 * time field out of a command so the rest of its text can be compared exactly. The stamp tests
 * compare play-head host times with the plug-in's own reading of Link's clock.
 */
#include "CommandFields.h"
#include "DatagramCapture.h"
#include "FreshHome.h"
#include "HostTime.h"
#include "PluginTestHost.h"
#include "StampsOnLinkClock.h"

#include "BeatwireSyncSettings.h"

#include <gtest/gtest.h>

namespace beatwire::testing
{
namespace
{

// An empty fixture that gives these tests FreshHome's setup under a suite name of their own.
class TransportEdge : public FreshHome
{
};

// Both writes must succeed, or the calling test records a failure before it builds its host.
void useSettings(int linkSessionStartMode, int anchor)
{
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(linkSessionStartMode));
    ASSERT_TRUE(BeatwireSyncSettings::writeSyncStartAnchorMode(anchor));
}

// A command whose host time lies in [from, to]: the rest must match exactly.
void expectCommand(const std::string& datagram, const std::string& word, const std::string& before,
                   std::int64_t from, std::int64_t to, const std::string& after)
{
    const auto fields = fieldsOf(datagram);
    // The time is the field right after word and before, so its index is their field count:
    // "START_SYNC" plus " 4.00000000" is two fields, so the time is field 2.
    const std::size_t timeIndex = fieldsOf(word + before).size();
    ASSERT_GT(fields.size(), timeIndex) << datagram;
    const std::int64_t time = std::stoll(fields[timeIndex]);
    EXPECT_GE(time, from) << datagram;
    EXPECT_LE(time, to) << datagram;
    // Rebuilding the datagram around the found time checks every other field and all spacing
    // exactly.
    EXPECT_EQ(datagram, word + before + " " + fields[timeIndex] + after);
}

juce::AudioPlayHead::PositionInfo startingAt(double ppq, std::optional<double> lastBarStart, int numerator, double bpm)
{
    auto position = hostPosition(true, ppq, bpm, 240000, numerator);
    // An absent lastBarStart clears the bar start, so the host reports no bar.
    position.setPpqPositionOfLastBarStart(lastBarStart ? juce::Optional<double>(*lastBarStart) : juce::Optional<double>());
    return position;
}

TEST_F(TransportEdge, HostStartSendsStartWithBeatTimeQuantumAndTempo)
{
    struct Case
    {
        const char* what;
        Wrapper wrapper;
        int mode, anchor;
        juce::AudioPlayHead::PositionInfo at;
        std::string beat, quantumAndTempo;
        std::int64_t shift;
    };
    // shift is how far ahead the start time must lie. "next bar": beat 5.5 at 120 BPM moves to
    // beat 8, 2.5 beats at 0.5 s each, so 1250000 µs. "next bar, just past": 4.0015 to 8 is 3.9985
    // beats, 1999250 µs. The quantum is 4.0000 in every case, also where the host reports 3 beats
    // a bar.
    const Case cases[] = {
        {"bar start, downbeat", kVst3, 0, 0, startingAt(0.0, 0.0, 4, 120.0), "0.00000000", " 4.0000 120.0000", 0},
        {"bar start, reported bar", kLv2, 0, 0, startingAt(6.5, 4.0, 4, 120.0), "4.00000000", " 4.0000 120.0000", 0},
        {"bar start, no bar", kVst3, 0, 0, startingAt(6.5, std::nullopt, 3, 100.0), "6.50000000", " 3.0000 100.0000", 0},
        {"next bar", kVst3, 0, 1, startingAt(5.5, std::nullopt, 4, 120.0), "8.00000000", " 4.0000 120.0000", 1250000},
        {"next bar, just past", kAu, 0, 1, startingAt(4.0015, std::nullopt, 4, 120.0), "8.00000000", " 4.0000 120.0000", 1999250},
        {"next bar, on the line", kVst3, 1, 1, startingAt(4.0005, std::nullopt, 3, 120.0), "4.00000000", " 4.0000 120.0000", 0},
        {"4 beats, bar start", kVst3, 1, 0, startingAt(6.5, 6.0, 3, 90.0), "6.00000000", " 4.0000 90.0000", 0},
        {"instantly", kVst3, 2, 1, startingAt(5.5, std::nullopt, 3, 120.0), "4.00000000", " 4.0000 120.0000", 0},
        {"instantly, reported bar", kAu, 2, 0, startingAt(5.5, 4.5, 4, 120.0), "4.50000000", " 4.0000 120.0000", 0},
    };
    for (const auto& c : cases)
    {
        useSettings(c.mode, c.anchor);
        ASSERT_TRUE(BeatwireSyncSettings::writeAuBpmSmoothingEnabled(false));
        DatagramCapture capture;
        TestHost host(c.wrapper);
        host.playHead.position = c.at;
        ::testing::internal::CaptureStdout();
        const std::int64_t before = getHostTimeMicrosMatchingLinkClock();
        host.block();
        const std::int64_t after = getHostTimeMicrosMatchingLinkClock();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), ">>> DAW transport STARTED - START_SYNC to daemon <<<\n");

        const auto datagrams = capture.collect();
        // One block from stopped to playing yields ARM_SYNC, START_SYNC and then a tempo datagram
        // starting "BPM ".
        ASSERT_EQ(datagrams.size(), 3u) << c.what;
        EXPECT_EQ(datagrams[0], "ARM_SYNC");
        SCOPED_TRACE(c.what);
        // The accepted time window is the clock readings moved by the case's shift.
        expectCommand(datagrams[1], "START_SYNC", " " + c.beat, before + c.shift, after + c.shift, c.quantumAndTempo);
        // rfind at position 0 returning 0 is a prefix test.
        EXPECT_EQ(datagrams[2].rfind("BPM ", 0), 0u);
        EXPECT_TRUE(host.processor().lastReportedPlaying);
    }
}

TEST_F(TransportEdge, StartWithoutPositionInBeatsStartsAtBeatZero)
{
    // The anchor is set to next bar, yet the unshifted window shows no shift is applied when the
    // host gives no beat position.
    useSettings(0, 1);
    DatagramCapture capture;
    TestHost host(kVst3);
    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying(true);
    position.setBpm(128.0);
    host.playHead.position = position;
    const std::int64_t before = getHostTimeMicrosMatchingLinkClock();
    host.block();
    const std::int64_t after = getHostTimeMicrosMatchingLinkClock();
    const auto commands = withoutTempo(capture.collect());
    ASSERT_EQ(commands.size(), 2u);
    // Beat 0, the host's 128 BPM and quantum 4 are expected even though the position carries no
    // beats or time signature.
    expectCommand(commands[1], "START_SYNC", " 0.00000000", before, after, " 4.0000 128.0000");
}

TEST_F(TransportEdge, HostStopSendsDawStopWithTheBarOnlyWhenStartingInstantly)
{
    struct Case
    {
        int mode;
        std::string after;
    };
    // Only start mode 2 adds the bar and quantum to DAW_STOP: stopping at beat 6.3 reports bar
    // 4.00000000 with quantum 4.0000.
    const Case cases[] = {{0, ""}, {1, ""}, {2, " 4.00000000 4.0000"}};
    for (const auto& c : cases)
    {
        useSettings(c.mode, 0);
        DatagramCapture capture;
        TestHost host(kVst3);
        host.playHead.position = startingAt(2.0, std::nullopt, 3, 120.0);
        host.block();
        host.playHead.position->setIsPlaying(false);
        host.playHead.position->setPpqPosition(6.3);
        ::testing::internal::CaptureStdout();
        const std::int64_t before = getHostTimeMicrosMatchingLinkClock();
        host.block();
        const std::int64_t after = getHostTimeMicrosMatchingLinkClock();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  ">>> DAW transport STOPPED - DAW_STOP to daemon (sync armed unchanged) <<<\n");

        const auto commands = withoutTempo(capture.collect());
        // ARM_SYNC, START_SYNC and DAW_STOP remain once tempo datagrams are removed.
        ASSERT_EQ(commands.size(), 3u) << "mode " << c.mode;
        SCOPED_TRACE(c.mode);
        expectCommand(commands[2], "DAW_STOP", "", before, after, c.after);
        EXPECT_FALSE(host.processor().lastReportedPlaying);
    }
}

// A roll of several seconds in blocks of many sizes reports one start and
// one stop, however the host cuts its audio.
TEST_F(TransportEdge, OneStartAndOneStopPerRollAtEveryBlockSize)
{
    useSettings(0, 0);
    for (const Wrapper wrapper : {kVst3, kLv2, kAu})
        for (const int blockSize : {32, 128, 512, 1024, 4096})
        {
            DatagramCapture capture;
            TestHost host(wrapper, 48000.0, blockSize);
            host.playHead.position = hostPosition(false, 0.0, 120.0, 0);
            host.blocks(3);
            host.playHead.position->setIsPlaying(true);
            host.playHead.rolling = true;
            // About two seconds of blocks, using integer division: at 512 samples a block this is
            // 187 blocks.
            host.blocks(2 * 48000 / blockSize);
            host.playHead.rolling = false;
            host.playHead.position->setIsPlaying(false);
            host.blocks(3);

            const auto datagrams = capture.collect();
            const auto commands = withoutTempo(datagrams);
            ASSERT_EQ(commands.size(), 3u) << wrapper << " / " << blockSize;
            EXPECT_EQ(commands[0], "ARM_SYNC");
            EXPECT_EQ(commands[1].rfind("START_SYNC 0.00000000 ", 0), 0u) << commands[1];
            // With start mode 0 the stop carries exactly its word and a time.
            EXPECT_EQ(fieldsOf(commands[2]).size(), 2u) << commands[2];
            // One BPM datagram per block: 3 stopped, the rolling blocks, then 3 stopped, so 193 at
            // a block size of 512.
            EXPECT_EQ(withWord(datagrams, "BPM").size(), static_cast<std::size_t>(6 + 2 * 48000 / blockSize));
        }
}

TEST_F(TransportEdge, StartAndStopInSuccessiveBlocksEachCarryTheirOwnTime)
{
    useSettings(0, 0);
    DatagramCapture capture;
    TestHost host(kVst3);
    host.playHead.position = hostPosition(true, 0.0, 120.0, 0);
    host.block();
    host.playHead.position->setIsPlaying(false);
    host.block();
    const auto commands = withoutTempo(capture.collect());
    ASSERT_EQ(commands.size(), 3u);
    // START_SYNC's time is its field 2 and DAW_STOP's is field 1; the stop in the next block must
    // not be earlier than the start.
    EXPECT_LE(hostMicrosOf(commands[1], 2), hostMicrosOf(commands[2], 1));
}

// Nanoseconds of a stamp `offsetMicros` from the plug-in's clock now.
std::uint64_t stampFromNow(std::int64_t offsetMicros, std::uint64_t extraNanos = 0)
{
    // Microseconds are scaled to nanoseconds before extraNanos is added, so dividing by 1000 gives
    // back the microsecond value and drops extraNanos.
    return static_cast<std::uint64_t>(getHostTimeMicrosMatchingLinkClock() + offsetMicros) * 1000U + extraNanos;
}

// Where hosts stamp their blocks on Link's clock, formats other than Audio
// Unit carry the block's stamp in the tempo command and at the edges; the
// stop of the sync switch always carries the plug-in's own reading.
TEST_F(TransportEdge, CommandsCarryTheBlockStampWhereHostsStampLinksClock)
{
    useSettings(0, 0);
    const StampsOnLinkClock stampsOnLinkClock;
    for (const Wrapper wrapper : {kVst3, kLv2, kAu})
    {
        DatagramCapture capture;
        TestHost host(wrapper);
        auto position = hostPosition(true, 0.0, 120.0, 0);
        // The start is stamped half a second ahead and the stop half a second behind, both within
        // the one-second range accepted in the test below; the added nanoseconds check that the
        // stamps are truncated to whole microseconds.
        const std::uint64_t startStamp = stampFromNow(500000, 456);
        position.setHostTimeNs(startStamp);
        host.playHead.position = position;
        const std::int64_t before = getHostTimeMicrosMatchingLinkClock();
        host.block();
        host.playHead.position->setIsPlaying(false);
        const std::uint64_t stopStamp = stampFromNow(-500000, 999);
        host.playHead.position->setHostTimeNs(stopStamp);
        host.block();
        host.processor().enableLinkSync(false);
        const std::int64_t after = getHostTimeMicrosMatchingLinkClock();

        const auto datagrams = capture.collect();
        // Seven datagrams in order: ARM_SYNC, START_SYNC, BPM, DAW_STOP, BPM, DISARM_SYNC,
        // STOP_SYNC; times takes the time field of the four transport and tempo ones.
        ASSERT_EQ(datagrams.size(), 7u) << wrapper;
        const std::int64_t times[] = {hostMicrosOf(datagrams[1], 2), hostMicrosOf(datagrams[2], 2),
                                      hostMicrosOf(datagrams[3], 1), hostMicrosOf(datagrams[4], 2)};
        // Audio Unit commands carry the plug-in's own reading, inside the window, whatever the
        // block was stamped.
        if (wrapper == kAu)
        {
            for (const std::int64_t time : times)
            {
                EXPECT_GE(time, before);
                EXPECT_LE(time, after);
            }
        }
        else
        {
            const auto startMicros = static_cast<std::int64_t>(startStamp / 1000U);
            const auto stopMicros = static_cast<std::int64_t>(stopStamp / 1000U);
            EXPECT_EQ(times[0], startMicros) << datagrams[1];
            EXPECT_EQ(times[1], startMicros) << datagrams[2];
            EXPECT_EQ(times[2], stopMicros) << datagrams[3];
            EXPECT_EQ(times[3], stopMicros) << datagrams[4];
        }
        EXPECT_EQ(datagrams[5], "DISARM_SYNC");
        // The STOP_SYNC sent by the switch carries the plug-in's own reading for every wrapper,
        // not the stop stamp half a second back.
        EXPECT_GE(hostMicrosOf(datagrams[6], 1), before) << datagrams[6];
        EXPECT_LE(hostMicrosOf(datagrams[6], 1), after) << datagrams[6];
    }
}

// A stamp more than a second from the plug-in's own reading of Link's clock
// is on some other clock: every command then carries the plug-in's reading.
TEST_F(TransportEdge, StampsOffLinksClockGiveWayToTheOwnReading)
{
    useSettings(0, 0);
    const StampsOnLinkClock stampsOnLinkClock;
    struct Case
    {
        const char* what;
        std::uint64_t (*stamp)();
    };
    // Each stamp lies more than a second from the plug-in's reading: 1.5 s either way, an hour
    // ahead, or a value about a thousand times too small, read as nanoseconds.
    const Case cases[] = {
        {"an hour ahead", [] { return stampFromNow(3600000000LL); }},
        {"1.5 s ahead", [] { return stampFromNow(1500000); }},
        {"1.5 s behind", [] { return stampFromNow(-1500000); }},
        {"microseconds where nanoseconds are due",
         [] { return static_cast<std::uint64_t>(getHostTimeMicrosMatchingLinkClock()); }},
    };
    for (const auto& c : cases)
        for (const Wrapper wrapper : {kVst3, kLv2})
        {
            DatagramCapture capture;
            TestHost host(wrapper);
            auto position = hostPosition(true, 0.0, 120.0, 0);
            // The stamp is computed anew for each block, so it stays the stated distance from that
            // block's own clock reading.
            position.setHostTimeNs(c.stamp());
            host.playHead.position = position;
            const std::int64_t before = getHostTimeMicrosMatchingLinkClock();
            host.block();
            host.playHead.position->setIsPlaying(false);
            host.playHead.position->setHostTimeNs(c.stamp());
            host.block();
            const std::int64_t after = getHostTimeMicrosMatchingLinkClock();

            const auto datagrams = capture.collect();
            // Five datagrams: ARM_SYNC, START_SYNC, BPM, DAW_STOP, BPM.
            ASSERT_EQ(datagrams.size(), 5u) << c.what << ", " << wrapper;
            const std::int64_t times[] = {hostMicrosOf(datagrams[1], 2), hostMicrosOf(datagrams[2], 2),
                                          hostMicrosOf(datagrams[3], 1), hostMicrosOf(datagrams[4], 2)};
            for (const std::int64_t time : times)
            {
                EXPECT_GE(time, before) << c.what << ", " << wrapper;
                EXPECT_LE(time, after) << c.what << ", " << wrapper;
            }
        }
}

TEST_F(TransportEdge, SyncOffReportsNoEdges)
{
    DatagramCapture capture;
    TestHost host(kVst3);
    host.processor().linkSyncEnabled = false;
    host.playHead.position = hostPosition(true, 0.0, 120.0, 0);
    host.block();
    host.playHead.position->setIsPlaying(false);
    host.block();
    host.playHead.position->setIsPlaying(true);
    host.block();
    EXPECT_TRUE(withoutTempo(capture.collect()).empty());
    // With sync off no edge is reported, so lastReportedPlaying stays false while hostPlaying
    // still follows the host.
    EXPECT_FALSE(host.processor().lastReportedPlaying);
    EXPECT_TRUE(host.processor().hostPlaying);
}

// Some Audio Unit hosts say "stopped" while their position rolls: they count
// as playing, so turning sync on during such a roll starts Link at the next
// block.
TEST_F(TransportEdge, AudioUnitRollingWhileReportingStoppedStartsAfterSyncTurnsOn)
{
    useSettings(0, 0);
    DatagramCapture capture;
    TestHost host(kAu);
    // Turning sync off with the bridge on yields the DISARM_SYNC and STOP_SYNC checked at the end.
    host.processor().enableLinkSync(false);
    host.playHead.position = hostPosition(false, 0.0, 120.0, 0);
    host.playHead.rolling = true;
    host.blocks(4);
    // After four rolling blocks the host counts as playing though its position says stopped.
    EXPECT_TRUE(host.processor().hostPlaying);
    host.processor().enableLinkSync(true);
    // Turning sync on takes the position's stopped flag for both flags, so the next rolling block
    // is seen as a start.
    EXPECT_FALSE(host.processor().hostPlaying);
    EXPECT_FALSE(host.processor().lastReportedPlaying);
    host.block();

    const auto commands = withoutTempo(capture.collect());
    // DISARM_SYNC and STOP_SYNC from the switch off, then ARM_SYNC and START_SYNC from the single
    // block after switching on.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0], "DISARM_SYNC");
    EXPECT_EQ(commands[1].rfind("STOP_SYNC ", 0), 0u);
    EXPECT_EQ(commands[2], "ARM_SYNC");
    EXPECT_EQ(commands[3].rfind("START_SYNC ", 0), 0u);
}

} // namespace
} // namespace beatwire::testing
