#include "LinkSessionFixture.h"

#include "SharedStatusBlock.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace
{

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

using StatusBlockHazards = LinkSessionFixture;

TEST_F(StatusBlockHazards, aGarbageLockWordStopsNeitherTheSessionNorTheShutdown)
{
    joinPeer();
    command("START_SYNC", ">>> STATUS WRITTEN: 120.0|1|ON <<<");

    // A lock owned by a thread that never existed, without the owner-died state.
    const int fd = ::open(kStatusShmFilePath, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const unsigned char garbage[4] = {0x34, 0x12, 0x00, 0x00};
    ASSERT_EQ(::pwrite(fd, garbage, sizeof garbage, 8), 4);
    ::close(fd);

    command("ARM_SYNC", ">>> VST SYNC ARMED <<<");
    command("BPM 133.00", ">>> Link session tempo updated to 133.0 BPM <<<");
    EXPECT_TRUE(eventually([&] { return std::abs(peer->view(peer->now()).tempo - 133.0) < 1e-3; }));
    command("BPM 140.00", ">>> Link session tempo updated to 140.0 BPM <<<");
    EXPECT_TRUE(eventually([&] { return std::abs(peer->view(peer->now()).tempo - 140.0) < 1e-3; }));
    // Some of the driver's passes, each of which meets the same lock.
    ASSERT_NE(daemon.waitForOutput("Status: PLAYING | Tempo: 140.0 BPM", seen), std::string::npos);
    EXPECT_EQ(occurrences(daemon.output(), "Status block lock held too long"), 1u) << daemon.output();

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(std::chrono::seconds(1)), 0);
}

} // namespace
