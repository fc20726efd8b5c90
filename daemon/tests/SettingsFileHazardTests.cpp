/*
 * Checks that a FIFO at the start-mode settings path is read as a missing setting: START_SYNC then
 * logs link_session=0 and starts a joined peer, and a later BPM command still reaches that peer.
 */
#include "DataFolder.h"
#include "LinkSessionFixture.h"

#include <filesystem>

#include <sys/stat.h>

namespace
{

using SettingsFileHazards = LinkSessionFixture;

TEST_F(SettingsFileHazards, aStartModeThatIsAFifoReadsAsMissingAndTheNextTempoIsObeyed)
{
    joinPeer();
    std::filesystem::create_directories(dataDir());
    ASSERT_EQ(::mkfifo((dataDir() + "/sync_link_session_mode").c_str(), 0644), 0);

    command("START_SYNC", "request=yes link_session=0) <<<\n");
    EXPECT_TRUE(eventually([&] { return peer->view(peer->now()).playing; }));
    command("BPM 133.00", ">>> Link session tempo updated to 133.0 BPM <<<\n");
    EXPECT_TRUE(eventually([&] { return std::abs(peer->view(peer->now()).tempo - 133.0) < 1e-3; }));
}

} // namespace
