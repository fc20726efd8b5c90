/*
 * Checks that Syncwarden refuses commands whose beats, quanta or host times lie beyond what a Link
 * timeline can hold, and that the session stays usable after them. Each parameterised test writes
 * a session start mode, joins a peer and then checks the peer's view of tempo, transport and beat.
 * UnusedValues shows that a value a mode ignores is not checked at all. TempoRatchets alternates
 * extreme tempos anchored far apart, and the last test starts hundreds of millions of bars in and
 * checks the phase.
 */
#include "LinkSessionFixture.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace
{

using namespace BeatwireSyncSettings;

// The mode written to the settings, the command sent and the start of its refusal line.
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
    // The session is playing first, so the test can show that a refusal neither stops it nor moves
    // its beat.
    command(startAt(16.0, inMilliseconds(100)), ">>> STATUS WRITTEN: 120.0|1|ON <<<");
    ASSERT_TRUE(eventually([&] { return peer->view(peer->now()).playing; }));

    // "START_SYNC refused: beat" expects ">>> START_SYNC refused: beat beyond what a Link timeline
    // can hold <<<\n".
    command(beyond.text, ">>> " + beyond.refusal + " beyond what a Link timeline can hold <<<\n");
    command("BPM 133.00", ">>> Link session tempo updated to 133.0 BPM <<<");
    // Nothing of the refused command reached the session or the daemon: still
    // playing, armed, with a beat near where it was, and the tempo obeyed.
    EXPECT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: 133.0|1|ON <<<", seen), std::string::npos);
    EXPECT_NE(daemon.waitForOutput("Status: PLAYING | Tempo: 133.0 BPM", seen), std::string::npos);
    EXPECT_TRUE(eventually([&] {
        const auto view = peer->view(peer->now());
        // A beat under 1e4 is far below the refused values, such as 1e13, so any of them reaching
        // the session would show.
        return std::abs(view.tempo - 133.0) < 1e-3 && view.playing && std::abs(view.beat) < 1e4;
    })) << "tempo " << peer->view(peer->now()).tempo << ", beat " << peer->view(peer->now()).beat;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandsBeyondTheTimeline,
    ::testing::Values(BeyondTimeline{ExternalPeers, "START_SYNC 1e13 -1", "START_SYNC refused: beat"},
                      BeyondTimeline{ExternalPeers, "START_SYNC 1e308 -1", "START_SYNC refused: beat"},
                      BeyondTimeline{ExternalPeers, "START_SYNC 0 -1 1e308", "START_SYNC refused: quantum"},
                      BeyondTimeline{ExternalPeers, "START_SYNC 0 9223372036854775807", "START_SYNC refused: host time"},
                      BeyondTimeline{ExternalPeers, "BPM 1e308 9223372036854775807", "BPM refused: host time"}),
    [](const auto& info) {
        // Turns each character that is not a letter or digit into '_': "START_SYNC 1e13 -1" gives
        // "START_SYNC_1e13__1" after the mode prefix; the cast to unsigned char keeps isalnum
        // defined for every byte.
        std::string name = "mode" + std::to_string(info.param.mode) + "_";
        for (const char c : info.param.text)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A value that the mode leaves unused refuses nothing, however large.
struct UnusedValue
{
    int mode;
    bool playingBefore;
    std::string (*text)(std::chrono::microseconds now);
    std::string response;
    bool playingAfter;
};

// Google Test prints parameters with PrintTo; without it, a struct holding a function pointer
// would print as raw bytes.
void PrintTo(const UnusedValue& unused, std::ostream* out)
{
    *out << "mode " << unused.mode << ": " << unused.response;
}

class UnusedValues : public LinkSessionFixture, public ::testing::WithParamInterface<UnusedValue>
{
};

TEST_P(UnusedValues, areNotChecked)
{
    const auto& unused = GetParam();
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(unused.mode));
    joinPeer();
    if (unused.playingBefore)
    {
        command(startAt(16.0, inMilliseconds(100)), ">>> STATUS WRITTEN: 120.0|1|ON <<<");
        ASSERT_TRUE(eventually([&] { return peer->view(peer->now()).playing; }));
    }
    // The command is built from the peer's clock at the moment it is sent.
    command(unused.text(peer->now()), unused.response);
    EXPECT_TRUE(eventually([&] { return peer->view(peer->now()).playing == unused.playingAfter; }));
    const std::string out = daemon.output();
    // Any refusal anywhere in the output fails the test, which then shows 80 characters from it.
    const auto refused = out.find(" refused: ");
    EXPECT_EQ(refused, std::string::npos) << out.substr(refused == std::string::npos ? 0 : refused, 80);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UnusedValues,
    ::testing::Values(
        // Only "Start instantly" forces the bar start at a DAW stop.
        UnusedValue{ExternalPeers, true,
                    [](auto now) { return "DAW_STOP " + std::to_string(now.count()) + " 2e10 4"; },
                    ">>> DAW transport STOP (Link pause; VST sync stays armed) <<<\n", false},
        // "Start after 4 beats" starts with a quantum of 4 whatever the command says.
        UnusedValue{StartAfterFourBeats, false, [](auto) { return std::string("START_SYNC 0 -1 2e10 120"); },
                    " q=4.0 bpm=120.0 peers=1 request=force link_session=1) <<<", true}),
    [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

// A tempo change keeps the beat at its own time, so changes between the
// fastest and the slowest tempo anchored far apart move the beat at now a
// long way each, in one direction.
struct TempoRatchet
{
    const char* name;
    // The host times of the fast and of the slow change, from Link's clock now.
    std::chrono::microseconds (*fastAt)(std::chrono::microseconds now);
    std::chrono::microseconds (*slowAt)(std::chrono::microseconds now);
    std::string slowResponse;
};

void PrintTo(const TempoRatchet& ratchet, std::ostream* out)
{
    *out << ratchet.name;
}

class TempoRatchets : public LinkSessionFixture, public ::testing::WithParamInterface<TempoRatchet>
{
};

TEST_P(TempoRatchets, leaveASaneSessionThatObeysTheNextTempo)
{
    const auto& ratchet = GetParam();
    joinPeer();
    // 25 pairs: each fast change is sent without waiting, and its slow partner waits for its log
    // line, so the pair keeps in order with the next pair.
    for (int pair = 0; pair < 25; ++pair)
    {
        const auto now = peer->now();
        sendCommand("BPM 999.00 " + std::to_string(ratchet.fastAt(now).count()));
        command("BPM 20.00 " + std::to_string(ratchet.slowAt(now).count()), ratchet.slowResponse);
    }
    command("BPM 133.00", ">>> Link session tempo updated to 133.0 BPM <<<");
    // Against a quantum far larger than any beat, a peer's beat is the
    // session's own beat count since its origin.
    const auto sessionBeat = [&] { return peer->view(peer->now(), 1e12).beat; };
    EXPECT_TRUE(eventually([&] {
        const auto view = peer->view(peer->now());
        // 2e10 beats is the bound under which both the beat at now and the session's count count
        // as sane after the ratchet.
        return std::abs(view.tempo - 133.0) < 1e-3 && std::abs(view.beat) < 2e10 && std::abs(sessionBeat()) < 2e10;
    })) << "tempo " << peer->view(peer->now()).tempo << ", beat " << peer->view(peer->now()).beat << ", session beat "
        << sessionBeat();
}

constexpr auto kAlmostAnHour = std::chrono::minutes(59);

INSTANTIATE_TEST_SUITE_P(
    Pairs, TempoRatchets,
    ::testing::Values(
        TempoRatchet{"atZeroAndTenToTheSixteen", [](auto) { return std::chrono::microseconds{0}; },
                     [](auto) { return std::chrono::microseconds{10'000'000'000'000'000}; },
                     ">>> BPM refused: host time beyond what a Link timeline can hold <<<"},
        TempoRatchet{"almostAnHourEitherSideOfNow",
                     [](auto now) { return std::max(now - kAlmostAnHour, std::chrono::microseconds{0}); },
                     [](auto now) { return now + std::chrono::microseconds{kAlmostAnHour}; },
                     ">>> Link session tempo updated to 20.0 BPM <<<"}),
    [](const auto& info) { return std::string(info.param.name); });

using FarIntoTheSong = LinkSessionFixture;

TEST_F(FarIntoTheSong, aStartHundredsOfMillionsOfBarsInPutsItsBeatInPhase)
{
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(StartAfterFourBeats));
    joinPeer();
    // 4e8 beats is 1e8 bars of 4; the .5 checks the fraction survives that far in.
    const double farBeat = 4e8 + 1.5;
    const auto at = inMilliseconds(300);
    command(startAt(farBeat, at), "request=force link_session=1) <<<");
    // The phase distance in beats, divided by kBeatsPerMicrosecond, is in microseconds.
    const auto distanceUs = [&] { return phaseDistance(peer->view(at).beat, farBeat, 4.0) / kBeatsPerMicrosecond; };
    // Allows 20 microseconds of error at the start time.
    EXPECT_TRUE(eventually([&] { return peer->view(at).playing && std::abs(distanceUs()) <= 20.0; }))
        << distanceUs() << " us off";
}

} // namespace
