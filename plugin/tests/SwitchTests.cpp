/*
 * Tests how the processor's bridge and Link sync switches decide when ARM_SYNC, DISARM_SYNC and
 * STOP_SYNC datagrams go out, and how the armCommandSent flag follows them. Each test builds a
 * TestHost under a FreshHome fixture, drives it through blocks or switch calls, and compares what
 * a DatagramCapture collected, usually after withoutTempo strips the tempo datagrams. Calling
 * collect() between steps throws away what earlier steps sent, so each later expectation sees only
 * the step under test. Several tests set processor fields directly to put the processor into a
 * chosen state before acting.
 */
#include "CommandFields.h"
#include "DatagramCapture.h"
#include "FreshHome.h"
#include "HostTime.h"
#include "PluginTestHost.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>

namespace beatwire::testing
{
namespace
{

// Empty fixtures give their tests FreshHome's setup under a suite name of their own.
class ArmBookkeeping : public FreshHome
{
};

class SyncSwitch : public FreshHome
{
};

// The word of each command, with "STOP_SYNC" checked to carry a time now.
std::vector<std::string> commandWords(const std::vector<std::string>& commands, std::int64_t from, std::int64_t to)
{
    std::vector<std::string> words;
    for (const auto& command : commands)
    {
        const auto fields = fieldsOf(command);
        // The STOP_SYNC time must lie between from and to, the clock readings taken just before
        // and after the action; only the word is returned, so the table compares words alone.
        if (fields.at(0) == "STOP_SYNC")
        {
            EXPECT_EQ(fields.size(), 2u) << command;
            EXPECT_GE(std::stoll(fields.at(1)), from);
            EXPECT_LE(std::stoll(fields.at(1)), to);
        }
        words.push_back(fields.at(0));
    }
    return words;
}

// The table covers every pairing of switch state and action; each case starts from the stated
// flags and checks both the words sent and armCommandSent afterwards.
TEST_F(ArmBookkeeping, EverySenderOfArmAndDisarm)
{
    using Action = std::function<void(TestHost&)>;
    // bridge, sync and armSent are the state before the action; sent and armSentAfter are what the
    // action must produce.
    struct Case
    {
        const char* event;
        bool bridge, sync, armSent;
        Action act;
        std::vector<std::string> sent;
        bool armSentAfter;
    };
    const Action block = [](TestHost& host) { host.block(); };
    const Action syncOn = [](TestHost& host) { host.processor().enableLinkSync(true); };
    const Action syncOff = [](TestHost& host) { host.processor().enableLinkSync(false); };
    const Action bridgeOn = [](TestHost& host) { host.processor().setBridgeEnabled(true); };
    const Action bridgeOff = [](TestHost& host) { host.processor().setBridgeEnabled(false); };
    // The table shows a block arms only when both switches are on and armCommandSent is false, so
    // "later block" sends nothing. Turning sync on arms whenever the bridge is on, even when
    // already armed, as in "sync on again". Turning the bridge off sends DISARM_SYNC even with
    // sync off and nothing armed.
    const Case cases[] = {
        {"first block", true, true, false, block, {"ARM_SYNC"}, true},
        {"later block", true, true, true, block, {}, true},
        {"block, sync off", true, false, false, block, {}, false},
        {"block, bridge off", false, true, false, block, {}, false},
        {"sync on", true, false, false, syncOn, {"ARM_SYNC"}, true},
        {"sync on again", true, true, true, syncOn, {"ARM_SYNC"}, true},
        {"sync off", true, true, true, syncOff, {"DISARM_SYNC", "STOP_SYNC"}, false},
        {"sync on, bridge off", false, false, false, syncOn, {}, false},
        {"sync off, bridge off", false, true, false, syncOff, {}, false},
        {"bridge off", true, true, true, bridgeOff, {"DISARM_SYNC"}, false},
        {"bridge off, sync off", true, false, false, bridgeOff, {"DISARM_SYNC"}, false},
        {"bridge on, sync on", false, true, false, bridgeOn, {"ARM_SYNC"}, true},
        {"bridge on, sync off", false, false, false, bridgeOn, {}, false},
    };
    for (const auto& c : cases)
    {
        // A fresh capture and host for each case keep one case's datagrams and flags out of the
        // next.
        DatagramCapture capture;
        TestHost host(kVst3);
        // A stopped position, so the action's own datagrams are not mixed with a transport start
        // or stop.
        host.playHead.position = hostPosition(false, 0.0, 120.0, 0);
        host.processor().bridgeEnabled = c.bridge;
        host.processor().linkSyncEnabled = c.sync;
        host.processor().armCommandSent = c.armSent;
        // These readings bracket the action, giving the range that commandWords accepts for a
        // STOP_SYNC time.
        const std::int64_t before = getHostTimeMicrosMatchingLinkClock();
        c.act(host);
        const std::int64_t after = getHostTimeMicrosMatchingLinkClock();
        EXPECT_EQ(commandWords(withoutTempo(capture.collect()), before, after), c.sent) << c.event;
        EXPECT_EQ(host.processor().armCommandSent.load(), c.armSentAfter) << c.event;
    }
}

TEST_F(ArmBookkeeping, ConstructingAndClosingSendNothing)
{
    DatagramCapture capture;
    {
        TestHost host(kVst3);
        // Construction alone sends nothing.
        EXPECT_TRUE(capture.collect().empty());
        host.playHead.position = hostPosition(true, 0.0, 120.0, 0);
        host.block();
        // Drops whatever the playing block sent, so the check after the scope sees only what
        // destruction sends.
        capture.collect();
    }
    // Leaving the scope destroyed a host that was armed and playing, and still no DISARM_SYNC or
    // stop went out.
    EXPECT_TRUE(capture.collect().empty());
}

TEST_F(SyncSwitch, BridgeOffStoresTheSwitchOnlyAndTheBridgeArmsOnceLater)
{
    DatagramCapture capture;
    TestHost host(kVst3);
    host.processor().setBridgeEnabled(false);
    // Drops what turning the bridge off sent, so the toggles after it are seen alone.
    capture.collect();
    host.processor().enableLinkSync(false);
    host.processor().enableLinkSync(true);
    EXPECT_TRUE(capture.collect().empty());
    EXPECT_TRUE(host.processor().linkSyncEnabled);

    host.processor().setBridgeEnabled(true);
    // The two blocks show that the arm sent by turning the bridge on is not sent again by blocks.
    host.blocks(2);
    EXPECT_EQ(withoutTempo(capture.collect()), std::vector<std::string>{"ARM_SYNC"});
}

// The host rolls while the sync switch is off; nothing is captured yet.
class SyncOffWhileTheHostRolls : public FreshHome
{
protected:
    // Sync is off before the host starts rolling, so no start is reported while the flag records
    // the host as playing. collect() drops whatever the switch and the three blocks sent.
    SyncOffWhileTheHostRolls()
    {
        host.processor().enableLinkSync(false);
        host.playHead.position = hostPosition(true, 0.0, 120.0, 0);
        host.playHead.rolling = true;
        host.blocks(3);
        capture.collect();
    }

    // capture is declared before host, so it is constructed first and outlives the host.
    DatagramCapture capture;
    TestHost host{kVst3};
};

TEST_F(SyncOffWhileTheHostRolls, TurningSyncOnStartsAtTheNextHostStart)
{
    host.processor().enableLinkSync(true);
    host.blocks(3);
    // Turning sync on while the host is already rolling sends only ARM_SYNC, with no START_SYNC,
    // in the blocks that follow.
    EXPECT_EQ(withoutTempo(capture.collect()), std::vector<std::string>{"ARM_SYNC"});

    // A stop followed by a start is what finally produces DAW_STOP and then START_SYNC.
    host.playHead.position->setIsPlaying(false);
    host.block();
    host.playHead.position->setIsPlaying(true);
    host.block();
    const auto commands = withoutTempo(capture.collect());
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(fieldsOf(commands[0]).at(0), "DAW_STOP");
    EXPECT_EQ(fieldsOf(commands[1]).at(0), "START_SYNC");
}

// The host's audio thread may run a block at any moment of a switch on the
// message thread; here it runs one just as the switch asks the play head
// where the host is.
class PlayHeadRunningABlockWhenAsked : public juce::AudioPlayHead
{
public:
    explicit PlayHeadRunningABlockWhenAsked(TestHost& h) : host(h) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        // blockRun is set before host.block() runs, so a nested getPosition call during that block
        // returns a position instead of running another block.
        if (!blockRun)
        {
            blockRun = true;
            host.block();
        }
        // Always answers with the host's own stored position, so the switch sees the same rolling
        // host whether or not a block ran.
        return host.playHead.getPosition();
    }

private:
    TestHost& host;
    mutable bool blockRun = false;
};

// A block run in the middle of enableLinkSync must not make the switch report a host start; only
// ARM_SYNC may follow.
TEST_F(SyncOffWhileTheHostRolls, ABlockDuringTheSwitchDoesNotTakeTheRollingHostForAStart)
{
    PlayHeadRunningABlockWhenAsked playHead(host);
    host.processor().setPlayHead(&playHead);
    host.processor().enableLinkSync(true);
    // The host's own play head is restored, so the later blocks run no nested block.
    host.processor().setPlayHead(&host.playHead);
    host.blocks(2);
    EXPECT_EQ(withoutTempo(capture.collect()), std::vector<std::string>{"ARM_SYNC"});
}

TEST_F(SyncSwitch, TransportFlagsFollowWhatThePlayHeadCanTell)
{
    DatagramCapture capture;
    TestHost host(kVst3);
    host.playHead.position = hostPosition(true, 0.0, 120.0, 0);
    host.block(); // reports the start; lastKnownPlaying true

    // A play head without a position: both flags stay.
    host.processor().hostPlaying = false;
    // The two flags are set to opposite values so the checks can tell whether the switch touched
    // either one.
    host.processor().lastReportedPlaying = true;
    host.playHead.position.reset();
    host.processor().enableLinkSync(true);
    EXPECT_FALSE(host.processor().hostPlaying);
    EXPECT_TRUE(host.processor().lastReportedPlaying);

    // No play head at all: both take the last known state.
    host.removePlayHead();
    host.processor().enableLinkSync(true);
    EXPECT_TRUE(host.processor().hostPlaying);
    EXPECT_TRUE(host.processor().lastReportedPlaying);

    // A position: both take its playing flag.
    host.processor().setPlayHead(&host.playHead);
    host.playHead.position = hostPosition(false, 0.0, 120.0, 0);
    // The stopped position sets both flags to false, the earlier last-known true notwithstanding.
    host.processor().enableLinkSync(true);
    EXPECT_FALSE(host.processor().hostPlaying);
    EXPECT_FALSE(host.processor().lastReportedPlaying);
}

// With the process out of file descriptors no command leaves, yet the
// switches and the arm bookkeeping change as if it had.
TEST_F(SyncSwitch, NoSocketLosesTheCommandAndChangesTheSwitchesAnyway)
{
    DatagramCapture capture;
    TestHost host(kVst3);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // dup returns the lowest free descriptor; once it is closed, a soft limit equal to that number
    // leaves every lower descriptor in use and no higher one allowed, so any new descriptor fails.
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    // The hard limit is kept, so the original limit can be set back at the end.
    const rlimit exhausted{static_cast<rlim_t>(probe), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);

    host.processor().enableLinkSync(false);
    host.processor().setBridgeEnabled(false);
    host.processor().setBridgeEnabled(true);
    host.processor().enableLinkSync(true);

    // The limit is set back before the checks, so later code can open descriptors again.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_TRUE(capture.collect().empty());
    // The switches and armCommandSent end as if ARM_SYNC had been sent, although nothing was
    // captured.
    EXPECT_TRUE(host.processor().armCommandSent);
    EXPECT_TRUE(host.processor().linkSyncEnabled);
}

} // namespace
} // namespace beatwire::testing
