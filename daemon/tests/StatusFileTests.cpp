/*
 * Exercises the status file the daemon maps and shares with the app: how start-up creates, keeps
 * or re-initialises it, and how a running daemon reacts when it is cut short, removed, replaced or
 * refused. Each test starts a SyncwardenProcess on fresh files, reads the block back through
 * AppSideStatusView and matches the daemon's log and error lines. Drift written by the app must
 * survive restores and new files, and each such event must be logged once. SmallTmp lets the tests
 * run /tmp out of space at start-up and while the daemon runs.
 */
#include "AppSideStatusView.h"
#include "FreshSyncwardenFiles.h"
#include "SharedStatusBlock.h"
#include "StatusBlockDamage.h"
#include "SyncwardenProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

off_t statusFileSize()
{
    struct stat info{};
    // lstat, so a symlink at the path reports its own size rather than its target's; -1 means no
    // file.
    return ::lstat(kStatusShmFilePath, &info) == 0 ? info.st_size : -1;
}

void writeRawFile(const std::string& bytes)
{
    // Truncates and rewrites the path with exactly these bytes, creating it with mode 0644 if
    // absent.
    const int fd = ::open(kStatusShmFilePath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::string fileContent(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file as raw bytes, for comparing with what was written.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using StatusFile = FreshSyncwardenFiles;

// Starts Syncwarden and waits until start-up has written the block once.
void startAndExpectBlock(SyncwardenProcess& daemon)
{
    ASSERT_NE(daemon.waitUntilStarted(), std::string::npos) << daemon.errors();
    // Once start-up has run the file must be 96 bytes, the size of one block.
    EXPECT_EQ(statusFileSize(), 96);
}

TEST_F(StatusFile, aNewFileIsCreatedAndInitialisedAsTheAppExpectsIt)
{
    // Sets 022 only while the daemon is created and restores the test's own umask right after, so
    // the mode checked below is known: 0644.
    const mode_t umaskBefore = ::umask(022);
    SyncwardenProcess daemon; // takes the umask along
    ::umask(umaskBefore);
    startAndExpectBlock(daemon);

    struct stat info{};
    ASSERT_EQ(::stat(kStatusShmFilePath, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "0666 less the umask";

    unsigned char magic[4];
    const int fd = ::open(kStatusShmFilePath, O_RDONLY);
    // Reads the first four bytes straight from the file, apart from the mapping, and compares them
    // with a fixed byte sequence.
    ASSERT_EQ(::pread(fd, magic, 4, 0), 4);
    ::close(fd);
    EXPECT_EQ(std::memcmp(magic, "\x54\x53\x57\x42", 4), 0);

    // Defaults after a fresh start: 120 BPM, no peers, not armed, no drift.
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

    // A clean SIGTERM must exit with 0; the app's mapping then still reads what was last written.
    daemon.signal(SIGTERM);
    ASSERT_EQ(daemon.waitForExit(), 0);
    EXPECT_EQ(statusFileSize(), 96) << "the file stays";
    EXPECT_EQ(app.tempo(), 133.0) << "the last published values stay";
    EXPECT_EQ(app.syncArmed(), 1);
    EXPECT_EQ(app.driftUs(), -42.0);
}

// A file left at the path before start-up: its size, whether it holds an earlier run's block with
// drift 750 or only zero bytes, and the drift the app must read after start-up.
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

// A valid block is kept with its 750 drift, even in a 200-byte file; 96 zero bytes or an empty
// file are initialised, which sets drift to 0.
INSTANTIATE_TEST_SUITE_P(Files, StatusFileLeftBefore,
                         ::testing::Values(EarlierFile{"earlierRun", 96, true, 750.0},
                                           EarlierFile{"longer", 200, true, 750.0},
                                           EarlierFile{"wrongMagic", 96, false, 0.0},
                                           EarlierFile{"empty", 0, false, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusFile, aFileShorterThanABlockIsInitialisedWhateverItsFirstBytes)
{
    // Ten bytes: the same first four bytes the fresh-file test checks, then filler; being shorter
    // than a block, the file is initialised anyway.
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

// The length the file is truncated to under a running daemon.
class CutShortUnderARunningDaemon : public FreshSyncwardenFiles, public ::testing::WithParamInterface<off_t>
{
};

TEST_P(CutShortUnderARunningDaemon, keepsItRunningAndGetsTheBlockBackWithItsDrift)
{
    SyncwardenProcess daemon;
    startAndExpectBlock(daemon);
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos) << "numbers print with one decimal from here";
    // A temporary view writes drift 250 into the block.
    AppSideStatusView().setDriftUs(250.0);
    // Two status writes of the driver: the later one has seen that drift.
    const auto firstWrite = daemon.waitForOutput(">>> STATUS WRITTEN: ", daemon.output().size());
    ASSERT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: ", firstWrite), std::string::npos);

    ASSERT_EQ(::truncate(kStatusShmFilePath, GetParam()), 0);
    // A BPM command follows the cut; its tempo must reach the restored block.
    sendCommand("BPM 128.00");
    ASSERT_NE(daemon.waitForOutput(">>> Link session tempo updated to 128.0 BPM <<<"), std::string::npos)
        << daemon.output();
    // Whole again, and initialised: the length comes back before the block.
    ASSERT_TRUE(eventually([] { return statusFileSize() == 96 && AppSideStatusView().usable(); }));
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
    // find equals rfind only when the restored line appears once in the output up to three seconds
    // of uptime.
    EXPECT_EQ(out.find(restored), out.rfind(restored));

    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
}

// 0 empties the file; 50 leaves it shorter than the 96-byte block.
INSTANTIATE_TEST_SUITE_P(Sizes, CutShortUnderARunningDaemon, ::testing::Values(0, 50),
                         [](const auto& info) { return "to" + std::to_string(info.param) + "Bytes"; });

TEST_F(StatusFile, aSymlinkAtThePathIsRefusedAndItsTargetLeftAlone)
{
    // Makes an empty file, moves it to /tmp/victim, grows that to 10 bytes and puts a symlink to
    // it at the status path.
    writeRawFile("");
    ::rename(kStatusShmFilePath, "/tmp/victim");
    ASSERT_EQ(::truncate("/tmp/victim", 10), 0);
    ASSERT_EQ(::symlink("/tmp/victim", kStatusShmFilePath), 0);

    SyncwardenProcess daemon;
    // Start-up must end with exit code 1 and these three error lines, and the target must keep its
    // 10 bytes.
    EXPECT_EQ(daemon.waitForExit(), 1);
    EXPECT_EQ(daemon.errors(), "Shared status open failed: errno=40 (Too many levels of symbolic links)\n"
                               "Failed to initialize shared status memory\n"
                               "Failed to start daemon\n");
    struct stat info{};
    ASSERT_EQ(::stat("/tmp/victim", &info), 0);
    EXPECT_EQ(info.st_size, 10);
}

TEST_F(StatusFile, aFileWithAnotherNameIsRefusedAndLeftAlone)
{
    // 200 bytes of 'v', then a second hard link at the status path, so the file has two names.
    const std::string content(200, 'v');
    writeRawFile(content);
    ASSERT_EQ(::rename(kStatusShmFilePath, "/tmp/victim"), 0);
    ASSERT_EQ(::link("/tmp/victim", kStatusShmFilePath), 0);

    SyncwardenProcess daemon;
    EXPECT_EQ(daemon.waitForExit(), 1);
    EXPECT_EQ(daemon.errors(), "Shared status open failed: errno=31 (Too many links)\n"
                               "Failed to initialize shared status memory\n"
                               "Failed to start daemon\n");
    // Compared byte for byte, to show nothing was written through the second name.
    EXPECT_EQ(fileContent("/tmp/victim"), content);
}

TEST_F(StatusFile, aFileOfAnotherOwnerIsRefused)
{
    writeEarlierStatusFile(750.0);
    // Hands a valid earlier file to uid 4321, which the daemon refuses at open with EPERM.
    ASSERT_EQ(::chown(kStatusShmFilePath, 4321, 4321), 0);

    SyncwardenProcess daemon;
    EXPECT_EQ(daemon.waitForExit(), 1);
    EXPECT_EQ(daemon.errors(), "Shared status open failed: errno=1 (Operation not permitted)\n"
                               "Failed to initialize shared status memory\n"
                               "Failed to start daemon\n");
}

// A small /tmp of this test's own, in its private mount namespace, that can
// be filled up; the test's own /tmp is back once it goes. (1 MiB: under
// ThreadSanitizer the kernel refuses the file's first block on a 64 KiB one.)
class SmallTmp
{
public:
    // Mounts a 1 MiB tmpfs over /tmp and records whether that worked, so the destructor only
    // unmounts what was mounted.
    SmallTmp() { mounted = ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m,mode=1777") == 0; }
    ~SmallTmp()
    {
        // MNT_DETACH detaches the mount even while a file on it, such as the daemon's, is still
        // open.
        if (mounted)
            ::umount2("/tmp", MNT_DETACH);
    }

    bool isMounted() const { return mounted; }

    // Takes every block that is left.
    void fill() const
    {
        const int fd = ::open("/tmp/filler", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // Writes 4096-byte blocks until a write returns 0 or fails, as it does once the tmpfs is
        // full.
        while (::write(fd, block.data(), block.size()) > 0)
        {
        }
        ::close(fd);
    }

    // Deleting the filler gives all its blocks back.
    void makeRoom() const { ::unlink("/tmp/filler"); }

private:
    bool mounted = false;
};

TEST_F(StatusFile, aFullTmpAtStartEndsTheStartWithAClearLine)
{
    SmallTmp tmp;
    ASSERT_TRUE(tmp.isMounted());
    tmp.fill();

    // With no room left the daemon's posix_fallocate for the block fails with ENOSPC, and start-up
    // ends with exit code 1.
    SyncwardenProcess daemon;
    EXPECT_EQ(daemon.waitForExit(), 1);
    EXPECT_EQ(daemon.errors(), "Shared status posix_fallocate failed: errno=28 (No space left on device)\n"
                               "Failed to initialize shared status memory\n"
                               "Failed to start daemon\n");
}

TEST_F(StatusFile, aFileCutShortOnAFullTmpWaitsForRoomWhileTheDaemonGoesOn)
{
    SmallTmp tmp;
    ASSERT_TRUE(tmp.isMounted());
    SyncwardenProcess daemon;
    startAndExpectBlock(daemon);

    // The cut gives the file's block back, and the filler takes it.
    tmp.fill();
    // The cut must succeed even on a full /tmp, since it frees space rather than taking any.
    ASSERT_EQ(::truncate(kStatusShmFilePath, 0), 0);
    tmp.fill();
    sendCommand("BPM 128.00");
    // No decimal here: this test does not wait for the first uptime line, from which numbers print
    // with one decimal.
    EXPECT_NE(daemon.waitForOutput(">>> Link session tempo updated to 128 BPM <<<"), std::string::npos) << daemon.output();
    // The daemon logs that it skips status and drift yet keeps serving commands, as the 129 BPM
    // after it shows.
    EXPECT_NE(daemon.waitForOutput(">>> Status file cut short and cannot be restored: status and drift skipped <<<"),
              std::string::npos);
    sendCommand("BPM 129.00");
    EXPECT_NE(daemon.waitForOutput("tempo updated to 129"), std::string::npos);

    // Once the filler is gone the next command restores the block and the app reads 130 from it.
    tmp.makeRoom();
    sendCommand("BPM 130.00");
    EXPECT_NE(daemon.waitForOutput(">>> Status file was cut short: block restored"), std::string::npos) << daemon.output();
    EXPECT_TRUE(eventually([] {
        AppSideStatusView app;
        return app.usable() && app.tempo() == 130.0;
    }));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
}

// Starts Syncwarden with a drift of 250 µs that it has seen in the block.
void startWithDriftSeen(SyncwardenProcess& daemon)
{
    startAndExpectBlock(daemon);
    ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos) << "numbers print with one decimal from here";
    AppSideStatusView().setDriftUs(250.0);
    // Two status writes of the driver: the later one has seen that drift.
    const auto firstWrite = daemon.waitForOutput(">>> STATUS WRITTEN: ", daemon.output().size());
    ASSERT_NE(daemon.waitForOutput(">>> STATUS WRITTEN: ", firstWrite), std::string::npos);
}

// Parameters come from kStatusPathChanges; each change() alters what is at the status path while
// the daemon runs.
class StatusPathChanged : public FreshSyncwardenFiles, public ::testing::WithParamInterface<StatusPathChange>
{
};

TEST_P(StatusPathChanged, getsANewFileWithTheDriftKeptThatTheDaemonServes)
{
    SyncwardenProcess daemon;
    startWithDriftSeen(daemon);

    // The daemon must notice before any command and make a new file, carrying over the 250 drift
    // it last saw.
    GetParam().change();
    const std::string line = ">>> Status file removed or replaced: new file made, drift 250.0 us kept <<<";
    EXPECT_NE(daemon.waitForOutput(line), std::string::npos) << daemon.output();
    sendCommand("BPM 128.00");
    EXPECT_TRUE(eventually([] {
        AppSideStatusView app;
        return app.usable() && app.tempo() == 128.0 && app.driftUs() == 250.0;
    }));
    {
        AppSideStatusView app;
        ASSERT_TRUE(app.mapped());
        // Drift written into the new file by a view scoped to this block.
        app.setDriftUs(-75.0);
    }
    ASSERT_NE(daemon.waitForOutput("Uptime: 4s"), std::string::npos);
    // Uptime 4s leaves time for repeats; find equals rfind shows there are none.
    EXPECT_EQ(daemon.output().find(line), daemon.output().rfind(line)) << "one line for the event";

    // The drift the app now sets there is the one the daemon goes by.
    ::unlink(kStatusShmFilePath);
    // The new file keeps -75, so the daemon took its drift from the file it had made, not from the
    // first one.
    EXPECT_NE(daemon.waitForOutput(">>> Status file removed or replaced: new file made, drift -75.0 us kept <<<"),
              std::string::npos);
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, StatusPathChanged, ::testing::ValuesIn(kStatusPathChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A file the daemon must refuse at its path: a name, how it is put there, and the strerror text
// expected in the log.
struct RefusedFile
{
    const char* name;
    void (*put)(); // at the path, once the daemon's own file is gone from it
    const char* reason;
};

void PrintTo(const RefusedFile& refused, std::ostream* out)
{
    *out << refused.name;
}

// A 10-byte file at /tmp/victim, whose size later shows whether anything was written through the
// path.
void makeVictim()
{
    const int fd = ::open("/tmp/victim", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::ftruncate(fd, 10);
    ::close(fd);
}

class StatusPathTakenOver : public FreshSyncwardenFiles, public ::testing::WithParamInterface<RefusedFile>
{
};

TEST_P(StatusPathTakenOver, byAFileItRefusesKeepsTheOldFileServedUntilThePathIsFree)
{
    SyncwardenProcess daemon;
    startWithDriftSeen(daemon);
    // Mapped before the swap, this view keeps the old file's block, which the daemon must keep
    // updating.
    AppSideStatusView old;

    ASSERT_EQ(::unlink(kStatusShmFilePath), 0);
    GetParam().put();
    const std::string line = std::string(">>> Status file replaced by one that cannot be used (open: ") + GetParam().reason
                             + "): the old one stays in use <<<";
    EXPECT_NE(daemon.waitForOutput(line), std::string::npos) << daemon.output();
    sendCommand("BPM 128.00");
    // The tempo must arrive through the old file even though its name is gone.
    EXPECT_TRUE(eventually([&] { return old.tempo() == 128.0; }));
    const auto later = daemon.waitForOutput("Uptime: 4s");
    ASSERT_NE(later, std::string::npos);
    EXPECT_EQ(daemon.output().find(line), daemon.output().rfind(line)) << "one line, not one a second";
    struct stat victim{};
    // The other-owner case renames /tmp/victim onto the path, so it may be gone; its size is
    // checked only when it still exists.
    if (::stat("/tmp/victim", &victim) == 0)
        EXPECT_EQ(victim.st_size, 10) << "nothing written through it";

    // Unlinking the refused file frees the path; the daemon then makes a new file keeping drift
    // 250, looked for after `later`.
    ASSERT_EQ(::unlink(kStatusShmFilePath), 0);
    EXPECT_NE(daemon.waitForOutput(">>> Status file removed or replaced: new file made, drift 250.0 us kept <<<", later),
              std::string::npos);
    EXPECT_TRUE(eventually([] { return AppSideStatusView().usable(); }));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StatusPathTakenOver,
    ::testing::Values(RefusedFile{"symlink", [] { makeVictim(); ::symlink("/tmp/victim", kStatusShmFilePath); },
                                  "Too many levels of symbolic links"},
                      RefusedFile{"hardLink", [] { makeVictim(); ::link("/tmp/victim", kStatusShmFilePath); }, "Too many links"},
                      RefusedFile{"anotherOwnersFile",
                                  [] {
                                      // rename keeps the file's owner, so the path now holds a
                                      // file of uid 4321.
                                      makeVictim();
                                      ::chown("/tmp/victim", 4321, 4321);
                                      ::rename("/tmp/victim", kStatusShmFilePath);
                                  },
                                  "Operation not permitted"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
