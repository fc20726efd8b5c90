#include "LinkSessionFixture.h"

#include <cctype>
#include <cmath>

namespace
{

using namespace BeatwireSyncSettings;

struct BeyondTimeline
{
    int mode;
    std::string text;
    std::string refusal;
};

class CommandsBeyondTheTimeline : public LinkSessionFixture, public ::testing::WithParamInterface<BeyondTimeline>
{
};

TEST_P(CommandsBeyondTheTimeline, areRefusedAndLeaveASaneSessionThatObeysTheNextTempo)
{
    const auto& beyond = GetParam();
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(beyond.mode));
    joinPeer();
    command(startAt(16.0, inMilliseconds(100)), ">>> STATUS WRITTEN: 120.0|1|ON <<<");
    ASSERT_TRUE(eventually([&] { return peer->view(peer->now()).playing; }));

    command(beyond.text, ">>> " + beyond.refusal + " beyond what a Link timeline can hold <<<\n");
    command("BPM 133.00", ">>> Link session tempo updated to 133.0 BPM <<<");
    // Nothing of the refused command reached the session or the daemon: still
    // playing, armed, with a beat near where it was, and the tempo obeyed.
    EXPECT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: 133.0|1|ON <<<", seen), std::string::npos);
    EXPECT_NE(daemon.waitForOutput("Status: PLAYING | Tempo: 133.0 BPM", seen), std::string::npos);
    EXPECT_TRUE(eventually([&] {
        const auto view = peer->view(peer->now());
        return std::abs(view.tempo - 133.0) < 1e-3 && view.playing && std::abs(view.beat) < 1e4;
    })) << "tempo " << peer->view(peer->now()).tempo << ", beat " << peer->view(peer->now()).beat;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandsBeyondTheTimeline,
    ::testing::Values(BeyondTimeline{ExternalPeers, "START_SYNC 1e13 0", "START_SYNC refused: beat"},
                      BeyondTimeline{ExternalPeers, "START_SYNC 1e308 0", "START_SYNC refused: beat"},
                      BeyondTimeline{ExternalPeers, "START_SYNC 0 0 1e308", "START_SYNC refused: quantum"},
                      BeyondTimeline{ExternalPeers, "START_SYNC 0 9223372036854775807", "START_SYNC refused: host time"},
                      BeyondTimeline{ExternalPeers, "STOP_SYNC 9223372036854775807", "STOP_SYNC refused: host time"},
                      BeyondTimeline{ExternalPeers, "BPM 1e308 9223372036854775807", "BPM refused: host time"},
                      BeyondTimeline{StartInstantly, "DAW_STOP 0 1e308 4", "DAW_STOP refused: beat"},
                      BeyondTimeline{StartInstantly, "DAW_STOP 9223372036854775807 1 4", "DAW_STOP refused: host time"}),
    [](const auto& info) {
        std::string name = "mode" + std::to_string(info.param.mode) + "_";
        for (const char c : info.param.text)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

using FarIntoTheSong = LinkSessionFixture;

TEST_F(FarIntoTheSong, aStartHundredsOfMillionsOfBarsInPutsItsBeatInPhase)
{
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(StartAfterFourBeats));
    joinPeer();
    const double farBeat = 4e8 + 1.5;
    const auto at = inMilliseconds(300);
    command(startAt(farBeat, at), "request=force link_session=1) <<<");
    const auto distanceUs = [&] { return phaseDistance(peer->view(at).beat, farBeat, 4.0) / kBeatsPerMicrosecond; };
    EXPECT_TRUE(eventually([&] { return peer->view(at).playing && std::abs(distanceUs()) <= 20.0; }))
        << distanceUs() << " us off";
}

} // namespace
