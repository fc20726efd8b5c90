/*
 * Checks how the processor saves and restores its state as bytes. It covers what
 * getStateInformation writes for the bridge and sync switches and the start alignment, how
 * setStateInformation treats each version and length, and which commands a restore sends. It also
 * checks when a restore writes the alignment to the sync_start_anchor file in the data folder.
 * savedBytes and restore wrap the two calls with byte vectors, and anchorFile reads that file
 * back.
 */
#include "CommandFields.h"
#include "DatagramCapture.h"
#include "FreshHome.h"
#include "HostTime.h"
#include "PluginTestHost.h"

#include "BeatwireSyncSettings.h"
#include "DataFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace beatwire::testing
{
namespace
{

class SavedState : public FreshHome
{
};

// The block is pre-filled with 16 bytes, so the ten-byte expectations below also show that saving
// replaces the block's content instead of appending to it.
std::vector<std::uint8_t> savedBytes(BeatwireAudioProcessor& processor)
{
    juce::MemoryBlock block;
    block.append("previous content", 16);
    processor.getStateInformation(block);
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    return {bytes, bytes + block.getSize()};
}

void restore(BeatwireAudioProcessor& processor, const std::vector<std::uint8_t>& bytes)
{
    processor.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

// Reads the whole file as text; a missing file reads as empty.
std::string anchorFile()
{
    std::ifstream in(dataDir() + "/sync_start_anchor", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SavedState, TenBytesOfVersionSwitchesAndAlignment)
{
    struct Case
    {
        bool bridge, sync;
        BeatwireAudioProcessor::SyncStartAnchorMode anchor;
        std::vector<std::uint8_t> bytes;
    };
    // Layout: a version whose first byte is 2 followed by three zeros, then a bridge byte, a sync
    // byte, an alignment byte (1 for NextBar, 0 for DawBarStart) and three zeros.
    const Case cases[] = {
        {true, true, BeatwireAudioProcessor::DawBarStart, {2, 0, 0, 0, 1, 1, 0, 0, 0, 0}},
        {true, false, BeatwireAudioProcessor::NextBar, {2, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
        {false, true, BeatwireAudioProcessor::DawBarStart, {2, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        auto processor = makeProcessor(kVst3);
        processor->bridgeEnabled = c.bridge;
        processor->linkSyncEnabled = c.sync;
        processor->syncStartAnchorMode = c.anchor;
        EXPECT_EQ(savedBytes(*processor), c.bytes);
    }
}

TEST_F(SavedState, SavesItsOwnAlignmentNotTheSettingsStore)
{
    ASSERT_TRUE(BeatwireSyncSettings::writeSyncStartAnchorMode(1));
    DatagramCapture capture;
    auto processor = makeProcessor(kVst3);
    // The store holds NextBar, yet the saved alignment byte is 0, the instance's own DawBarStart.
    // Saving sends no commands.
    const auto bytes = savedBytes(*processor);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{2, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(capture.collect().empty());

    // Reopening that project writes the instance's alignment back.
    restore(*makeProcessor(kVst3), bytes);
    EXPECT_EQ(anchorFile(), "0\n");
}

TEST_F(SavedState, RestoreSendsBySwitchRules)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool syncBefore;
        std::vector<std::string> sent;
        bool bridge, sync, armSent;
    };
    // Versions 1 and 2 with at least four bytes are applied, and a missing byte counts as 0.
    // Bridge off sends only DISARM_SYNC. Bridge and sync on sends ARM_SYNC, with one more first if
    // sync was already on. Bridge on with sync off sends DISARM_SYNC and STOP_SYNC, after an
    // ARM_SYNC if sync was on before.
    const Case cases[] = {
        {{2, 0, 0, 0, 0, 1, 0, 0, 0, 0}, true, {"DISARM_SYNC"}, false, true, false},
        {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, {"DISARM_SYNC"}, false, false, false},
        {{2, 0, 0, 0, 1, 1, 0, 0, 0, 0}, true, {"ARM_SYNC", "ARM_SYNC"}, true, true, true},
        {{2, 0, 0, 0, 1, 1, 0, 0, 0, 0}, false, {"ARM_SYNC"}, true, true, true},
        {{2, 0, 0, 0, 1, 0, 0, 0, 0, 0}, true, {"ARM_SYNC", "DISARM_SYNC", "STOP_SYNC"}, true, false, false},
        {{2, 0, 0, 0, 1, 0, 0, 0, 0, 0}, false, {"DISARM_SYNC", "STOP_SYNC"}, true, false, false},
        {{1, 0, 0, 0, 1, 0}, true, {"ARM_SYNC", "DISARM_SYNC", "STOP_SYNC"}, true, false, false},
        {{2, 0, 0, 0}, true, {"DISARM_SYNC"}, false, false, false},        // missing bytes read as off
        {{1, 0, 0, 0, 1}, false, {"DISARM_SYNC", "STOP_SYNC"}, true, false, false}, // sync byte missing: off
        {{2, 0, 0, 0, 2, 7, 0, 0, 0, 0}, false, {"ARM_SYNC"}, true, true, true}, // any non-zero byte is on
        {{0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, true, {}, true, true, false},      // version 0: ignored
        {{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, {}, true, true, false},      // version 3: ignored
        {{2, 0, 0}, true, {}, true, true, false},                           // too short: ignored
    };
    for (const auto& c : cases)
    {
        DatagramCapture capture;
        TestHost host(kVst3);
        host.processor().linkSyncEnabled = c.syncBefore;
        // STOP_SYNC's second field must be a host time taken during the restore.
        const std::int64_t before = getHostTimeMicrosMatchingLinkClock();
        restore(host.processor(), c.bytes);
        const std::int64_t after = getHostTimeMicrosMatchingLinkClock();

        std::vector<std::string> words;
        for (const auto& command : capture.collect())
        {
            words.push_back(fieldsOf(command).at(0));
            if (words.back() == "STOP_SYNC")
            {
                EXPECT_GE(hostMicrosOf(command, 1), before);
                EXPECT_LE(hostMicrosOf(command, 1), after);
            }
        }
        const std::string what = "restoring " + std::to_string(c.bytes.size()) + " bytes, version " + std::to_string(c.bytes[0]);
        EXPECT_EQ(words, c.sent) << what;
        EXPECT_EQ(host.processor().bridgeEnabled.load(), c.bridge) << what;
        EXPECT_EQ(host.processor().linkSyncEnabled.load(), c.sync) << what;
        EXPECT_EQ(host.processor().armCommandSent.load(), c.armSent) << what;
    }
}

TEST_F(SavedState, RestoreSetsTheAlignmentEverywhereOnlyFromAFullVersionTwo)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        BeatwireAudioProcessor::SyncStartAnchorMode anchor;
        std::string settingsFile;
    };
    // Only a version 2 of ten or more bytes sets the alignment and writes it to the file. Byte 6
    // equal to 1 means NextBar, and any other value, 7 included, means DawBarStart. Nine bytes or
    // another version leave the instance at DawBarStart and the file as it was.
    const Case cases[] = {
        {{2, 0, 0, 0, 1, 1, 1, 0, 0, 0}, BeatwireAudioProcessor::NextBar, "1\n"},
        {{2, 0, 0, 0, 1, 1, 0, 0, 0, 0}, BeatwireAudioProcessor::DawBarStart, "0\n"},
        {{2, 0, 0, 0, 1, 1, 7, 0, 0, 0}, BeatwireAudioProcessor::DawBarStart, "0\n"},
        {{2, 0, 0, 0, 1, 1, 1, 0, 0, 0, 9, 9}, BeatwireAudioProcessor::NextBar, "1\n"}, // extra bytes ignored
        {{2, 0, 0, 0, 1, 1, 1, 0, 0}, BeatwireAudioProcessor::DawBarStart, "untouched"},
        {{1, 0, 0, 0, 1, 1, 1, 0, 0, 0}, BeatwireAudioProcessor::DawBarStart, "untouched"},
        {{3, 0, 0, 0, 1, 1, 1, 0, 0, 0}, BeatwireAudioProcessor::DawBarStart, "untouched"},
    };
    for (const auto& c : cases)
    {
        // The file is reset to a marker before each case, so an untouched file can be told apart
        // from a written one.
        ASSERT_TRUE(writeEntireFile(dataDir() + "/sync_start_anchor", "untouched"));
        auto processor = makeProcessor(kVst3);
        restore(*processor, c.bytes);
        EXPECT_EQ(processor->syncStartAnchorMode.load(), c.anchor) << c.bytes.size() << " bytes";
        EXPECT_EQ(anchorFile(), c.settingsFile) << c.bytes.size() << " bytes";
    }
}

TEST_F(SavedState, NullOrEmptyDataChangesNothing)
{
    DatagramCapture capture;
    auto processor = makeProcessor(kVst3);
    const std::uint8_t bytes[] = {2, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // Null data, zero length and negative length are each ignored: nothing is sent, and bytes that
    // would turn the bridge off and pick NextBar are not applied.
    processor->setStateInformation(nullptr, 10);
    processor->setStateInformation(bytes, 0);
    processor->setStateInformation(bytes, -10);
    EXPECT_TRUE(capture.collect().empty());
    EXPECT_TRUE(processor->bridgeEnabled);
    EXPECT_EQ(processor->syncStartAnchorMode.load(), BeatwireAudioProcessor::DawBarStart);
}

TEST_F(SavedState, RestoringWhileTheHostPlaysStartsNothing)
{
    DatagramCapture capture;
    TestHost host(kVst3);
    host.playHead.position = hostPosition(true, 8.0, 120.0, 0);
    host.playHead.rolling = true;
    restore(host.processor(), {2, 0, 0, 0, 1, 1, 0, 0, 0, 0});
    host.blocks(4);
    // With bridge and sync on and the host already rolling at beat 8, the restore and four blocks
    // send ARM_SYNC twice in all, never START_SYNC.
    EXPECT_EQ(withoutTempo(capture.collect()), (std::vector<std::string>{"ARM_SYNC", "ARM_SYNC"}));
}

TEST_F(SavedState, SaveThenRestoreRoundTrips)
{
    auto saved = makeProcessor(kVst3);
    saved->bridgeEnabled = true;
    saved->linkSyncEnabled = false;
    saved->syncStartAnchorMode = BeatwireAudioProcessor::NextBar;
    auto reopened = makeProcessor(kVst3);
    restore(*reopened, savedBytes(*saved));
    // Saving the reopened instance must give the same bytes, so the bridge, sync and alignment
    // settings all survive the round trip.
    EXPECT_EQ(savedBytes(*reopened), savedBytes(*saved));
}

} // namespace
} // namespace beatwire::testing
