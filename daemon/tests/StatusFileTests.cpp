#include "AppSideStatusView.h"
#include "FreshSyncwardenFiles.h"
#include "SharedStatusBlock.h"
#include "SyncwardenProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

off_t statusFileSize()
{
    struct stat info{};
    return ::lstat(kStatusShmFilePath, &info) == 0 ? info.st_size : -1;
}

void writeRawFile(const std::string& bytes)
{
    const int fd = ::open(kStatusShmFilePath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

using StatusFile = FreshSyncwardenFiles;

// Starts Syncwarden and waits until start-up has written the block once.
void startAndExpectBlock(SyncwardenProcess& daemon)
{
    ASSERT_NE(daemon.waitUntilStarted(), std::string::npos) << daemon.errors();
    EXPECT_EQ(statusFileSize(), 96);
}

TEST_F(StatusFile, aNewFileIsCreatedAndInitialisedAsTheAppExpectsIt)
{
    const mode_t umaskBefore = ::umask(022);
    SyncwardenProcess daemon; // takes the umask along
    ::umask(umaskBefore);
    startAndExpectBlock(daemon);

    struct stat info{};
    ASSERT_EQ(::stat(kStatusShmFilePath, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "0666 less the umask";

    unsigned char magic[4];
    const int fd = ::open(kStatusShmFilePath, O_RDONLY);
    ASSERT_EQ(::pread(fd, magic, 4, 0), 4);
    ::close(fd);
    EXPECT_EQ(std::memcmp(magic, "\x54\x53\x57\x42", 4), 0);

    AppSideStatusView app;
    ASSERT_TRUE(app.mapped());
    EXPECT_EQ(app.magic(), kStatusBlockMagic);
    EXPECT_EQ(app.tempo(), 120.0);
    EXPECT_EQ(app.numPeers(), 0);
    EXPECT_EQ(app.syncArmed(), 0);
    EXPECT_EQ(app.driftUs(), 0.0);

    sendCommand("ARM_SYNC");
    sendCommand("BPM 133.00");
    EXPECT_TRUE(eventually([&] { return app.syncArmed() == 1 && app.tempo() == 133.0; }));

    // The app's drift write goes through the same mutex the daemon takes.
    app.setDriftUs(-42.0);
    EXPECT_EQ(app.driftUs(), -42.0);

    daemon.signal(SIGTERM);
    ASSERT_EQ(daemon.waitForExit(), 0);
    EXPECT_EQ(statusFileSize(), 96) << "the file stays";
    EXPECT_EQ(app.tempo(), 133.0) << "the last published values stay";
    EXPECT_EQ(app.syncArmed(), 1);
    EXPECT_EQ(app.driftUs(), -42.0);
}

struct EarlierFile
{
    const char* name;
    std::size_t size;
    bool validBlock;
    double driftAfterStart;
};

class StatusFileLeftBefore : public FreshSyncwardenFiles, public ::testing::WithParamInterface<EarlierFile>
{
};

TEST_P(StatusFileLeftBefore, isKeptWhenValidAndInitialisedOtherwise)
{
    const auto& file = GetParam();
    if (file.validBlock)
        writeEarlierStatusFile(750.0, file.size);
    else
        writeRawFile(std::string(file.size, '\0'));

    SyncwardenProcess daemon;
    startAndExpectBlock(daemon);
    AppSideStatusView app;
    ASSERT_TRUE(app.mapped());
    EXPECT_EQ(app.magic(), kStatusBlockMagic);
    EXPECT_EQ(app.driftUs(), file.driftAfterStart);
    EXPECT_EQ(app.tempo(), 120.0) << "start-up publishes the Link session's tempo";
}

INSTANTIATE_TEST_SUITE_P(Files, StatusFileLeftBefore,
                         ::testing::Values(EarlierFile{"earlierRun", 96, true, 750.0},
                                           EarlierFile{"longer", 200, true, 750.0},
                                           EarlierFile{"wrongMagic", 96, false, 0.0},
                                           EarlierFile{"empty", 0, false, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusFile, aFileShorterThanABlockIsInitialisedWhateverItsFirstBytes)
{
    writeRawFile(std::string("\x54\x53\x57\x42", 4) + std::string(6, '\x7f'));
    SyncwardenProcess daemon;
    startAndExpectBlock(daemon);
    AppSideStatusView app;
    ASSERT_TRUE(app.mapped());
    EXPECT_EQ(app.magic(), kStatusBlockMagic);
    EXPECT_EQ(app.driftUs(), 0.0);
    sendCommand("ARM_SYNC");
    EXPECT_TRUE(eventually([&] { return app.syncArmed() == 1; })) << "the mutex works";
}

class CutShortUnderARunningDaemon : public FreshSyncwardenFiles, public ::testing::WithParamInterface<off_t>
{
};

TEST_P(CutShortUnderARunningDaemon, keepsItRunningAndGetsTheBlockBackWithItsDrift)
{
    SyncwardenProcess daemon;
    startAndExpectBlock(daemon);
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos) << "numbers print with one decimal from here";
    AppSideStatusView().setDriftUs(250.0);
    // Two status writes of the driver: the later one has seen that drift.
    const auto firstWrite = daemon.waitForOutput(">>> STATUS WRITTEN: ", daemon.output().size());
    ASSERT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: ", firstWrite), std::string::npos);

    ASSERT_EQ(::truncate(kStatusShmFilePath, GetParam()), 0);
    sendCommand("BPM 128.00");
    ASSERT_NE(daemon.waitForOutput(">>> Link session tempo updated to 128.0 BPM <<<"), std::string::npos)
        << daemon.output();
    ASSERT_TRUE(eventually([] { return statusFileSize() == 96; }));
    AppSideStatusView app;
    EXPECT_EQ(app.magic(), kStatusBlockMagic);
    EXPECT_EQ(app.driftUs(), 250.0);
    EXPECT_TRUE(eventually([&] { return app.tempo() == 128.0; }));

    // One line for the event, not one per pass.
    const auto later = daemon.waitForOutput("Uptime: 3s");
    ASSERT_NE(later, std::string::npos);
    const std::string out = daemon.output();
    const std::string restored = ">>> Status file was cut short: block restored, drift 250.0 us kept <<<";
    EXPECT_NE(out.find(restored), std::string::npos) << out;
    EXPECT_EQ(out.find(restored), out.rfind(restored));

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CutShortUnderARunningDaemon, ::testing::Values(0, 50),
                         [](const auto& info) { return "to" + std::to_string(info.param) + "Bytes"; });

TEST_F(StatusFile, aSymlinkAtThePathIsRefusedAndItsTargetLeftAlone)
{
    writeRawFile("");
    ::rename(kStatusShmFilePath, "/tmp/victim");
    ASSERT_EQ(::truncate("/tmp/victim", 10), 0);
    ASSERT_EQ(::symlink("/tmp/victim", kStatusShmFilePath), 0);

    SyncwardenProcess daemon;
    EXPECT_EQ(daemon.waitForExit(), 1);
    EXPECT_EQ(daemon.errors(), "Shared status open failed: errno=40 (Too many levels of symbolic links)\n"
                               "Failed to initialize shared status memory\n"
                               "Failed to start daemon\n");
    struct stat info{};
    ASSERT_EQ(::stat("/tmp/victim", &info), 0);
    EXPECT_EQ(info.st_size, 10);
}

TEST_F(StatusFile, aFileOfAnotherOwnerIsRefused)
{
    writeEarlierStatusFile(750.0);
    ASSERT_EQ(::chown(kStatusShmFilePath, 4321, 4321), 0);

    SyncwardenProcess daemon;
    EXPECT_EQ(daemon.waitForExit(), 1);
    EXPECT_EQ(daemon.errors(), "Shared status open failed: errno=1 (Operation not permitted)\n"
                               "Failed to initialize shared status memory\n"
                               "Failed to start daemon\n");
}

} // namespace
