#include "AppSideStatusView.h"
#include "LinkSessionFixture.h"

#include "SharedStatusBlock.h"

#include <atomic>
#include <limits>
#include <thread>

#include <unistd.h>

namespace
{

// Link hands timelines between peers in whole microseconds and micro-beats.
constexpr double kShiftToleranceUs = 1.0;
// Between two processes the measured clock offset adds a few microseconds.
constexpr double kStartToleranceUs = 20.0;

class Drift : public LinkSessionFixture
{
protected:
    void SetUp() override
    {
        LinkSessionFixture::SetUp();
        ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(BeatwireSyncSettings::StartAfterFourBeats));
        app = std::make_unique<AppSideStatusView>();
        ASSERT_TRUE(app->mapped());
        joinPeer();
    }

    // Starts at beat 16 a little from now; returns the commanded time.
    std::chrono::microseconds startAtBeatSixteen()
    {
        const auto at = inMilliseconds(200);
        command(startAt(16.0, at), "link_session=1) <<<");
        EXPECT_TRUE(eventually([&] { return peer->view(peer->now()).playing; }));
        return at;
    }

    void expectBeatSixteenAt(std::chrono::microseconds at)
    {
        const auto distanceUs = [&] { return phaseDistance(peer->view(at).beat, 16.0, 4.0) / kBeatsPerMicrosecond; };
        EXPECT_TRUE(eventually([&] { return std::abs(distanceUs()) <= kStartToleranceUs; })) << distanceUs() << " us off";
    }

    long long beatSixteenUs() const { return peer->timeAtBeat(16.0, 4.0).count(); }

    // Sets the drift as the app does and returns how far the peer's beat 16 moved earlier.
    double driftShiftUs(double driftUs)
    {
        const auto before = beatSixteenUs();
        app->setDriftUs(driftUs);
        EXPECT_TRUE(eventually([&] { return beatSixteenUs() != before; })) << "drift " << driftUs;
        return static_cast<double>(before - beatSixteenUs());
    }

    // Returns once the driver has made at least one full round of passes
    // since now: its status write comes every 25 passes.
    void waitForDriverPasses()
    {
        const auto first = daemon.waitForOutput(">>> STATUS WRITTEN: ", daemon.output().size());
        ASSERT_NE(first, std::string::npos);
        ASSERT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: ", first), std::string::npos);
    }

    std::unique_ptr<AppSideStatusView> app; // the file exists once Syncwarden has started
};

TEST_F(Drift, aStoredDriftIsAppliedWholeAtTheStart)
{
    app->setDriftUs(750.0);
    const auto at = startAtBeatSixteen();
    expectBeatSixteenAt(at - std::chrono::microseconds(750));
}

TEST_F(Drift, changesWhilePlayingMoveTheTimelineByExactlyTheChange)
{
    startAtBeatSixteen();
    const std::pair<double, double> steps[] = {
        {500.0, 500.0},  // ahead
        {300.0, -200.0}, // back by the difference
        {2.5, -297.0},   // 2.5 rounds to 3
        {-2.5, -6.0},    // -2.5 rounds to -3
        {123.4, 126.0},
    };
    for (const auto& [driftUs, shiftUs] : steps)
        EXPECT_NEAR(driftShiftUs(driftUs), shiftUs, kShiftToleranceUs) << "drift " << driftUs;
}

TEST_F(Drift, anUnusableDriftIsNotAppliedAndLaterValuesStillAre)
{
    startAtBeatSixteen();
    EXPECT_NEAR(driftShiftUs(400.0), 400.0, kShiftToleranceUs);
    const auto before = beatSixteenUs();
    app->setDriftUs(std::numeric_limits<double>::infinity());
    waitForDriverPasses();
    EXPECT_EQ(beatSixteenUs(), before);
    EXPECT_NEAR(driftShiftUs(100.0), -300.0, kShiftToleranceUs);
}

TEST_F(Drift, aDriftBeyondTheTimelineIsNeverAppliedAndASaneOneAfterItIsAppliedWhole)
{
    app->setDriftUs(9e18);
    const auto at = startAtBeatSixteen();
    expectBeatSixteenAt(at);
    const auto before = beatSixteenUs();
    app->setDriftUs(-9e18);
    waitForDriverPasses();
    EXPECT_EQ(beatSixteenUs(), before);
    EXPECT_NEAR(driftShiftUs(300.0), 300.0, kShiftToleranceUs);

    const std::string out = daemon.output();
    const std::string refused = " us is beyond what Link can hold: not applied <<<";
    EXPECT_NE(out.find(refused), std::string::npos);
    EXPECT_EQ(out.find(refused), out.rfind(refused)) << "one line while the drift stays unusable";
}

TEST_F(Drift, aFileCutInsideTheBlockNonstopNeitherLosesTheDriftNorMovesTheSession)
{
    startAtBeatSixteen();
    EXPECT_NEAR(driftShiftUs(1500.0), 1500.0, kShiftToleranceUs);
    const auto before = beatSixteenUs();

    // A cut inside the block's page raises no fault: the drift reads as 0
    // while the file is short.
    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        while (!stop)
            ::truncate(kStatusShmFilePath, 50);
    });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    stop = true;
    cutter.join();

    waitForDriverPasses();
    EXPECT_TRUE(eventually([&] { return app->usable(); }));
    EXPECT_EQ(app->driftUs(), 1500.0);
    EXPECT_NEAR(static_cast<double>(beatSixteenUs() - before), 0.0, kShiftToleranceUs);
}

TEST_F(Drift, changesWhileStoppedWaitForTheNextStart)
{
    startAtBeatSixteen();
    command("DAW_STOP", ">>> STATUS WRITTEN: ");
    ASSERT_TRUE(eventually([&] { return !peer->view(peer->now()).playing; }));
    const auto before = beatSixteenUs();
    app->setDriftUs(400.0);
    waitForDriverPasses();
    EXPECT_EQ(beatSixteenUs(), before) << "nothing moves while stopped";

    const auto at = startAtBeatSixteen();
    expectBeatSixteenAt(at - std::chrono::microseconds(400));
}

} // namespace
