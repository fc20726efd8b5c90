#include "AllocationCounter.h"
#include "DatagramCapture.h"
#include "FreshHome.h"
#include "PluginTestHost.h"

#include "BeatwireSyncSettings.h"

#include <gtest/gtest.h>

namespace beatwire::testing
{
namespace
{

class AudioThread : public FreshHome
{
};

TEST_F(AudioThread, CountingSeesAnAllocation)
{
    const CountAllocations allocations;
    auto* leak = new std::string(100, 'x');
    EXPECT_GE(allocations.count(), 1);
    delete leak;
}

// After its first block the processor allocates nothing on the audio thread:
// not for the tempo datagram, its log lines, the settings it reads, nor the
// commands of a transport start or stop.
TEST_F(AudioThread, BlocksAndTransportEdgesAllocateNothingAfterTheFirstBlock)
{
    ASSERT_TRUE(BeatwireSyncSettings::writeAuBpmSmoothingEnabled(true));
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(2));
    ASSERT_TRUE(BeatwireSyncSettings::writeSyncStartAnchorMode(1));
    for (const Wrapper wrapper : {kVst3, kLv2, kAu})
        for (const int blockSize : {64, 512})
        {
            DatagramCapture capture;
            TestHost host(wrapper, 48000.0, blockSize);
            host.playHead.position = hostPosition(true, 0.0, 120.0, 0);
            host.playHead.rolling = true;
            host.block();

            std::int64_t allocated = 0;
            {
                const CountAllocations allocations;
                host.blocks(200); // four "Send #" log lines among them
                host.playHead.position->setIsPlaying(false);
                host.playHead.rolling = false;
                host.blocks(2);
                host.playHead.position->setIsPlaying(true);
                host.playHead.rolling = true;
                host.blocks(2);
                allocated = allocations.count();
            }
            EXPECT_EQ(allocated, 0) << wrapper << " / " << blockSize;
            EXPECT_EQ(withoutTempo(capture.collect()).size(), 4u); // arm, start, stop, start
        }
}

} // namespace
} // namespace beatwire::testing
