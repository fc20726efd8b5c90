/*
 * Drives a running daemon through LinkSessionFixture commands and checks both its log lines and
 * what a joined Link peer sees on its timeline. Each test first writes a start mode with
 * writeLinkSessionStartMode, then sends START_SYNC, STOP_SYNC, DAW_STOP, ARM_SYNC or BPM and reads
 * the peer's beat, tempo and play state at the commanded host time. Beats are compared in phase
 * over a 4-beat quantum with phaseDistance and turned into microseconds, so one tolerance serves
 * every timing check. Parameterised suites cover forced starts, DAW stops and stops whose contents
 * cannot be used, the last with the daemon's clock shifted by kDaemonClockAhead.
 */
#include "LinkSessionFixture.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace
{

using namespace BeatwireSyncSettings;

// A start and the peer's beat at its host time agree to within one
// microsecond's worth of beats, give or take the few microseconds by which
// the two peers' measured clock offset can differ on loopback.
constexpr double kToleranceUs = 20.0;
// The same tolerance in beats, for checks that compare beats directly instead of microseconds.
constexpr double kBeatTolerance = kToleranceUs * kBeatsPerMicrosecond;

using StartStop = LinkSessionFixture;

// One forced-start case: the start mode written before the command, whether the peer joins before
// the command rather than after, and the tail the daemon's start line must end with; its peers=
// count follows peerFirst.
struct ForcedStart
{
    int mode;
    bool peerFirst;
    std::string logged;
};

class ForcedStarts : public LinkSessionFixture, public ::testing::WithParamInterface<ForcedStart>
{
};

// The peer's beat at the commanded time must land in phase with 17.5 within kToleranceUs,
// whichever mode forces the start and whether the peer joins before or after it.
TEST_P(ForcedStarts, putTheCommandedBeatAtTheCommandedTime)
{
    const auto& start = GetParam();
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(start.mode));
    // Waits for the first one-second uptime line before commanding; the status tests note that
    // numbers print with one decimal from there, as the q=4.0 bpm=120.0 in the expected start line
    // needs.
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos);
    if (start.peerFirst)
        joinPeer();
    // One target host time serves both the command and every read of the peer's timeline, so the
    // check measures where the start put the beat and not time passing.
    const auto at = inMilliseconds(300);
    command(startAt(17.5, at), start.logged);
    if (!start.peerFirst)
        joinPeer();
    // Takes the phase distance of the peer's beat at `at` from 17.5 over a 4-beat quantum and
    // divides by beats per microsecond, giving the error in microseconds for both the check and
    // the failure message.
    const auto distanceUs = [&] { return phaseDistance(peer->view(at).beat, 17.5, 4.0) / kBeatsPerMicrosecond; };
    // A peer that joins later takes over the session's timeline, but Link
    // only tells it the play state at the next change.
    EXPECT_TRUE(eventually([&] {
        return std::abs(distanceUs()) <= kToleranceUs && (peer->view(at).playing || !start.peerFirst);
    })) << distanceUs() << " us off";
    // All four cases log bpm=120.0, so the peer's timeline must carry that tempo at the target
    // time too.
    EXPECT_NEAR(peer->view(at).tempo, 120.0, 1e-3);
}

// Every case here logs request=force; ExternalPeers only forces with peers=0, since with a peer
// present it logs request=yes, which the next test covers.
INSTANTIATE_TEST_SUITE_P(
    Modes, ForcedStarts,
    ::testing::Values(ForcedStart{ExternalPeers, false, " q=4.0 bpm=120.0 peers=0 request=force link_session=0) <<<"},
                      ForcedStart{StartAfterFourBeats, true, " q=4.0 bpm=120.0 peers=1 request=force link_session=1) <<<"},
                      ForcedStart{StartInstantly, true, " q=4.0 bpm=120.0 peers=1 request=force link_session=2) <<<"},
                      ForcedStart{StartInstantly, false, " q=4.0 bpm=120.0 peers=0 request=force link_session=2) <<<"}),
    [](const auto& info) {
        // Names come from the mode number plus WithPeer or Alone, which keeps the two
        // StartInstantly cases apart.
        return "mode" + std::to_string(info.param.mode) + (info.param.peerFirst ? "WithPeer" : "Alone");
    });

TEST_F(StartStop, externalPeersModeRequestsTheBeatInPhaseWithThePeers)
{
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(ExternalPeers));
    joinPeer();
    const auto at = inMilliseconds(300);
    // Read before the command, so after the start the same instant must still be in phase with it:
    // the peer's timeline was not shifted to 17.5.
    const double peerBeat = peer->view(at).beat;
    command(startAt(17.5, at), " q=4.0 bpm=120.0 peers=1 request=yes link_session=0) <<<");
    ASSERT_TRUE(eventually([&] { return peer->view(at).playing; }));
    // The start waits for beat 17.5's phase instead of moving everyone's phase.
    EXPECT_NEAR(phaseDistance(peer->view(at).beat, peerBeat, 4.0), 0.0, kBeatTolerance);
}

TEST_F(StartStop, theStartLineShowsTheQuantumAndTempoUsed)
{
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos);
    // Each case writes a mode, sends a start command and expects the logged beat, host time,
    // quantum and tempo that mode chose.
    struct Case
    {
        int mode;
        std::string text;
        std::string logged;
    };
    // A host time 100 ms on, as a decimal count, so the expected line can echo it exactly in
    // host_us.
    const std::string soon = std::to_string(inMilliseconds(100).count());
    // ExternalPeers with no peer uses the given quantum 3 and tempo 100; a quantum of 0.5 falls
    // back to 4 and a missing tempo to 120; StartAfterFourBeats logs q=4.0 despite the given 3;
    // StartInstantly with no arguments logs beat 0.0 and host_us=-1.
    const Case cases[] = {
        {ExternalPeers, "START_SYNC 8.00000000 -1 3.0000 100.0000", "(beat=8.0 host_us=-1 q=3.0 bpm=100.0 peers=0 request=force link_session=0)"},
        {ExternalPeers, "START_SYNC 8.00000000 " + soon + " 0.5000", "(beat=8.0 host_us=" + soon + " q=4.0 bpm=120.0 peers=0 request=force link_session=0)"},
        {StartAfterFourBeats, "START_SYNC 8.00000000 -1 3.0000", "(beat=8.0 host_us=-1 q=4.0 bpm=120.0 peers=0 request=force link_session=1)"},
        {StartInstantly, "START_SYNC", "(beat=0.0 host_us=-1 q=4.0 bpm=120.0 peers=0 request=force link_session=2)"},
    };
    // The mode is rewritten before each command, so every case runs under its own setting on the
    // same daemon.
    for (const auto& startCase : cases)
    {
        ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(startCase.mode));
        command(startCase.text, ">>> SYNC COMMAND: START <<<\n>>> Link session STARTED " + startCase.logged + " <<<");
    }
    // An earlier tempo command is the fallback tempo; the start leaves it alone.
    command("BPM 128.00", ">>> Link session tempo updated to 128.0 BPM <<<");
    // The mode left from the last case is StartInstantly; its start with only a beat must log the
    // 128 BPM set just before.
    command("START_SYNC 8", "(beat=8.0 host_us=-1 q=4.0 bpm=128.0 peers=0 request=force link_session=2)");
    // The daemon's status line must then show the session playing at that tempo.
    EXPECT_NE(daemon.waitForOutput("Status: PLAYING | Tempo: 128.0 BPM", seen), std::string::npos);
}

TEST_F(StartStop, stopSyncStopsTheSessionAndDisarms)
{
    joinPeer();
    // START_SYNC is matched by the status write that follows it, which with one peer joined reads
    // 120.0|1|ON.
    command("START_SYNC", ">>> STATUS WRITTEN: 120.0|1|ON <<<");
    ASSERT_TRUE(eventually([&] { return peer->view(peer->now()).playing; }));
    // STOP_SYNC carries the peer's own current time as its host time.
    command("STOP_SYNC " + std::to_string(peer->now().count()),
            ">>> SYNC COMMAND: STOP <<<\n>>> Link session STOPPED (VST sync off) <<<\n");
    // The status write after the stop changes only the last field, ON to OFF, which is the
    // disarming the test name asks for.
    EXPECT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: 120.0|1|OFF <<<", seen), std::string::npos);
    EXPECT_TRUE(eventually([&] { return !peer->view(peer->now()).playing; }));
}

// One DAW stop case: the start mode, whether DAW_STOP carries bar start beat 32 with a quantum,
// whether the stop is expected to move the timeline so 32 sits at the stop time, and the quantum
// text sent.
struct DawStop
{
    int mode;
    bool withBeat;
    bool forcesBeat;
    std::string quantum = "4.0000"; // below 1 counts as 4
};

class DawStops : public LinkSessionFixture, public ::testing::WithParamInterface<DawStop>
{
};

TEST_P(DawStops, pauseTheSessionAndForceTheBarStartOnlyWhenStartingInstantly)
{
    const auto& stop = GetParam();
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(stop.mode));
    joinPeer();
    const auto startTime = inMilliseconds(100);
    command(startAt(16.0, startTime), ">>> STATUS WRITTEN: 120.0|1|ON <<<");
    ASSERT_TRUE(eventually([&] { return peer->view(peer->now()).playing; }));

    // The stop comes one second after the start at beat 16; at 120 BPM that is about beat 18, read
    // into runningBeat before the stop so the unforced cases can expect the timeline left where it
    // runs.
    const auto stopAt = startTime + std::chrono::seconds(1);
    const double runningBeat = peer->view(stopAt).beat;
    const std::string text = "DAW_STOP " + std::to_string(stopAt.count()) + (stop.withBeat ? " 32.00000000 " + stop.quantum : "");
    command(text, ">>> DAW transport STOP (Link pause; VST sync stays armed) <<<\n");
    EXPECT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: 120.0|1|ON <<<", seen), std::string::npos)
        << "the sync stays armed";
    // Beat 32 and beat 18 are two beats apart in a 4-beat phase, so a forced bar start and an
    // unmoved timeline cannot pass for one another.
    const double expected = stop.forcesBeat ? 32.0 : runningBeat;
    const auto distanceUs = [&] { return phaseDistance(peer->view(stopAt).beat, expected, 4.0) / kBeatsPerMicrosecond; };
    // The peer must both see the pause and find the expected beat at the stop's host time.
    EXPECT_TRUE(eventually([&] { return !peer->view(stopAt).playing && std::abs(distanceUs()) <= kToleranceUs; }))
        << distanceUs() << " us off";
    EXPECT_NE(daemon.waitForOutput("Status: STOPPED", seen), std::string::npos);
}

// Only StartInstantly with a beat forces it, with either quantum; StartInstantly without a beat,
// and the other modes with one, leave the beat where it runs.
INSTANTIATE_TEST_SUITE_P(Modes, DawStops,
                         ::testing::Values(DawStop{ExternalPeers, true, false}, DawStop{StartAfterFourBeats, true, false},
                                           DawStop{StartInstantly, true, true}, DawStop{StartInstantly, true, true, "0.5000"},
                                           DawStop{ExternalPeers, false, false}, DawStop{StartInstantly, false, false}),
                         [](const auto& info) {
                             // The 0.5 quantum case adds a suffix, as it would otherwise share its
                             // name with the 4.0000 case of the same mode.
                             return "mode" + std::to_string(info.param.mode) + (info.param.withBeat ? "WithBeat" : "")
                                    + (info.param.quantum == "4.0000" ? "" : "AndAQuantumBelowOne");
                         });

// A stop is never lost: what it carries that cannot be used is dropped, and
// the session stops all the same.
struct UnusableStop
{
    // Used both as the test name suffix and by PrintTo.
    const char* name;
    int mode;
    // The command and what Syncwarden says of it, from Syncwarden's clock now.
    std::pair<std::string, std::string> (*command)(std::chrono::microseconds daemonNow);
};

// Lets GoogleTest print a case by its name instead of dumping the struct's bytes, function pointer
// included.
void PrintTo(const UnusableStop& stop, std::ostream* out)
{
    *out << stop.name;
}

// As on a machine up for three hours: a time of 0 is then long past.
constexpr auto kDaemonClockAhead = std::chrono::hours(3);
// Two hours lies outside the one-hour window on either side, so each offset below is refused
// whichever way from now it points.
constexpr auto kTwoHours = std::chrono::microseconds{std::chrono::hours(2)};

// Builds a command with its host time, e.g. atTime("STOP_SYNC", 5 µs, " x") gives STOP_SYNC 5 x.
std::string atTime(const char* word, std::chrono::microseconds at, const std::string& rest = "")
{
    return std::string(word) + " " + std::to_string(at.count()) + rest;
}

// The line the daemon logs when it refuses a host time and stops at once; the time is echoed as
// parsed, so a word shows 0.
std::string stoppingNow(const char* word, std::chrono::microseconds at)
{
    return std::string(">>> ") + word + " host time " + std::to_string(at.count())
           + " is not within an hour of now: stopping now <<<";
}

class UnusableStops : public LinkSessionFixture, public ::testing::WithParamInterface<UnusableStop>
{
protected:
    // Hands kDaemonClockAhead to the fixture; host times sent to the daemon below are the peer's
    // time plus that offset.
    UnusableStops() : LinkSessionFixture(kDaemonClockAhead) {}
};

TEST_P(UnusableStops, stopTheSessionAndSayWhatWasDropped)
{
    const auto& stop = GetParam();
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(stop.mode));
    joinPeer();
    // The start's host time is shifted by the same offset so the daemon reads it on its own clock.
    command(startAt(16.0, inMilliseconds(100) + kDaemonClockAhead), ">>> STATUS WRITTEN: 120.0|1|ON <<<");
    ASSERT_TRUE(eventually([&] { return peer->view(peer->now()).playing; }));

    // The peer's now plus the offset is the daemon's now, which the cases build their host times
    // around.
    const auto [text, said] = stop.command(peer->now() + kDaemonClockAhead);
    command(text, said);
    EXPECT_TRUE(eventually([&] { return !peer->view(peer->now()).playing; })) << "the peer still plays";
    EXPECT_NE(daemon.waitForOutput("Status: STOPPED", seen), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, UnusableStops,
    ::testing::Values(
        UnusableStop{"dawStopWithABarStartBeyondTheTimeline", StartInstantly,
                     [](auto) {
                         // Host time -1 with a bar-start beat too large for a timeline: only the
                         // beat is dropped and the stop still happens.
                         return std::pair<std::string, std::string>(
                             "DAW_STOP -1 1000000000000 4",
                             ">>> DAW_STOP bar start dropped: beat beyond what a Link timeline can hold; stopped "
                             "without it <<<");
                     }},
        // A host time that is no number reads as 0.
        UnusableStop{"stopSyncWithAWord", ExternalPeers,
                     [](auto) {
                         // A word parses as 0, which lies three hours behind the daemon's now and
                         // so outside the hour.
                         return std::pair<std::string, std::string>("STOP_SYNC word",
                                                                     stoppingNow("STOP_SYNC", std::chrono::microseconds{0}));
                     }},
        UnusableStop{"stopSyncTwoHoursAhead", ExternalPeers,
                     [](auto now) {
                         return std::pair(atTime("STOP_SYNC", now + kTwoHours), stoppingNow("STOP_SYNC", now + kTwoHours));
                     }},
        UnusableStop{"stopSyncTwoHoursBehind", ExternalPeers,
                     [](auto now) {
                         return std::pair(atTime("STOP_SYNC", now - kTwoHours), stoppingNow("STOP_SYNC", now - kTwoHours));
                     }},
        UnusableStop{"stopSyncAtTheLargestTime", ExternalPeers,
                     [](auto) {
                         // The largest int64 count, which the expected line echoes unchanged and
                         // the daemon must refuse like any other far time.
                         const std::chrono::microseconds largest{std::numeric_limits<int64_t>::max()};
                         return std::pair(atTime("STOP_SYNC", largest), stoppingNow("STOP_SYNC", largest));
                     }},
        UnusableStop{"dawStopWithABarStartTwoHoursAhead", StartInstantly,
                     [](auto now) {
                         // Even with a beat and quantum that are usable, a host time two hours on
                         // is refused and the session stops now.
                         return std::pair(atTime("DAW_STOP", now + kTwoHours, " 32.00000000 4.0000"),
                                          stoppingNow("DAW_STOP", now + kTwoHours));
                     }},
        UnusableStop{"dawStopTwoHoursBehind", ExternalPeers,
                     [](auto now) {
                         return std::pair(atTime("DAW_STOP", now - kTwoHours), stoppingNow("DAW_STOP", now - kTwoHours));
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartStop, startingInstantlyStartsEveryTime)
{
    // Its two commits follow each other within microseconds; Link drops the
    // second when both carry the same clock reading, so repeat it many times.
    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(StartInstantly));
    // Counts rounds whose start never showed as playing; all 3000 must be kept.
    int lost = 0;
    for (int round = 0; round < 3000; ++round)
    {
        command("START_SYNC", "link_session=2) <<<\n");
        // Link settles its two commits on its own thread, so the start's own
        // status line may still show the stop in between; a start that was
        // kept shows up in a later status write, a lost one never does.
        const auto playingLine = daemon.waitForOutput(">>> DEBUG: Link session playing: ", seen);
        ASSERT_NE(playingLine, std::string::npos);
        // The start's own debug line may already say YES.
        bool started = daemon.outputHasAt(playingLine, "YES");
        // Otherwise up to 50 ARM_SYNC commands produce more output; a YES counts only if it lies
        // after the start's line and no later than seen.
        for (int probe = 0; probe < 50 && !started; ++probe)
        {
            command("ARM_SYNC", ">>> VST SYNC ARMED <<<\n");
            // A zero wait searches only the output already there.
            const auto yes = daemon.waitForOutput("playing: YES", playingLine, std::chrono::milliseconds(0));
            started = yes != std::string::npos && yes <= seen;
        }
        lost += started ? 0 : 1;
        // Stopping each round gives the next START_SYNC a fresh change from stopped to playing.
        command("STOP_SYNC", ">>> Link session STOPPED (VST sync off) <<<\n");
    }
    EXPECT_EQ(lost, 0);

    // After the loop a joined peer must see a start as well, not only the daemon's own session.
    joinPeer();
    command("START_SYNC", "link_session=2) <<<\n");
    EXPECT_TRUE(eventually([&] { return peer->view(peer->now()).playing; })) << "the peer sees the start too";
}

} // namespace
