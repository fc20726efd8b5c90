#include "DatagramCapture.h"
#include "PluginTestHost.h"

#include <gtest/gtest.h>

namespace beatwire::testing
{
namespace
{

TEST(ProcessorBlock, FirstBlockArmsThenSendsTheTempo)
{
    DatagramCapture capture;
    TestHost host(juce::AudioProcessor::wrapperType_VST3);
    host.playHead.position = hostPosition(false, 0.0, 120.0, 0);
    host.block();
    const auto datagrams = capture.collect();
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[0], "ARM_SYNC");
    EXPECT_EQ(datagrams[1].rfind("BPM 120.00 ", 0), 0u);
}

} // namespace
} // namespace beatwire::testing
