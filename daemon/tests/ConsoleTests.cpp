#include "AppSideStatusView.h"
#include "FreshSyncwardenFiles.h"
#include "SharedStatusBlock.h"
#include "SyncwardenProcess.h"
#include "TestLinkPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char* kConsoleFifo = "/tmp/console";

// Whether the app sees a whole block with this tempo and this many peers.
bool appSees(double tempo, int peers)
{
    AppSideStatusView app;
    return app.mapped() && app.magic() == kStatusBlockMagic && std::abs(app.tempo() - tempo) < 1e-6
           && app.numPeers() == peers;
}

// Sends the command every so often until `done` holds; false if it never does.
bool sendUntil(const std::string& text, const std::function<bool()>& done)
{
    auto nextSend = std::chrono::steady_clock::now();
    return eventually([&] {
        if (std::chrono::steady_clock::now() >= nextSend)
        {
            sendCommand(text);
            nextSend += std::chrono::milliseconds(200);
        }
        return done();
    });
}

// Syncwarden writing its standard output and error into a FIFO that the test
// holds open and does not read, with a second Link peer in its session.
class UnreadConsole : public FreshSyncwardenFiles
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkfifo(kConsoleFifo, 0600), 0);
        reader = ::open(kConsoleFifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(kConsoleFifo, O_WRONLY | O_CLOEXEC);
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GE(writer, 0);
        daemon = std::make_unique<SyncwardenOnDescriptors>(nothing, writer, writer);
        ::close(writer);
        ::close(nothing);
        // The peer joins once Syncwarden's session exists, so it joins that one.
        ASSERT_TRUE(eventually([] { return appSees(120.0, 0); }));
        peer = std::make_unique<TestLinkPeer>(120.0);
        ASSERT_TRUE(eventually([&] { return peer->numPeers() == 1 && appSees(120.0, 1); }));
    }

    void TearDown() override
    {
        daemon.reset();
        ::close(reader);
        ::unlink(kConsoleFifo);
    }

    // Tempo datagrams until the console pipe is full and Syncwarden has lines
    // to spare, paced so that the command socket's buffer keeps up.
    void fillTheConsole()
    {
        for (int i = 0; i < 2000; ++i)
        {
            sendCommand("BPM " + std::to_string(100 + i % 50) + ".00");
            if (i % 50 == 49)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Full: the pipe's pages are all taken, each in part or whole (a
        // write that does not fit the last page's rest starts a new one), so
        // what it holds stops growing.
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        int before = -1;
        ASSERT_TRUE(beatwire::testing::pollUntil(
            [&] {
                int unread = 0;
                const bool full = ::ioctl(reader, FIONREAD, &unread) == 0 && unread > capacity / 2 && unread == before;
                before = unread;
                return full;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(250)))
            << "the console is full";
    }

    int reader = -1;
    std::unique_ptr<SyncwardenOnDescriptors> daemon;
    std::unique_ptr<TestLinkPeer> peer;
};

TEST_F(UnreadConsole, stopsNeitherTheLinkSessionNorTheShutdown)
{
    fillTheConsole();
    EXPECT_TRUE(sendUntil("BPM 177.00", [&] { return std::abs(peer->view(peer->now()).tempo - 177.0) < 1e-3; }))
        << "the peer has " << peer->view(peer->now()).tempo << " BPM";

    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->waitForExit(std::chrono::seconds(1)), 0);
}

TEST_F(UnreadConsole, saysHowManyLinesItLostOnceItIsReadAgain)
{
    fillTheConsole();
    std::string console;
    char buffer[65536];
    const std::string lastLine = ">>> Link session tempo updated to 178.0 BPM <<<\n";
    EXPECT_TRUE(sendUntil("BPM 178.00", [&] {
        for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
            console.append(buffer, static_cast<std::size_t>(got));
        return console.find(lastLine) != std::string::npos;
    })) << "read " << console.size() << " bytes";

    // Each stretch of lost lines is told of once, where it was, when the
    // console takes lines again; a writer slower than the datagrams makes
    // several stretches.
    const std::regex notice(">>> ([0-9]+) console lines lost: the console was full <<<\n");
    long long told = 0;
    std::size_t afterLastNotice = std::string::npos;
    for (auto it = std::sregex_iterator(console.begin(), console.end(), notice); it != std::sregex_iterator(); ++it)
    {
        EXPECT_GT(std::stoll((*it)[1]), 0);
        told += std::stoll((*it)[1]);
        afterLastNotice = static_cast<std::size_t>(it->position() + it->length());
    }
    ASSERT_NE(afterLastNotice, std::string::npos) << "no line says how many were lost";
    EXPECT_NE(console.find(lastLine, afterLastNotice), std::string::npos) << "lines go on after it";

    // Every packet line missing from the console is among the lines told lost.
    const std::regex packetLine("\n>>> PACKET #([0-9]+) from ");
    long long packetLines = 0;
    long long lastPacket = 0;
    for (auto it = std::sregex_iterator(console.begin(), console.end(), packetLine); it != std::sregex_iterator(); ++it)
    {
        ++packetLines;
        lastPacket = std::max(lastPacket, std::stoll((*it)[1]));
    }
    EXPECT_GE(told, lastPacket - packetLines);
}

using ClosedStandardDescriptors = FreshSyncwardenFiles;

TEST_F(ClosedStandardDescriptors, areReplacedSoTheStatusBlockKeepsItsMagicAndCommandsWork)
{
    SyncwardenOnDescriptors daemon(-1, -1, -1);
    EXPECT_TRUE(sendUntil("BPM 150.00", [] { return appSees(150.0, 0); }))
        << "the app sees the block with the commanded tempo";
    // The status line that comes once a second goes to the console, not into the block.
    EXPECT_FALSE(eventually([] { return !appSees(150.0, 0); }, std::chrono::milliseconds(1500)));

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(std::chrono::seconds(5)), 0);
}

} // namespace
