/*
 * Drives tempo commands into Syncwarden while a peer in the Link session watches the session's
 * tempo. Valid tempos, bare numbers among them, must reach the peer, held to the range of 20 to
 * 999 BPM that the cases expect. Invalid ones must be logged and change nothing, and a peer
 * joining later must not move the tempo already set.
 */
#include "AppSideStatusView.h"
#include "LinkSessionFixture.h"

namespace
{

using TempoCommands = LinkSessionFixture;

TEST_F(TempoCommands, everyTempoReachesThePeerWithinTheLibrarysRange)
{
    joinPeer();
    struct Case
    {
        std::string text;
        std::string logged;
        double sessionTempo;
    };
    // Each case gives the command, the console line it should log and the session tempo the peer
    // should see; 1500 lands at 999 and 10 at 20. The third case logs 96.5 as the old tempo, so
    // the cases depend on their order.
    const Case cases[] = {
        {"BPM 128.00 " + std::to_string(peer->now().count()), ">>> Link session tempo updated to 128.0 BPM <<<", 128.0},
        {"96.5", ">>> Link session tempo updated to 96.5 BPM <<<", 96.5},
        {"BPM 140.00", ">>> TEMPO UPDATED: 96.5 → 140.0 BPM <<<", 140.0},
        {"BPM 1500.00 -1", ">>> Link session tempo updated to 1500.0 BPM <<<", 999.0},
        {"BPM 10.00", ">>> Link session tempo updated to 10.0 BPM <<<", 20.0},
    };
    for (const auto& tempoCase : cases)
    {
        command(tempoCase.text, tempoCase.logged);
        // Compared within 1e-3 BPM, as the session hands the tempo back as a double.
        EXPECT_TRUE(eventually([&] { return std::abs(peer->view(peer->now()).tempo - tempoCase.sessionTempo) < 1e-3; }))
            << tempoCase.text << " gave " << peer->view(peer->now()).tempo;
    }
    // The console shows the commanded tempo, the status block the session's.
    EXPECT_NE(daemon.waitForOutput("| Tempo: 10.0 BPM |", seen), std::string::npos);
    AppSideStatusView app;
    // The status written for the app holds the clamped 20, not the commanded 10.
    EXPECT_EQ(app.tempo(), 20.0);
}

TEST_F(TempoCommands, invalidTemposChangeNothing)
{
    joinPeer();
    command("BPM 128.00", ">>> Link session tempo updated to 128.0 BPM <<<");
    ASSERT_TRUE(eventually([&] { return std::abs(peer->view(peer->now()).tempo - 128.0) < 1e-3; }));

    // A missing or non-numeric value logs as 0.0; zero, negative and nan values are all refused.
    const std::pair<const char*, const char*> invalid[] = {
        {"BPM 0.00", ">>> INVALID TEMPO VALUE: 0.0 <<<"},
        {"BPM -5.00 123", ">>> INVALID TEMPO VALUE: -5.0 <<<"},
        {"BPM", ">>> INVALID TEMPO VALUE: 0.0 <<<"},
        {"BPM fast", ">>> INVALID TEMPO VALUE: 0.0 <<<"},
        {"nan", ">>> INVALID TEMPO VALUE: nan <<<"},
        {"-90", ">>> INVALID TEMPO VALUE: -90.0 <<<"},
    };
    // Kept so the checks below only look at what the invalid commands produced.
    const auto firstInvalid = seen;
    for (const auto& [text, logged] : invalid)
        command(text, logged);
    // A later status line still showing 128 proves the refusals were all handled.
    EXPECT_NE(daemon.waitForOutput("Status: STOPPED | Tempo: 128.0 BPM", seen), std::string::npos);
    const std::string after = daemon.output().substr(firstInvalid);
    EXPECT_EQ(after.find("TEMPO UPDATED"), std::string::npos) << after;
    EXPECT_EQ(after.find("tempo updated"), std::string::npos) << after;
    EXPECT_NEAR(peer->view(peer->now()).tempo, 128.0, 1e-3);
    EXPECT_EQ(AppSideStatusView().tempo(), 128.0);
}

TEST_F(TempoCommands, aPeerJoiningTheSessionDoesNotChangeItsTempo)
{
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos);
    command("BPM 133.00", ">>> Link session tempo updated to 133.0 BPM <<<");
    // The peer joins at 90 BPM, after the session is already at 133.
    joinPeer(90.0);
    EXPECT_TRUE(eventually([&] { return std::abs(peer->view(peer->now()).tempo - 133.0) < 1e-3; }));
    EXPECT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: 133.0|1|OFF <<<", seen), std::string::npos);
}

} // namespace
