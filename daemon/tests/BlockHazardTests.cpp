/*
 * Runs the Syncwarden daemon while the shared status file is damaged from outside: broken mutex
 * kind or lock words, a dead lock holder, random whole-block contents, words rewritten nonstop, or
 * the file cut in loops. Each test then checks that BPM commands still reach the Link session,
 * that a freshly mapped AppSideStatusView finds a usable block with the new tempo, which one-off
 * lines the console printed, and that SIGTERM still ends the daemon with status 0. Views are
 * mapped anew on each poll, so a block re-initialised since is what gets read.
 */
#include "AppSideStatusView.h"
#include "BusErrorsBlocked.h"
#include "LinkSessionFixture.h"
#include "StatusBlockDamage.h"

#include "SharedStatusBlock.h"

#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Counts non-overlapping matches, resuming after each one: in "aaa", "aa" counts once, found at 0
// and then searched for from 2.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// One way to break the lock slot: breakIt damages the file, and the two lines are the reports
// expected from a running daemon and from one starting on the damaged file.
struct BrokenLock
{
    const char* name;
    std::function<void()> breakIt;
    const char* lineWhileRunning;
    const char* lineAtStart;
};

// Lets GoogleTest print a parameter by its name in failure messages.
void PrintTo(const BrokenLock& broken, std::ostream* out)
{
    *out << broken.name;
}

// Report texts the daemon is expected to print; the tests add the ">>> " prefix and the drift
// suffix around them.
const char* const kUnusable = "Status block lock unusable: block re-initialised";
const char* const kTakenFor2s = "Status block lock taken for 2 s: block re-initialised";
const char* const kNotFreeAtStart = "Status block lock not free at start: block re-initialised";

class BrokenLockSlot : public FreshSyncwardenFiles, public ::testing::WithParamInterface<BrokenLock>
{
protected:
    // Sends a tempo and waits until a freshly mapped view finds it published
    // in a block the app can use.
    static void expectPublished(const std::string& bpm, double tempo)
    {
        // Also checks the drift is still 250 us, so a re-initialised block must carry the earlier
        // drift over.
        sendCommand("BPM " + bpm);
        EXPECT_TRUE(eventually([&] {
            AppSideStatusView view;
            return view.usable() && view.tempo() == tempo && view.driftUs() == 250.0;
        })) << "BPM " << bpm;
    }
};

TEST_P(BrokenLockSlot, isRenewedWithTheDriftKeptWhileRunningAndAtTheNextStart)
{
    const auto& broken = GetParam();
    {
        SyncwardenProcess daemon;
        ASSERT_NE(daemon.waitUntilStarted(), std::string::npos) << daemon.errors();
        ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos) << "numbers print with one decimal from here";
        // The drift is set as the app would, and two status writes are awaited after it, so the
        // block holds the drift before breakIt damages it.
        AppSideStatusView().setDriftUs(250.0);
        const auto firstWrite = daemon.waitForOutput(">>> STATUS WRITTEN: ", daemon.output().size());
        ASSERT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: ", firstWrite), std::string::npos);

        broken.breakIt();
        const auto before = daemon.output().size();
        sendCommand("BPM 130.00");
        EXPECT_NE(daemon.waitForOutput(">>> Link session tempo updated to 130.0 BPM <<<", before), std::string::npos);
        const std::string line = std::string(">>> ") + broken.lineWhileRunning + ", drift 250.0 us kept <<<";
        EXPECT_NE(daemon.waitForOutput(line, before), std::string::npos) << daemon.output().substr(before);
        EXPECT_TRUE(eventually([] {
            AppSideStatusView view;
            return view.usable() && view.tempo() == 130.0 && view.driftUs() == 250.0;
        }));
        expectPublished("131.00", 131.0);
        // Two more tempo commands follow the break, yet the report must appear only once.
        EXPECT_EQ(occurrences(daemon.output(), line), 1u) << "one line for the event";

        daemon.signal(SIGTERM);
        ASSERT_EQ(daemon.waitForExit(), 0);
    }

    // The damage is repeated on the file the stopped daemon left, so the restart meets it at
    // start; that line shows the drift as 250, with no decimal.
    broken.breakIt();
    SyncwardenProcess restarted;
    ASSERT_NE(restarted.waitUntilStarted(), std::string::npos) << restarted.errors();
    EXPECT_NE(restarted.output().find(std::string(">>> ") + broken.lineAtStart + ", drift 250 us kept <<<"), std::string::npos)
        << restarted.output();
    expectPublished("132.00", 132.0);
    restarted.signal(SIGTERM);
    EXPECT_EQ(restarted.waitForExit(), 0);
}

// The two lock-word cases expect a "taken for 2 s" report while running but a "not free" report at
// start, whereas the two kind cases expect the same line both times.
INSTANTIATE_TEST_SUITE_P(
    Slots, BrokenLockSlot,
    ::testing::Values(
        // A mutex kind that glibc asserts on inside its lock calls.
        BrokenLock{"kindC0", [] { overwriteStatusFile(24, {0xc0, 0, 0, 0}); }, kUnusable, kUnusable},
        // A kind that every lock call refuses with EINVAL.
        BrokenLock{"kind17", [] { overwriteStatusFile(24, {0x17, 0, 0, 0}); }, kUnusable, kUnusable},
        // Taken by a thread that never existed, so no one will ever give it back.
        BrokenLock{"lockWordOfNoThread", [] { overwriteStatusFile(8, {0x34, 0x12, 0, 0}); }, kTakenFor2s, kNotFreeAtStart},
        BrokenLock{"deadHolder", leaveStatusLockToADeadHolder, kTakenFor2s, kNotFreeAtStart}),
    [](const auto& info) { return std::string(info.param.name); });

class RandomOverwrites : public FreshSyncwardenFiles, public ::testing::WithParamInterface<unsigned>
{
protected:
    static constexpr unsigned kSeedsPerCase = 64;
    // Seeds start at 1 and do not overlap between cases: case 0 uses 1 to 64, case 3 uses 193 to
    // 256.
    unsigned firstSeed() const { return GetParam() * kSeedsPerCase + 1; }

    static void overwriteWith(unsigned seed)
    {
        // Replaces the whole block from offset 0 with the bytes made for this seed.
        const auto bytes = randomStatusBlock(seed);
        overwriteStatusFile(0, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
};

TEST_P(RandomOverwrites, leaveSyncwardenObeyingAndTheBlockUsableWhileRunningAndAtTheNextStart)
{
    {
        SyncwardenProcess daemon;
        ASSERT_NE(daemon.waitUntilStarted(), std::string::npos) << daemon.errors();
        for (unsigned seed = firstSeed(); seed < firstSeed() + kSeedsPerCase; ++seed)
        {
            overwriteWith(seed);
            // A tempo of its own per seed, published from the Link session.
            const double tempo = 60.0 + seed % 500;
            sendCommand("BPM " + std::to_string(static_cast<int>(tempo)) + ".00");
            ASSERT_TRUE(eventually([&] {
                AppSideStatusView view;
                return view.usable() && view.tempo() == tempo;
            })) << "seed " << seed;
        }
        daemon.signal(SIGTERM);
        ASSERT_EQ(daemon.waitForExit(), 0);
    }

    // Each seed is then met once at start, each by a fresh daemon.
    for (unsigned seed = firstSeed(); seed < firstSeed() + kSeedsPerCase; ++seed)
    {
        overwriteWith(seed);
        SyncwardenProcess restarted;
        ASSERT_NE(restarted.waitUntilStarted(), std::string::npos) << "seed " << seed << ": " << restarted.errors();
        EXPECT_TRUE(eventually([] { return AppSideStatusView().usable(); })) << "seed " << seed;
        restarted.signal(SIGTERM);
        ASSERT_EQ(restarted.waitForExit(), 0) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomOverwrites, ::testing::Range(0u, 4u),
                         [](const auto& info) { return "block" + std::to_string(info.param); });

using StatusBlockHazards = LinkSessionFixture;

TEST_F(StatusBlockHazards, aGarbageLockWordStopsNeitherTheSessionNorTheShutdown)
{
    joinPeer();
    command("START_SYNC", ">>> STATUS WRITTEN: 120.0|1|ON <<<");

    // A lock owned by a thread that never existed, without the owner-died state.
    overwriteStatusFile(8, {0x34, 0x12, 0x00, 0x00});

    command("ARM_SYNC", ">>> VST SYNC ARMED <<<");
    command("BPM 133.00", ">>> Link session tempo updated to 133.0 BPM <<<");
    EXPECT_TRUE(eventually([&] { return std::abs(peer->view(peer->now()).tempo - 133.0) < 1e-3; }));
    command("BPM 140.00", ">>> Link session tempo updated to 140.0 BPM <<<");
    EXPECT_TRUE(eventually([&] { return std::abs(peer->view(peer->now()).tempo - 140.0) < 1e-3; }));
    // Some of the driver's passes, each of which meets the same lock.
    ASSERT_NE(daemon.waitForOutput("Status: PLAYING | Tempo: 140.0 BPM", seen), std::string::npos);
    // One report for the whole stretch, not one per pass.
    EXPECT_EQ(occurrences(daemon.output(), "Status block lock held too long"), 1u) << daemon.output();

    daemon.signal(SIGTERM);
    // A one-second limit: the lock must not hold up shutdown either.
    EXPECT_EQ(daemon.waitForExit(std::chrono::seconds(1)), 0);
}

// Sends tempo datagrams at 100 a second, as a plug-in does, for `length`.
void sendTempoDatagramsFor(std::chrono::seconds length)
{
    const auto end = std::chrono::steady_clock::now() + length;
    // Alternating two tempos makes each datagram a change; the loop stops at the deadline, not
    // after a count.
    for (int datagram = 0; std::chrono::steady_clock::now() < end; ++datagram)
    {
        sendCommand(datagram % 2 ? "BPM 128.00" : "BPM 129.00");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether Syncwarden still takes a tempo and publishes it in a usable block.
void expectObeying(SyncwardenProcess& daemon)
{
    // Output is searched only from here, and 177 BPM differs from the tempos sent before, so
    // neither an old line nor an old block can pass.
    const auto before = daemon.output().size();
    sendCommand("BPM 177.00");
    EXPECT_NE(daemon.waitForOutput(">>> Link session tempo updated to 177.0 BPM <<<", before), std::string::npos);
    EXPECT_TRUE(eventually([] {
        AppSideStatusView view;
        return view.usable() && view.tempo() == 177.0;
    }));
}

TEST_F(StatusBlockHazards, wordsWrittenNonstopInsideTheLockEndNeitherTheDaemonNorItsObedience)
{
    std::atomic<bool> stop{false};
    // The scribbler runs through all five seconds of datagrams and is joined before obedience is
    // checked, so the check sees a block no longer being written.
    std::thread scribbler([&] { scribbleOverTheLockUntil(stop); });
    sendTempoDatagramsFor(std::chrono::seconds(5));
    stop = true;
    scribbler.join();
    expectObeying(daemon);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
}

TEST_F(StatusBlockHazards, aLockKindBrokenNonstopIsReportedOnceAndThenCountedAtMostOnceASecond)
{
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos) << "numbers print with one decimal from here";
    const auto before = daemon.output().size();
    std::atomic<bool> stop{false};
    // A kind that every lock call refuses, written again as soon as it is repaired.
    std::thread breaker([&] {
        ASSERT_TRUE(withMappedStatusFile([&](SharedStatusBlock& block) {
            // The kind word sits 24 bytes into the block; the relaxed atomic store keeps each loop
            // pass an actual store into the shared mapping.
            auto* kind = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(&block) + 24);
            while (!stop)
                __atomic_store_n(kind, 0x17u, __ATOMIC_RELAXED);
        }));
    });
    sendTempoDatagramsFor(std::chrono::seconds(3));
    stop = true;
    breaker.join();
    expectObeying(daemon);

    const std::string lines = daemon.output().substr(before);
    // No drift was set, so the first report keeps 0.0 us; later breaks are only counted, in lines
    // containing " again ".
    EXPECT_EQ(occurrences(lines, std::string(">>> ") + kUnusable + ", drift 0.0 us kept <<<"), 1u) << lines;
    const auto counts = occurrences(lines, std::string(">>> ") + kUnusable + " again ");
    EXPECT_GE(counts, 1u) << "the repeats are counted";
    // The three seconds of datagrams plus the closing check leave room for at most five counts at
    // one a second.
    EXPECT_LE(counts, 5u) << "at most one count a second";
}

class BusErrorBlockedAtLaunch : public FreshSyncwardenFiles
{
};

TEST_F(BusErrorBlockedAtLaunch, aFileCutNonstopEndsNeitherTheDaemonNorItsObedience)
{
    // The guard exists only across the launch: the daemon is started under it, and the test
    // process goes on without it.
    std::optional<beatwire::testing::BusErrorsBlocked> launcherMask{std::in_place};
    SyncwardenProcess daemon;
    launcherMask.reset();
    ASSERT_NE(daemon.waitUntilStarted(), std::string::npos) << daemon.errors();

    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        // Truncates to 0 nonstop, so any access the daemon makes may meet an empty file.
        while (!stop)
            ::truncate(kStatusShmFilePath, 0);
    });
    sendTempoDatagramsFor(std::chrono::seconds(3));
    stop = true;
    cutter.join();
    expectObeying(daemon);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
}

// Cuts of the status file while Syncwarden works on it, each kept up for 20 s.
struct CutLoop
{
    // Runs its cut until stop turns true; it checks stop only between its own rounds.
    const char* name;
    void (*cutUntil)(const std::atomic<bool>& stop);
};

void PrintTo(const CutLoop& loop, std::ostream* out)
{
    *out << loop.name;
}

// Another process holds the block's lock for 5 s; 0.1 s into it the file is
// cut to nothing, while Syncwarden is waiting for that lock.
void cutWhileTheLockIsHeld(const std::atomic<bool>& stop)
{
    while (!stop)
    {
        // The child writes one byte here once it has tried for the lock, so the cut is timed from
        // a held lock.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0)
        {
            // Takes the lock of a whole block and keeps it until this process ends.
            bool taken = false;
            // Up to 1000 tries 1 ms apart, since the file may be cut or the daemon may hold the
            // lock; the byte is written even if none succeeds, so the parent never waits forever.
            for (int tries = 0; tries < 1000 && !taken; ++tries)
            {
                withMappedStatusFile([&](SharedStatusBlock& block) {
                    taken = pthread_mutex_trylock(&block.mutex) == 0;
                });
                if (!taken)
                    ::usleep(1000);
            }
            [[maybe_unused]] const auto written = ::write(ready[1], "x", 1);
            ::sleep(5);
            ::_exit(0);
        }
        ::close(ready[1]);
        char signal;
        // Closing the write end first makes this read return at end of file if the child dies
        // without writing.
        [[maybe_unused]] const auto got = ::read(ready[0], &signal, 1);
        ::close(ready[0]);
        // The truncate lands 0.1 s into the hold, and waitpid lets the full 5 s pass, so each
        // round lasts about 5 s and stopping may wait for the current one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::truncate(kStatusShmFilePath, 0);
        ::waitpid(holder, nullptr, 0);
    }
}

void cutAndRegrow(const std::atomic<bool>& stop)
{
    while (!stop)
    {
        ::truncate(kStatusShmFilePath, 0);
        // Regrowing to 96 bytes refills the block with zeros, so each round also wipes its magic
        // and mutex.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::truncate(kStatusShmFilePath, 96);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void cutNonstop(const std::atomic<bool>& stop)
{
    while (!stop)
        ::truncate(kStatusShmFilePath, 0);
}

class CutWhileWorking : public FreshSyncwardenFiles, public ::testing::WithParamInterface<CutLoop>
{
};

TEST_P(CutWhileWorking, forTwentySecondsEndsNeitherTheDaemonNorItsObedience)
{
    SyncwardenProcess daemon;
    ASSERT_NE(daemon.waitUntilStarted(), std::string::npos) << daemon.errors();

    std::atomic<bool> stop{false};
    std::thread cutter([&] { GetParam().cutUntil(stop); });
    // Datagrams keep the daemon working for the whole 20 s of cutting.
    sendTempoDatagramsFor(std::chrono::seconds(20));
    stop = true;
    cutter.join();
    expectObeying(daemon);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Loops, CutWhileWorking,
                         ::testing::Values(CutLoop{"whileTheLockIsHeld", cutWhileTheLockIsHeld},
                                           CutLoop{"andRegrow", cutAndRegrow}, CutLoop{"nonstop", cutNonstop}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
