/*
 * Exercises the functions that change a captured Link session state (start, tempo, bar start, stop
 * and drift shift) and the range they must keep. A table of single changes at and just past each
 * limit checks that each is made or refused with the expected reason. It also checks that a
 * refused change leaves the session as it was, while a made one alters it. Two runs of a million
 * seeded random changes follow: one is committed through an unenabled Link instance on Link's
 * clock, the other works on a bare state whose clock the test advances. After every step they
 * check that tempo, beat at now and timeline anchor stay in range. A last test ratchets the beat
 * upward with alternating tempo changes until the range refuses one.
 */
#include "LinkSessionChanges.h"
#include "TimelineRange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <type_traits>

namespace
{

using std::chrono::microseconds;

// The cases treat this window as an hour on either side of now: kNow plus or minus it is accepted,
// and one microsecond more is not.
constexpr microseconds kWindow = kHostTimeWindow;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A drift change may move the drift from one edge of the window to the other, so
// -kMaxDriftChangeUs is made and one more is refused.
constexpr int64_t kMaxDriftChangeUs = 2 * microseconds{kWindow}.count();

// A captured session state with a known timeline: `tempo`, and at `now` the
// beat `beat`, `anchorBeats` beats after the session's beat 0.
LinkSessionState sessionAt(microseconds now, double tempo, double beat, double anchorBeats, bool otherPeers = false)
{
    // Builds Link's timeline from tempo, the beat at the time origin and that origin. For
    // saneSession, at 500,000 µs per beat, the origin lies 1000 beats = 500 s before kNow, where
    // the beat is 16 − 1000 = −984. The empty braces leave the start/stop part at its default, and
    // llround keeps the origin on a whole microsecond.
    const ableton::link::Tempo linkTempo{tempo};
    const microseconds anchor = now - microseconds{std::llround(anchorBeats * linkTempo.microsPerBeat().count())};
    return LinkSessionState({{linkTempo, ableton::link::Beats{beat - anchorBeats}, anchor}, {}}, otherPeers);
}

double beatAtNow(const LinkSessionState& state, microseconds now)
{
    // Quantum 0 reads the count that sessionAt's `beat` is compared with.
    return state.beatAtTime(now, 0.0);
}

TEST(TimelineAnchor, isTheSessionsBeatCountOnEitherSideOfItsBeatZero)
{
    const microseconds now{86'400'000'000};
    // Covers both tempo limits, anchors at and well past the session range on both sides, and
    // beats far from zero. This shows the anchor is recovered within 1e-3 beats wherever it lies.
    for (const double tempo : {20.0, 999.0})
        for (const double anchorBeats : {0.0, 16.5, -16.5, kMaxSessionBeats, -kMaxSessionBeats, 6e10, -6e10})
            for (const double beat : {0.0, 4e10, -4e10})
            {
                const auto state = sessionAt(now, tempo, beat, anchorBeats);
                EXPECT_NEAR(beatsFromTimelineAnchor(state, now), anchorBeats, 1e-3)
                    << tempo << " BPM, beat " << beat << ", anchor " << anchorBeats;
                EXPECT_NEAR(beatAtNow(state, now), beat, 1e-3);
            }
}

// Link's clock ten days after boot.
constexpr microseconds kNow{864'000'000'000};

// At 120 BPM, beat 16 now, 1000 beats into the session, alone.
LinkSessionState saneSession()
{
    return sessionAt(kNow, 120.0, 16.0, 1000.0);
}

// A stop, made at `expected` or else told as made at another time.
const char* stopAt(LinkSessionState& state, microseconds at, microseconds expected)
{
    // stopPlaying returns the time the stop took effect, the same value the random DAW stop passes
    // on to forceBeat.
    return stopPlaying(state, at, kNow) == expected ? nullptr : "another stop time";
}

// One single change: a fresh session for each run, and the change, which returns the reason it was
// refused.
struct ChangeCase
{
    const char* name;
    LinkSessionState (*session)();
    std::function<const char*(LinkSessionState&)> change;
    const char* refused; // null: made
};

// Lets GoogleTest print a case by its name instead of its bytes.
void PrintTo(const ChangeCase& change, std::ostream* out)
{
    *out << change.name;
}

// A start request's first three values are tempo, host time and beat, then quantum and two flags.
// The cases show beats and quanta up to 10^10 accepted and 10,000,000,001 refused. Host time zero
// and the largest time fall far outside the window around kNow, ten days after boot.
const ChangeCase kChangeCases[] = {
    {"startAtTheEdges", saneSession,
     [](auto& s) { return startSession(s, {120, kNow + kWindow, -1e10, 1e10, true, false}, kNow); }, nullptr},
    {"startAnHourAgo", saneSession,
     [](auto& s) { return startSession(s, {120, kNow - kWindow, 1e10, 1, false, false}, kNow); }, nullptr},
    {"startInPhaseWithOtherPeers", [] { return sessionAt(kNow, 120.0, 16.0, 1000.0, true); },
     [](auto& s) { return startSession(s, {20, kNow, 1e10, 1e10, true, true}, kNow); }, nullptr},
    {"startJustOutsideTheWindow", saneSession,
     [](auto& s) { return startSession(s, {120, kNow + kWindow + microseconds{1}, 0, 4, true, false}, kNow); },
     "host time"},
    {"startAtTimeZero", saneSession,
     [](auto& s) { return startSession(s, {120, microseconds{0}, 0, 4, true, false}, kNow); }, "host time"},
    {"startAtTheLargestTime", saneSession,
     [](auto& s) { return startSession(s, {120, microseconds::max(), 0, 4, true, false}, kNow); }, "host time"},
    {"startBeyondTheBeats", saneSession,
     [](auto& s) { return startSession(s, {120, kNow, 10'000'000'001, 4, true, false}, kNow); }, "beat"},
    {"startAtAHugeBeat", saneSession,
     [](auto& s) { return startSession(s, {120, kNow, -1e308, 4, true, false}, kNow); }, "beat"},
    {"startAtNoBeat", saneSession, [](auto& s) { return startSession(s, {120, kNow, kNaN, 4, true, false}, kNow); },
     "beat"},
    {"startBeyondTheQuanta", saneSession,
     [](auto& s) { return startSession(s, {120, kNow, 0, 10'000'000'001, true, false}, kNow); }, "quantum"},
    {"startWithNoQuantum", saneSession,
     [](auto& s) { return startSession(s, {120, kNow, 0, kNaN, true, false}, kNow); }, "quantum"},
    {"tempoAnHourAhead", saneSession, [](auto& s) { return changeTempo(s, 1e308, kNow + kWindow, kNow); }, nullptr},
    {"tempoAtTenToTheSixteen", saneSession,
     [](auto& s) { return changeTempo(s, 20, microseconds{10'000'000'000'000'000}, kNow); }, "host time"},
    {"barStartAtTheEdges", saneSession, [](auto& s) { return forceBeat(s, 1e10, kNow - kWindow, 1e10, kNow); },
     nullptr},
    {"barStartBeyondTheBeats", saneSession, [](auto& s) { return forceBeat(s, 1e308, kNow, 4, kNow); }, "beat"},
    {"barStartBeyondTheQuanta", saneSession, [](auto& s) { return forceBeat(s, 1, kNow, 1e308, kNow); }, "quantum"},
    {"stopAnHourAhead", saneSession, [](auto& s) { return stopAt(s, kNow + kWindow, kNow + kWindow); }, nullptr},
    // A stop is never refused: one whose time cannot be used stops now.
    {"stopAtTheLargestTime", saneSession, [](auto& s) { return stopAt(s, microseconds::max(), kNow); }, nullptr},
    {"stopAtTimeZero", saneSession, [](auto& s) { return stopAt(s, microseconds{0}, kNow); }, nullptr},
    {"driftFromEdgeToEdge", saneSession, [](auto& s) { return shiftByDrift(s, -kMaxDriftChangeUs, 4, kNow); },
     nullptr},
    {"driftBeyondTheEdges", saneSession, [](auto& s) { return shiftByDrift(s, kMaxDriftChangeUs + 1, 4, kNow); },
     "drift"},
    {"driftByTheMostNegative", saneSession,
     [](auto& s) { return shiftByDrift(s, std::numeric_limits<int64_t>::min(), 4, kNow); }, "drift"},
    // 58,700 beats on from 19,999,990,000.
    {"tempoThatWalksTheBeatOut", [] { return sessionAt(kNow, 20.0, kMaxSessionBeats - 1e4, 1000.0); },
     [](auto& s) { return changeTempo(s, 999, kNow - kWindow, kNow); }, "beat at now"},
    // The closest beat in phase with 4 * 10^9 lies 4 * 10^9 + 1 beats on.
    {"barStartThatMovesTheAnchorOut", [] { return sessionAt(kNow, 120.0, 0.0, kMaxSessionBeats - 1); },
     [](auto& s) { return forceBeat(s, 4e9, kNow, 1e10, kNow); }, "timeline anchor"},
    // A session that time has carried beyond the range takes only a change
    // that brings it back; one further still takes no change of its timeline.
    {"tempoOfASessionBeyond", [] { return sessionAt(kNow, 120.0, 3e10, 0.0); },
     [](auto& s) { return changeTempo(s, 120, kNow, kNow); }, "beat at now"},
    {"startThatBringsItBack", [] { return sessionAt(kNow, 120.0, 3e10, 0.0); },
     [](auto& s) { return startSession(s, {120, kNow, 0, 4, true, false}, kNow); }, nullptr},
    {"startOfASessionFurtherStill", [] { return sessionAt(kNow, 120.0, 5e10, 0.0); },
     [](auto& s) { return startSession(s, {120, kNow, 0, 4, true, false}, kNow); }, "beat at now"},
    {"driftOfAnAnchorFurtherStill", [] { return sessionAt(kNow, 120.0, 0.0, -5e10); },
     [](auto& s) { return shiftByDrift(s, 1000, 4, kNow); }, "timeline anchor"},
    {"stopOfASessionFurtherStill", [] { return sessionAt(kNow, 120.0, 0.0, 5e10); },
     [](auto& s) { return stopAt(s, kNow, kNow); }, nullptr},
};

class SessionChanges : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P(SessionChanges, areMadeWhenEveryValueAndTheSessionStayInRangeAndElseChangeNothing)
{
    const auto before = GetParam().session();
    auto state = before;
    const char* refused = GetParam().change(state);
    EXPECT_EQ(std::string(refused ? refused : "nothing"),
              std::string(GetParam().refused ? GetParam().refused : "nothing"));
    // Compares tempo, play state, its time, and the beat at now and a window later, both with
    // quantum 4. A made change that alters none of them fails the test, just as a refused change
    // that alters one does.
    const bool unchanged = state.tempo() == before.tempo() && state.isPlaying() == before.isPlaying()
                           && state.timeForIsPlaying() == before.timeForIsPlaying()
                           && state.beatAtTime(kNow, 4.0) == before.beatAtTime(kNow, 4.0)
                           && state.beatAtTime(kNow + kWindow, 4.0) == before.beatAtTime(kNow + kWindow, 4.0);
    EXPECT_EQ(unchanged, refused != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionChanges, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Change = std::function<const char*(LinkSessionState&, microseconds now)>;

// A Link peer of this process, never enabled: what it commits goes through
// Link's own session bookkeeping, on Link's clock.
class UnenabledLinkPeer
{
public:
    microseconds now() const { return link.clock().micros(); }
    LinkSessionState capture() const { return link.captureAppSessionState(); }

    // Lets the change work on the session as captured now; commits what it made.
    const char* apply(const Change& change)
    {
        // Changes work on a fresh capture, and only a made change is committed, so a refusal never
        // reaches Link.
        auto state = link.captureAppSessionState();
        const char* refused = change(state, now());
        if (refused == nullptr)
            link.commitAppSessionState(state);
        return refused;
    }

private:
    // Constructed at 120 BPM and never enabled, so it sees no peers and commits only what the test
    // applies.
    ableton::Link link{120.0};
};

// A captured state alone, as a peer with other peers sees it (it requests
// starts in phase with them), on a clock that moves as the test says.
class StateWithOtherPeers
{
public:
    microseconds now() const { return clock; }
    LinkSessionState capture() const { return state; }

    const char* apply(const Change& change) { return change(state, clock); }

    void letTimePass(microseconds time) { clock += time; }

private:
    microseconds clock = kNow;
    // Starts at beat 0 with its anchor at now and other peers present. Its clock moves only
    // through letTimePass.
    LinkSessionState state = sessionAt(kNow, 120.0, 0.0, 0.0, true);
};

// Made changes leave the session within range; refused ones leave it as it
// was. Since the first change, time may have carried it on at up to 999 BPM.
::testing::AssertionResult withinRange(const LinkSessionState& state, microseconds now, microseconds sinceFirst)
{
    // Adds the beats time could have carried the session since the first change. 60,060 µs is just
    // under one beat at 999 BPM (60,000,000 / 999 ≈ 60,060.06), so dividing by it slightly
    // overcounts: one second gives about 16.65 beats, plus one beat of slack.
    const double carried = static_cast<double>(sinceFirst.count()) / 60'060.0 + 1.0;
    const double tempo = state.tempo();
    const double beat = beatAtNow(state, now);
    const double anchor = beatsFromTimelineAnchor(state, now);
    if (tempo >= 20.0 && tempo <= 999.0 + 1e-6 && std::abs(beat) <= kMaxSessionBeats + carried
        && std::abs(anchor) <= kMaxSessionBeats + carried)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "tempo " << tempo << ", beat at now " << beat << ", timeline anchor "
                                         << anchor;
}

// The plug-in's commands and the app's drift changes, over the accepted
// ranges and beyond, leaning to their edges.
class RandomChanges
{
public:
    Change next()
    {
        // Chooses evenly among tempo change, start, DAW stop with bar start, plain stop and drift
        // shift.
        switch (pick(5))
        {
        case 0:
            return [this](auto& s, auto now) { return changeTempo(s, tempo(), hostTime(now), now); };
        case 1:
            return [this](auto& s, auto now) {
                return startSession(s, {tempo(), hostTime(now), beat(), quantum(), pick(2) == 0, pick(2) == 0}, now);
            };
        case 2: // a DAW stop with a bar start
            return [this](auto& s, auto now) {
                return forceBeat(s, beat(), stopPlaying(s, hostTime(now), now), quantum(), now);
            };
        case 3:
            // A stop is never refused, so its outcome is always counted as made.
            return [this](auto& s, auto now) -> const char* {
                stopPlaying(s, hostTime(now), now);
                return nullptr;
            };
        default:
            return [this](auto& s, auto now) { return shiftByDrift(s, driftChange(), quantum(), now); };
        }
    }

    // Half the steps happen with no time passing, the rest after up to two seconds.
    microseconds pause() { return microseconds{pick(2) == 0 ? 0 : uniform(0, 2e6)}; }

private:
    int pick(int choices) { return std::uniform_int_distribution<int>(0, choices - 1)(random); }
    int64_t uniform(double from, double to) { return std::llround(std::uniform_real_distribution<>(from, to)(random)); }
    double uniformBeats(double from, double to) { return std::uniform_real_distribution<>(from, to)(random); }
    double sign() { return pick(2) == 0 ? 1.0 : -1.0; }

    // A negative host time means now, as it does in a command.
    microseconds hostTime(microseconds now)
    {
        const double window = static_cast<double>(microseconds{kWindow}.count());
        microseconds at = now;
        // Four choices: the exact edge of the window on either side, anywhere inside it, anywhere
        // beyond it up to 10^16 µs, or now itself, which is the choice without a case.
        switch (pick(4))
        {
        case 0: at = now + microseconds{std::llround(sign() * window)}; break;
        case 1: at = now + microseconds{uniform(-window, window)}; break;
        case 2: at = now + microseconds{std::llround(sign() * uniformBeats(window, 1e16))}; break;
        }
        // Times before time zero are possible from the edge and beyond choices. Like a command's
        // negative time, they mean now.
        return at.count() < 0 ? now : at;
    }

    double tempo()
    {
        // Every entry is drawn before one is picked, so each call uses the generator the same
        // number of times. The array offers both tempo limits, a value under and over them, and
        // one in between.
        const double tempos[] = {20.0, 999.0, 5.0, 1500.0, uniformBeats(20.0, 999.0)};
        return tempos[pick(5)];
    }

    double beat()
    {
        // Beats at the timeline limit, within ±10^10, near zero, or beyond the limit up to 10^12.
        const double beats[] = {sign() * kMaxTimelineBeats, uniformBeats(-1e10, 1e10), uniformBeats(-1e3, 1e3),
                                sign() * uniformBeats(1e10, 1e12)};
        return beats[pick(4)];
    }

    double quantum()
    {
        // The log-uniform entry spreads quanta evenly over the orders of magnitude from 1 to
        // 10^10, and the last entry lies beyond that.
        const double quanta[] = {4.0, kMaxTimelineBeats, std::exp(uniformBeats(0.0, std::log(1e10))),
                                 uniformBeats(1e10, 1e12)};
        return quanta[pick(4)];
    }

    int64_t driftChange()
    {
        const double most = static_cast<double>(kMaxDriftChangeUs);
        // Drift changes at the largest accepted size, inside it, or beyond it up to 10^16 µs.
        const double changes[] = {sign() * most, uniformBeats(-most, most), sign() * uniformBeats(most, 1e16)};
        return std::llround(changes[pick(3)]);
    }

    // A fixed seed makes every run draw the same sequence of changes.
    std::mt19937_64 random{15};
};

template <typename Session>
void expectAMillionChangesToKeepTheSessionInRange(Session& session)
{
    RandomChanges changes;
    std::map<std::string, int> outcomes;
    const auto first = session.now();
    for (int step = 0; step < 1'000'000; ++step)
    {
        // Only the bare state needs its clock advanced; the Link peer's clock runs on its own.
        if constexpr (std::is_same_v<Session, StateWithOtherPeers>)
            session.letTimePass(changes.pause());
        const char* refused = session.apply(changes.next());
        ++outcomes[refused ? refused : "made"];
        // Allows for the beats real or simulated time has added since the first step.
        const auto inRange = withinRange(session.capture(), session.now(), session.now() - first);
        ASSERT_TRUE(inRange) << "after step " << step;
    }
    // The sequence reached the session's range, and most changes were made.
    EXPECT_GT(outcomes["beat at now"] + outcomes["timeline anchor"], 0);
    EXPECT_GT(outcomes["made"], 300'000);
    for (const auto& [outcome, count] : outcomes)
        std::cout << outcome << ": " << count << "\n";
}

TEST(RandomSequences, ofAMillionChangesThroughALinkPeerKeepTheSessionInRange)
{
    UnenabledLinkPeer session;
    expectAMillionChangesToKeepTheSessionInRange(session);
}

TEST(RandomSequences, ofAMillionChangesRequestingStartsInPhaseKeepTheSessionInRange)
{
    StateWithOtherPeers session;
    expectAMillionChangesToKeepTheSessionInRange(session);
}

// Tempo changes between 999 BPM an hour ago (or at boot) and 20 BPM in an
// hour, each adding some 60,000 to 120,000 beats to the beat at now.
TEST(TempoRatchet, fromTheLastStartBeatStopsAtTheSessionsRange)
{
    UnenabledLinkPeer session;
    // Starts the session at beat 10^10 so the ratchet begins halfway to the range end.
    ASSERT_EQ(session.apply([](auto& s, auto now) { return startSession(s, {120, now, 1e10, 4, true, false}, now); }),
              nullptr);
    const char* refused = nullptr;
    const auto first = session.now();
    // Each pair adds at least 60,000 beats. Reaching 2·10^10, the range end that the walking-beat
    // case implies, therefore takes at most about 166,700 pairs, well under the 500,000 allowed.
    for (int pair = 0; pair < 500'000 && refused == nullptr; ++pair)
    {
        refused = session.apply([](auto& s, auto now) {
            // Clamped to time zero, so a run soon after boot asks for boot instead of a negative
            // time.
            return changeTempo(s, 999, std::max(now - kWindow, microseconds{0}), now);
        });
        if (refused == nullptr)
            refused = session.apply([](auto& s, auto now) { return changeTempo(s, 20, now + kWindow, now); });
        const auto inRange = withinRange(session.capture(), session.now(), session.now() - first);
        ASSERT_TRUE(inRange) << "after pair " << pair;
    }
    // The loop must end on the session's range, not on the 500,000-pair limit or on a refused
    // value.
    EXPECT_STREQ(refused, "beat at now");
}

} // namespace
