/*
 * Drives the processor's per-block path through a test host for each plug-in wrapper and checks
 * the datagrams it sends. The first block sends an ARM_SYNC, every block sends a BPM datagram with
 * the tempo and the plug-in's own clock, and a START_SYNC follows when the host plays. Most cases
 * open a DatagramCapture, build a TestHost, set its play-head position, run blocks and then
 * collect what was sent. The cases cover where the tempo comes from when the host gives none, the
 * Audio Unit tempo estimate and smoothing, the playing test, the sender that all instances share,
 * and the stderr log of sends and failures.
 */
#include "CommandFields.h"
#include "DatagramCapture.h"
#include "FreshHome.h"
#include "HostTime.h"
#include "PluginTestHost.h"
#include "TempoDatagramSender.h"

#include "BeatwireSyncSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace beatwire::testing
{
namespace
{

// Groups these cases under FreshHome's per-test setup and adds nothing of its own.
class ProcessorBlock : public FreshHome
{
};

// Takes the second field of a datagram, so "BPM 120.00 <micros>" gives "120.00". at() throws
// std::out_of_range when there are fewer than two fields.
std::string tempoOf(const std::string& datagram)
{
    return fieldsOf(datagram).at(1);
}

TEST_F(ProcessorBlock, FirstBlockArmsThenEveryBlockSendsTheTempo)
{
    // All three wrappers must behave alike here. Three blocks with the host stopped give one
    // ARM_SYNC and three BPM datagrams, with no START_SYNC.
    for (const Wrapper wrapper : {kVst3, kLv2, kAu})
    {
        DatagramCapture capture;
        TestHost host(wrapper);
        host.playHead.position = hostPosition(false, 0.0, 120.0, 0);
        // before and after bracket the blocks, so each BPM stamp can be checked to fall inside the
        // time the plug-in was running.
        const std::int64_t before = getHostTimeMicrosMatchingLinkClock();
        host.blocks(3);
        const std::int64_t after = getHostTimeMicrosMatchingLinkClock();

        const auto datagrams = capture.collect();
        ASSERT_EQ(datagrams.size(), 4u) << wrapper;
        EXPECT_EQ(datagrams[0], "ARM_SYNC");
        for (std::size_t i = 1; i < 4; ++i)
        {
            const auto fields = fieldsOf(datagrams[i]);
            ASSERT_EQ(fields.size(), 3u);
            EXPECT_EQ(fields[0], "BPM");
            // Tempos go out with two decimals, so 120.0 is sent as "120.00".
            EXPECT_EQ(fields[1], "120.00");
            // The plug-in's own clock, not the host's stamp, on every format.
            EXPECT_GE(std::stoll(fields[2]), before);
            EXPECT_LE(std::stoll(fields[2]), after);
        }
    }
}

TEST_F(ProcessorBlock, BridgeOffSendsNothingAndStillClearsExtraOutputs)
{
    DatagramCapture capture;
    TestHost host(kVst3);
    // Mono in and stereo out means the buffer has two channels but only the first carries input,
    // so the processor has to zero the second.
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add(juce::AudioChannelSet::mono());
    monoIn.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(host.processor().setBusesLayout(monoIn));
    host.processor().bridgeEnabled = false;
    host.playHead.position = hostPosition(true, 0.0, 133.0, 0);

    host.buffer.setSize(2, host.blockSize);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < host.blockSize; ++i)
            host.buffer.setSample(channel, i, 0.25f);
    juce::MidiBuffer midi;
    host.processor().processBlock(host.buffer, midi);

    EXPECT_TRUE(capture.collect().empty());
    EXPECT_FLOAT_EQ(host.buffer.getSample(0, 100), 0.25f); // the input passes
    EXPECT_FLOAT_EQ(host.buffer.getMagnitude(1, 0, host.blockSize), 0.0f);
    // lastBpm keeps its starting 120 instead of the play head's 133, and hostPlaying stays false
    // although the host plays: with the bridge off the play head is not read.
    EXPECT_DOUBLE_EQ(host.processor().lastBpm, 120.0);
    EXPECT_FALSE(host.processor().hostPlaying);
}

TEST_F(ProcessorBlock, WithoutPlayHeadSendsTheLastTempoAndTracksNothing)
{
    DatagramCapture capture;
    TestHost host(kVst3);
    host.playHead.position = hostPosition(true, 0.0, 97.5, 0);
    host.block();
    // After one playing block at 97.5 BPM the play head goes away, and the next two blocks still
    // send a tempo by reusing the last one.
    host.removePlayHead();
    host.blocks(2);

    const auto datagrams = capture.collect();
    // Five datagrams: the first block's ARM_SYNC, START_SYNC and BPM, then one BPM for each of the
    // two later blocks.
    ASSERT_EQ(datagrams.size(), 5u);
    EXPECT_EQ(datagrams[0], "ARM_SYNC");
    EXPECT_EQ(datagrams[1].rfind("START_SYNC ", 0), 0u);
    EXPECT_EQ(tempoOf(datagrams[2]), "97.50");
    EXPECT_EQ(tempoOf(datagrams[3]), "97.50");
    EXPECT_EQ(tempoOf(datagrams[4]), "97.50");
    EXPECT_TRUE(host.processor().hostPlaying); // no position: no edge, no change
}

TEST_F(ProcessorBlock, PlayHeadWithoutPositionSendsTheFallbackTempo)
{
    DatagramCapture capture;
    TestHost host(kAu);
    // The play head gives no position and the last tempo is zero, so the sent tempo falls back to
    // 120.
    host.processor().lastBpm = 0.0;
    host.block();
    const auto datagrams = capture.collect();
    // Two datagrams: ARM_SYNC, then the BPM.
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(tempoOf(datagrams[1]), "120.00");
}

TEST_F(ProcessorBlock, OtherFormatsKeepTheLastTempoWhenTheHostGivesNone)
{
    for (const Wrapper wrapper : {kVst3, kLv2})
    {
        DatagramCapture capture;
        TestHost host(wrapper);
        host.playHead.position = hostPosition(false, 0.0, 140.0, 0);
        host.block();
        // A zero tempo and then a missing one both count as no tempo, so both later blocks repeat
        // 140 and lastBpm is left as it was.
        host.playHead.position->setBpm(0.0);
        host.block();
        host.playHead.position->setBpm({});
        host.block();
        const auto tempos = withWord(capture.collect(), "BPM");
        ASSERT_EQ(tempos.size(), 3u);
        for (const auto& tempo : tempos)
            EXPECT_EQ(tempoOf(tempo), "140.00") << wrapper;
        EXPECT_DOUBLE_EQ(host.processor().lastBpm, 140.0);
    }
}

// Audio Unit hosts that report no tempo: the tempo comes from how far the
// position moved, smoothed and snapped.
TEST_F(ProcessorBlock, AudioUnitEstimatesTheTempoFromThePosition)
{
    DatagramCapture capture;
    // At 44100 Hz, 22050-sample blocks advance half a second each.
    TestHost host(kAu, 44100.0, 22050);
    auto position = hostPosition(true, 0.0, 0.0, 0);
    position.setBpm({});
    host.playHead.position = position;
    host.block();                                    // first point: stored only
    host.playHead.position->setPpqPosition(1.5);     // 1.5 beats in half a second
    host.playHead.position->setTimeInSamples(22050);
    // 1.5 beats over 22050 samples is 1.5 beats in 0.5 s, which is 3 beats a second or 180 BPM.
    host.block();
    host.playHead.position->setPpqPosition(3.0);
    host.playHead.position->setTimeInSamples(44100);
    host.block();

    const auto tempos = withWord(capture.collect(), "BPM");
    ASSERT_EQ(tempos.size(), 3u);
    // The first block has no earlier point to measure from and sends the 120 fallback. The next
    // two measure 180, which the smoothed state also holds.
    EXPECT_EQ(tempoOf(tempos[0]), "120.00");
    EXPECT_EQ(tempoOf(tempos[1]), "180.00");
    EXPECT_EQ(tempoOf(tempos[2]), "180.00");
    EXPECT_DOUBLE_EQ(host.processor().smoothedBpm, 180.0);
}

TEST_F(ProcessorBlock, AudioUnitSmoothsAndSnapsUnlessSwitchedOff)
{
    struct Case
    {
        bool smoothing;
        double hostTempo;
        std::vector<std::string> sent;
    };
    // With smoothing on, 120.4 and 127.75 go out as the whole tempos 120 and 128, while 126.4 is
    // sent as given. With smoothing off, each host tempo is sent unchanged.
    const Case cases[] = {
        {true, 120.4, {"120.00", "120.00", "120.00"}}, // the state holds the snapped 120
        {true, 126.4, {"126.40", "126.40", "126.40"}},
        {true, 127.75, {"128.00", "128.00", "128.00"}},
        {false, 120.4, {"120.40", "120.40", "120.40"}},
        {false, 127.75, {"127.75", "127.75", "127.75"}},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(BeatwireSyncSettings::writeAuBpmSmoothingEnabled(c.smoothing));
        DatagramCapture capture;
        TestHost host(kAu);
        host.playHead.position = hostPosition(false, 0.0, c.hostTempo, 0);
        host.blocks(3);
        std::vector<std::string> sent;
        for (const auto& tempo : withWord(capture.collect(), "BPM"))
            sent.push_back(tempoOf(tempo));
        EXPECT_EQ(sent, c.sent) << c.hostTempo << (c.smoothing ? " smoothed" : " raw");
    }
}

// The 127.75 that an Audio Unit snaps to 128 goes out unchanged from VST3.
TEST_F(ProcessorBlock, SmoothingIsForAudioUnitsOnly)
{
    DatagramCapture capture;
    TestHost host(kVst3);
    host.playHead.position = hostPosition(false, 0.0, 127.75, 0);
    host.block();
    EXPECT_EQ(tempoOf(withWord(capture.collect(), "BPM").at(0)), "127.75");
}

TEST_F(ProcessorBlock, PlayingIsTheFlagOrAnAudioUnitPositionThatRolls)
{
    struct Case
    {
        Wrapper wrapper;
        bool flag;
        std::int64_t step; // samples the position moves per 512-sample block
        bool playing;
    };
    // VST3 and LV2 go only by the play-head flag. An Audio Unit with the flag off counts as
    // playing when its sample position moves 512 or 16384 samples between 512-sample blocks. It
    // counts as stopped when the position stands still, goes back 512, or jumps 16385.
    const Case cases[] = {
        {kVst3, true, 0, true},      {kVst3, false, 512, false},   {kLv2, false, 512, false},
        {kAu, false, 512, true},     {kAu, false, 0, false},       {kAu, false, -512, false},
        {kAu, false, 32 * 512, true}, {kAu, false, 32 * 512 + 1, false}, {kAu, true, 0, true},
    };
    for (const auto& c : cases)
    {
        DatagramCapture capture;
        TestHost host(c.wrapper);
        host.processor().linkSyncEnabled = false;
        host.playHead.position = hostPosition(c.flag, 0.0, 120.0, 1000000);
        host.block();
        host.playHead.position->setTimeInSamples(1000000 + c.step);
        host.block();
        EXPECT_EQ(host.processor().hostPlaying.load(), c.playing) << c.wrapper << " step " << c.step;
        EXPECT_EQ(host.processor().lastKnownPlaying.load(), c.playing);
    }
}

// Without a sample position an Audio Unit host counts as playing only by its
// flag, keeps the last position it gave, and gets no tempo estimate.
TEST_F(ProcessorBlock, AudioUnitWithoutSamplePositionGoesByTheFlag)
{
    DatagramCapture capture;
    TestHost host(kAu);
    host.processor().linkSyncEnabled = false;
    auto position = hostPosition(false, 0.0, 0.0, 4096);
    position.setBpm({});
    host.playHead.position = position;
    host.block();
    // The second block gives a new beat of 8.0 but no sample position. The stored position stays
    // 4096, and the estimate's beat stays 0, so no tempo is estimated and 120 is sent.
    host.playHead.position->setTimeInSamples({});
    host.playHead.position->setPpqPosition(8.0);
    host.block();
    EXPECT_FALSE(host.processor().hostPlaying);
    EXPECT_EQ(host.processor().lastTimeInSamples.load(), 4096);
    EXPECT_EQ(host.processor().bpmEstimateSamples.load(), 4096);
    EXPECT_DOUBLE_EQ(host.processor().bpmEstimatePpq, 0.0);
    for (const auto& tempo : withWord(capture.collect(), "BPM"))
        EXPECT_EQ(tempoOf(tempo), "120.00");
}

TEST_F(ProcessorBlock, EveryBlockSizeSendsOneTempoPerBlock)
{
    // Block sizes run from one sample up to 4096. Each block must send exactly one tempo, and
    // across 20 playing blocks the only other datagrams are one ARM_SYNC and one START_SYNC.
    for (const int blockSize : {1, 32, 64, 441, 512, 4096})
    {
        DatagramCapture capture;
        TestHost host(kVst3, 44100.0, blockSize);
        host.playHead.position = hostPosition(true, 0.0, 120.0, 0);
        host.playHead.rolling = true;
        host.blocks(20);
        const auto datagrams = capture.collect();
        EXPECT_EQ(withWord(datagrams, "BPM").size(), 20u) << blockSize;
        EXPECT_EQ(withoutTempo(datagrams), (std::vector<std::string>{"ARM_SYNC", withWord(datagrams, "START_SYNC").at(0)}));
    }
}

// Instances share the process's tempo sender, and hosts run them on audio
// threads of their own, from the very first send on.
TEST_F(ProcessorBlock, InstancesOnSeveralAudioThreadsShareOneSender)
{
    constexpr int kInstances = 4;
    constexpr int kBlocks = 200;
    // The sender counts for the whole process, earlier cases included.
    const int sendsBefore = TempoDatagramSender::shared().sends();
    const int errorsBefore = TempoDatagramSender::shared().errors();
    DatagramCapture capture;
    std::vector<std::unique_ptr<TestHost>> hosts;
    for (int i = 0; i < kInstances; ++i)
    {
        // VST3 and Audio Unit instances alternate, each with its own tempo of 100 + i, so every
        // datagram can be traced to its instance.
        hosts.push_back(std::make_unique<TestHost>(i % 2 == 0 ? kVst3 : kAu));
        // With sync off no ARM_SYNC or START_SYNC is sent, so the capture holds only tempos.
        hosts.back()->processor().linkSyncEnabled = false;
        hosts.back()->playHead.position = hostPosition(true, 0.0, 100.0 + i, 0);
        hosts.back()->playHead.rolling = true;
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> audioThreads;
    for (auto& host : hosts)
        audioThreads.emplace_back([&ready, &host] {
            // A spin barrier: each thread counts itself in and waits until all four have done so,
            // so that their blocks overlap on the shared sender.
            ++ready;
            while (ready < kInstances)
            {
            }
            host->blocks(kBlocks);
        });
    for (auto& thread : audioThreads)
        thread.join();

    const auto tempos = capture.collect();
    // Every send must arrive: 4 instances × 200 blocks = 800 datagrams, with exactly 200 carrying
    // each of 100.00 to 103.00.
    ASSERT_EQ(tempos.size(), static_cast<std::size_t>(kInstances * kBlocks));
    for (int i = 0; i < kInstances; ++i)
    {
        const std::string tempo = std::to_string(100 + i) + ".00";
        EXPECT_EQ(std::count_if(tempos.begin(), tempos.end(), [&](const std::string& t) { return tempoOf(t) == tempo; }),
                  kBlocks);
    }
    EXPECT_EQ(TempoDatagramSender::shared().sends() - sendsBefore, kInstances * kBlocks);
    EXPECT_EQ(TempoDatagramSender::shared().errors() - errorsBefore, 0);
}

TEST_F(ProcessorBlock, PrepareToPlayRestartsTrackingFromTheLastTempo)
{
    TestHost host(kAu);
    host.processor().lastBpm = 97.5;
    host.processor().lastTimeInSamples = 4096;
    host.processor().bpmEstimateSamples = 4096;
    host.processor().bpmEstimatePpq = 3.0;
    host.processor().prepareToPlay(48000.0, 512);
    EXPECT_EQ(host.processor().lastTimeInSamples.load(), -1);
    EXPECT_EQ(host.processor().bpmEstimateSamples.load(), -1);
    EXPECT_DOUBLE_EQ(host.processor().bpmEstimatePpq, 0.0);
    EXPECT_DOUBLE_EQ(host.processor().smoothedBpm, 97.5);
    EXPECT_DOUBLE_EQ(host.processor().lastBpm, 97.5);

    host.processor().lastBpm = 0.0;
    host.processor().prepareToPlay(48000.0, 512);
    EXPECT_DOUBLE_EQ(host.processor().smoothedBpm, 120.0);
    EXPECT_DOUBLE_EQ(host.processor().lastBpm, 0.0);
}

TEST_F(ProcessorBlock, LogsTheFirstSendAndEveryFiftieth)
{
    DatagramCapture capture;
    TestHost host(kLv2);
    host.processor().linkSyncEnabled = false;
    host.playHead.position = hostPosition(false, 0.0, 120.0, 0);
    // The count and the first-send line belong to the process: an earlier
    // case in it has already sent.
    const int sendsBefore = TempoDatagramSender::shared().sends();
    const std::string errors = std::to_string(TempoDatagramSender::shared().errors());
    ::testing::internal::CaptureStderr();
    host.blocks(100);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto tempos = capture.collect();
    ASSERT_EQ(tempos.size(), 100u);

    // The socket setup line appears only when this run makes the process's very first send.
    std::string expected = sendsBefore == 0 ? "Plugin: Initializing UDP socket for daemon communication\n" : "";
    // Send numbers continue the process count. For example, with 7 earlier sends this run makes
    // sends 8 to 107 and logs #50 and #100. Those are the 43rd and 93rd tempos collected, each
    // logged with its length and the unchanged error count.
    for (int send = sendsBefore + 1; send <= sendsBefore + 100; ++send)
        if (send % 50 == 0)
        {
            const std::string& tempo = tempos[static_cast<std::size_t>(send - sendsBefore - 1)];
            expected += "Plugin: Send #" + std::to_string(send) + " - Tempo: " + tempo + " - Bytes: "
                        + std::to_string(tempo.size()) + " - Errors: " + errors + "\n";
        }
    EXPECT_EQ(log, expected);
}

// Inside the test's own network namespace only.
void setLoopbackAddress(bool present)
{
    const char* command = present ? "ip addr add 127.0.0.1/8 dev lo" : "ip addr del 127.0.0.1/8 dev lo";
    // An ASSERT_EQ inside this helper returns only from the helper, not from the calling test.
    ASSERT_EQ(std::system(command), 0) << command;
}

// Without a loopback address every send fails: each
// failure is counted and logged, and the 50th writes both of its lines.
TEST_F(ProcessorBlock, LogsEveryFailedSend)
{
    TestHost host(kVst3);
    host.processor().linkSyncEnabled = false;
    host.playHead.position = hostPosition(false, 0.0, 120.0, 0);
    // Up to the 48th send of a round of 50, counted over the whole process.
    host.blocks((48 - TempoDatagramSender::shared().sends() % 50 + 50) % 50);
    // fiftieth is the number of the second failing send, the one the periodic log line is written
    // for.
    const int fiftieth = TempoDatagramSender::shared().sends() + 2;
    const int errorsBefore = TempoDatagramSender::shared().errors();
    setLoopbackAddress(false);
    ::testing::internal::CaptureStderr();
    host.blocks(2);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Loopback comes back before any assertion on the log, so a failed check cannot leave later
    // tests without it.
    setLoopbackAddress(true);

    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Three lines: the failure of send 49, then for send 50 its periodic line followed by its
    // failure line. The periodic line already counts both new errors.
    ASSERT_EQ(lines.size(), 3u) << log;
    EXPECT_EQ(lines[0].rfind("Plugin: UDP SEND FAILED - Bytes: -1 - Tempo: BPM 120.00 ", 0), 0u);
    EXPECT_NE(lines[0].find(" - Total Errors: " + std::to_string(errorsBefore + 1)), std::string::npos);
    EXPECT_EQ(lines[1].rfind("Plugin: Send #" + std::to_string(fiftieth) + " - Tempo: BPM 120.00 ", 0), 0u);
    EXPECT_NE(lines[1].find(" - Bytes: -1 - Errors: " + std::to_string(errorsBefore + 2)), std::string::npos);
    EXPECT_EQ(lines[2].rfind("Plugin: UDP SEND FAILED - Bytes: -1 - Tempo: BPM 120.00 ", 0), 0u);
    EXPECT_NE(lines[2].find(" - Total Errors: " + std::to_string(errorsBefore + 2)), std::string::npos);
}

} // namespace
} // namespace beatwire::testing
