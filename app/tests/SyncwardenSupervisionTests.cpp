/*
 * Tests how the app supervises the Syncwarden daemon shipped inside the built bundle. The fixture
 * launches the window GUI, and each test starts the daemon from it. Each test then drives the
 * daemon with UDP commands on the loopback port or with a live Link peer. It checks the labels,
 * the alerts, the process and the shared status file. The status file at kStatusShmFilePath is
 * shared state that both the app and the daemon map, so the helpers compare inodes from /proc and
 * from the path. Every test ends by calling stopDaemon or by checking that the daemon has ended.
 */
#include "AppTestSupport.h"

#include <StatusBlockDamage.h>
#include <StatusBlockLock.h>

#include <ableton/Link.hpp>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared so that posix_spawn can hand the outside daemon this test's own environment.
extern char** environ;

namespace
{
// The port the daemon takes commands on; the exit-code test binds it first so that the daemon's
// own bind fails.
constexpr uint16_t kDaemonPort = 9000;

// Each command travels as one datagram on a fresh socket, so the daemon gets the whole text at
// once; nothing waits for a reply.
void sendCommand(const std::string& text)
{
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kDaemonPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(sender, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(sender);
}

bool processExists(pid_t pid)
{
    // Signal 0 only checks that the process exists; the pid > 0 guard keeps 0 and negative values
    // from naming process groups.
    return pid > 0 && ::kill(pid, 0) == 0;
}

// The app as shipped: the controller on the built bundle, whose
// Contents/Resources holds the built Syncwarden.
class WithSyncwarden : public AppTest
{
protected:
    void SetUp() override
    {
        // The bundle is checked before the GUI is built; the two launch callbacks then run in the
        // order the app would call them.
        AppTest::SetUp();
        ASSERT_TRUE(juce::File(BEATWIRE_BUILT_BUNDLE).getChildFile("Contents/Resources/Syncwarden").existsAsFile());
        gui = std::make_unique<SimpleWindowGUI>(AppBundle(juce::File(BEATWIRE_BUILT_BUNDLE)));
        gui->applicationWillFinishLaunching();
        gui->applicationDidFinishLaunching();
    }

    bool labelsRead(const char* bpm, const char* peers, const char* sync, int timeoutMs = 10000)
    {
        // All three labels must match in the same pump, so a half-updated monitor does not pass
        // early; the default timeout is 10 s.
        return pumpUntil([&] {
            return gui->bpmLabel->getText() == bpm && gui->peersLabel->getText() == peers && gui->syncLabel->getText() == sync;
        }, timeoutMs);
    }
};

TEST_F(WithSyncwarden, MonitorFollowsTheDaemonAndStopEndsItCleanly)
{
    gui->startDaemon();
    ASSERT_TRUE(gui->isRunning);
    const pid_t pid = gui->daemonTask->processIdentifier();
    EXPECT_TRUE(labelsRead("BPM: 120.0", "Peers: 0", "VST Sync: OFF")) << gui->bpmLabel->getText();

    ableton::Link peer(120.0);
    peer.enable(true);
    EXPECT_TRUE(labelsRead("BPM: 120.0", "Peers: 1", "VST Sync: OFF")) << gui->peersLabel->getText();

    sendCommand("ARM_SYNC");
    // The BPM command carries the peer's current Link clock time in microseconds next to the
    // tempo.
    sendCommand("BPM 128.00 " + std::to_string(peer.clock().micros().count()));
    EXPECT_TRUE(labelsRead("BPM: 128.0", "Peers: 1", "VST Sync: ON")) << gui->bpmLabel->getText();
    peer.enable(false);

    gui->stopDaemon();
    EXPECT_FALSE(processExists(pid));
    EXPECT_FALSE(gui->isRunning);
    EXPECT_TRUE(alertCatcher->alerts.empty());
    EXPECT_TRUE(juce::File(kStatusShmFilePath).existsAsFile()) << "the status file outlives the daemon";
    // After the stop the file still exists, yet a fresh monitor update shows no BPM.
    gui->updateMonitor();
    EXPECT_EQ(gui->bpmLabel->getText(), "BPM: --");
}

TEST_F(WithSyncwarden, DriftSetInTheAppShiftsThePlayingLinkSession)
{
    ableton::Link peer(120.0);
    peer.enable(true);
    peer.enableStartStopSync(true);
    gui->startDaemon();
    ASSERT_TRUE(labelsRead("BPM: 120.0", "Peers: 1", "VST Sync: OFF"));

    const auto now = peer.clock().micros().count();
    sendCommand("START_SYNC 0.00000000 " + std::to_string(now) + " 4.0000 120.0000");
    ASSERT_TRUE(pumpUntil([&] { return peer.captureAppSessionState().isPlaying(); }));
    pump(200);

    // At 120 BPM, 50 ms are a tenth of a beat: the session moves ahead by it.
    const auto probe = peer.clock().micros() + std::chrono::seconds(1);
    // The probe lies one second ahead with quantum 4; a 0.01 beat tolerance is 5 ms at 120 BPM.
    const double before = peer.captureAppSessionState().beatAtTime(probe, 4.0);
    gui->applyDriftMs(50.0, true);
    EXPECT_TRUE(pumpUntil([&] {
        return std::fabs(peer.captureAppSessionState().beatAtTime(probe, 4.0) - before - 0.1) < 0.01;
    })) << "shift seen: " << peer.captureAppSessionState().beatAtTime(probe, 4.0) - before;

    gui->stopDaemon();
    peer.enable(false);
    EXPECT_TRUE(alertCatcher->alerts.empty());
}

// The inode the process maps the status file from; 0 when it maps none,
// or only a file that is gone from the path.
ino_t mappedStatusFile(pid_t pid)
{
    // Each maps line reads range, permissions, offset, device and inode, then the path; the first
    // mapping of the status file decides.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
    {
        // An unlinked file keeps its mapping with "(deleted)" appended, so such a stale mapping
        // counts as none and yields 0.
        if (line.find(kStatusShmFilePath) == std::string::npos || line.find("(deleted)") != std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string range, permissions, offset, device;
        ino_t inode = 0;
        fields >> range >> permissions >> offset >> device >> inode;
        return inode;
    }
    return 0;
}

ino_t statusFileAtPath()
{
    struct stat info{};
    // lstat reports the entry at the path itself, so a link put there never matches a mapped
    // file's inode.
    return ::lstat(kStatusShmFilePath, &info) == 0 ? info.st_ino : 0;
}

double driftInStatusFile()
{
    // Stays NaN when the file cannot be opened or holds no block; NaN equals nothing, so callers
    // polling for a value keep waiting.
    double driftUs = std::nan("");
    const int fd = openStatusFile(kStatusShmFilePath, false);
    if (fd < 0)
        return driftUs;
    if (SharedStatusBlock* block = statusFileHoldsBlock(fd) ? mapStatusBlock(fd) : nullptr)
    {
        // driftUs is set only inside the callback, while the block's lock is held.
        accessLockedStatusBlock(*block, fd, kStatusLockPatience, [&](SharedStatusBlock& locked) { driftUs = locked.driftUs; });
        unmapStatusBlock(block);
    }
    ::close(fd);
    return driftUs;
}

class StatusFileChangedUnderBoth : public WithSyncwarden, public ::testing::WithParamInterface<StatusPathChange>
{
};

TEST_P(StatusFileChangedUnderBoth, BothGoOnWithTheFileAtThePath)
{
    gui->startDaemon();
    ASSERT_TRUE(labelsRead("BPM: 120.0", "Peers: 0", "VST Sync: OFF")) << gui->bpmLabel->getText();
    const pid_t daemon = gui->daemonTask->processIdentifier();

    // The path is changed under both running processes; the BPM and drift that follow must reach
    // the file now at the path.
    GetParam().change();
    sendCommand("BPM 195.00");
    EXPECT_TRUE(labelsRead("BPM: 195.0", "Peers: 0", "VST Sync: OFF")) << gui->bpmLabel->getText();
    gui->applyDriftMs(62.0, true);
    // A drift of 62 ms is stored as 62000 µs.
    EXPECT_TRUE(pumpUntil([] { return driftInStatusFile() == 62000.0; })) << driftInStatusFile();
    // Both processes must map the same inode that the path holds now.
    EXPECT_EQ(mappedStatusFile(daemon), statusFileAtPath()) << "the file Syncwarden reads";
    EXPECT_EQ(mappedStatusFile(::getpid()), statusFileAtPath()) << "the file the app reads";

    gui->stopDaemon();
    EXPECT_TRUE(alertCatcher->alerts.empty());
}

INSTANTIATE_TEST_SUITE_P(Changes, StatusFileChangedUnderBoth, ::testing::ValuesIn(kStatusPathChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WithSyncwarden, TakenCommandPortEndsTheDaemonWithExitCode1)
{
    // Without address reuse on our side the daemon's bind must fail.
    const int holder = bindUdpPort(kDaemonPort);
    ASSERT_GE(holder, 0);

    gui->startDaemon();
    // The app shows the daemon as running right after the start; only its exit with code 1 flips
    // the state.
    EXPECT_TRUE(gui->isRunning) << "first shown as running";
    ASSERT_TRUE(pumpUntil([&] { return !gui->isRunning; }));
    EXPECT_EQ(gui->statusLabel->getText(), juce::String::fromUTF8("\u25CF Beatwire is STOPPED"));
    ASSERT_EQ(alertCatcher->alerts.size(), 1u);
    EXPECT_EQ(alertCatcher->alerts[0].message, "Beatwire stopped");
    EXPECT_EQ(alertCatcher->alerts[0].informative, "Exit code: 1");
    ::close(holder);
}

TEST_F(WithSyncwarden, ADaemonStartedElsewhereIsNeitherShownNorStopped)
{
    const std::string path = juce::File(BEATWIRE_BUILT_BUNDLE).getChildFile("Contents/Resources/Syncwarden").getFullPathName().toStdString();
    char* const argv[] = { const_cast<char*>(path.c_str()), nullptr };
    pid_t outsider = -1;
    ASSERT_EQ(::posix_spawn(&outsider, path.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(pumpUntil([] { return juce::File(kStatusShmFilePath).getSize() >= 96; }));
    // Extra pumping gives the monitor time to tick, so a label it should not show would appear.
    pump(600);
    EXPECT_EQ(gui->bpmLabel->getText(), "BPM: --");

    // Stop signals nothing; Start runs a second daemon, which cannot bind.
    gui->stopDaemon();
    EXPECT_TRUE(processExists(outsider));
    gui->startDaemon();
    ASSERT_TRUE(pumpUntil([&] { return !gui->isRunning; }));
    ASSERT_EQ(alertCatcher->alerts.size(), 1u);
    EXPECT_EQ(alertCatcher->alerts[0].informative, "Exit code: 1");
    EXPECT_TRUE(processExists(outsider));

    ::kill(outsider, SIGTERM);
    int status = 0;
    ::waitpid(outsider, &status, 0);
    // SIGTERM must end the outside daemon with exit status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
} // namespace
