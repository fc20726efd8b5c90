/*
 * Checks the setting writers. Each stores one digit and a line feed, stores out-of-range values as
 * 0, and reports success as 0 or failure as -1 through the flat functions. Further tests check
 * that the first write creates missing folders with the modes a 022 umask gives and that later
 * writes replace the file without leaving other entries. They also check that a write fails
 * without changing anything when a path is blocked or the disk is full, and that a concurrent
 * reader never sees an empty file.
 */
#include "BeatwireSyncSettings.h"
#include "FreshHome.h"
#include "IsolatedNamespace.h"
#include "SettingsFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>

namespace
{

using settings_files::contentOf;
using settings_files::exists;
using settings_files::pathOf;

struct WriteCase
{
    const char* what;
    std::function<int()> write; // 0 on success, as the flat interface answers
    const char* key;
    const char* written;
};

// Maps the bool interface onto the flat one's convention, so one table checks both.
int asFlat(bool written)
{
    return written ? 0 : -1;
}

class SettingsWrite : public beatwire::testing::FreshHome
{
};

TEST_F(SettingsWrite, eachWriteStoresOneDigitAndALineFeed)
{
    namespace S = BeatwireSyncSettings;
    // Anchor accepts only 1, so 2 and -1 store "0\n"; mode accepts 0 to 2, so 5 and -1 store
    // "0\n"; the flat smoothing writer stores "1\n" for any nonzero int, as 7 shows.
    const WriteCase cases[] = {
        {"anchor 1", [] { return asFlat(S::writeSyncStartAnchorMode(1)); }, "sync_start_anchor", "1\n"},
        {"anchor 0", [] { return asFlat(S::writeSyncStartAnchorMode(0)); }, "sync_start_anchor", "0\n"},
        {"anchor 2", [] { return asFlat(S::writeSyncStartAnchorMode(2)); }, "sync_start_anchor", "0\n"},
        {"anchor -1 flat", [] { return BeatwireWriteSyncStartAnchorMode(-1); }, "sync_start_anchor", "0\n"},
        {"mode 1", [] { return asFlat(S::writeLinkSessionStartMode(1)); }, "sync_link_session_mode", "1\n"},
        {"mode 2 flat", [] { return BeatwireWriteLinkSessionStartMode(2); }, "sync_link_session_mode", "2\n"},
        {"mode 5", [] { return asFlat(S::writeLinkSessionStartMode(5)); }, "sync_link_session_mode", "0\n"},
        {"mode -1 flat", [] { return BeatwireWriteLinkSessionStartMode(-1); }, "sync_link_session_mode", "0\n"},
        {"smoothing off", [] { return asFlat(S::writeAuBpmSmoothingEnabled(false)); }, "sync_au_bpm_smoothing", "0\n"},
        {"smoothing on", [] { return asFlat(S::writeAuBpmSmoothingEnabled(true)); }, "sync_au_bpm_smoothing", "1\n"},
        {"smoothing 7 flat", [] { return BeatwireWriteAuBpmSmoothingEnabled(7); }, "sync_au_bpm_smoothing", "1\n"},
        {"smoothing 0 flat", [] { return BeatwireWriteAuBpmSmoothingEnabled(0); }, "sync_au_bpm_smoothing", "0\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.write(), 0) << c.what;
        EXPECT_EQ(contentOf(pathOf(c.key)), c.written) << c.what;
    }
}

TEST_F(SettingsWrite, theFirstWriteCreatesTheMissingFoldersAndLaterOnesReplaceTheFile)
{
    struct UmaskFor
    {
        // Restoring the previous mask on scope exit keeps the 0755 and 0644 expectations
        // independent of the caller's umask.
        explicit UmaskFor(mode_t mask) : previous(::umask(mask)) {}
        ~UmaskFor() { ::umask(previous); }
        mode_t previous;
    } umaskForThisCase(022);
    const std::string home = beatwire::testing::kIsolatedHome;
    // These levels are made 0700 by hand, so created folders (0755 under mask 022) can be told
    // apart from existing ones, which the write must leave unchanged.
    ASSERT_EQ(::mkdir((home + "/Library").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home + "/Library/Application Support").c_str(), 0700), 0);

    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(2));
    for (const char* folder : {"/Library/Application Support/Northvale", "/Library/Application Support/Northvale/Beatwire"})
    {
        struct stat info{};
        ASSERT_EQ(::stat((home + folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0755u) << folder;
    }
    struct stat existing{};
    ASSERT_EQ(::stat((home + "/Library").c_str(), &existing), 0);
    EXPECT_EQ(existing.st_mode & 0777, 0700u) << "existing folders are passed, not changed";

    struct stat file{};
    ASSERT_EQ(::stat(pathOf("sync_link_session_mode").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0644u) << "created as a stream would create it";

    ASSERT_TRUE(BeatwireSyncSettings::writeLinkSessionStartMode(1));
    EXPECT_EQ(contentOf(pathOf("sync_link_session_mode")), "1\n");
    // A single entry after the second write shows the replacement leaves no temporary file beside
    // the setting.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir()), {}), 1)
        << "nothing but the setting is left in the folder";
}

TEST_F(SettingsWrite, failsWithoutTouchingAnythingWhenTheFileCannotBeMade)
{
    const std::string home = beatwire::testing::kIsolatedHome;
    std::filesystem::create_directories(home + "/Library/Application Support");

    // A folder on the way that is an ordinary file.
    const std::string blocker = home + "/Library/Application Support/Northvale";
    settings_files::put("unused", ""); // creates the folders
    // The folder is then replaced by a plain file of the same name, so the writer cannot create
    // the setting's folder.
    std::filesystem::remove_all(blocker);
    std::ofstream(blocker) << "not a folder";
    EXPECT_FALSE(BeatwireSyncSettings::writeSyncStartAnchorMode(1));
    EXPECT_EQ(BeatwireWriteSyncStartAnchorMode(1), -1);
    EXPECT_EQ(contentOf(blocker), "not a folder");
    std::filesystem::remove(blocker);

    // The setting's own name taken by a folder.
    std::filesystem::create_directories(pathOf("sync_au_bpm_smoothing"));
    EXPECT_FALSE(BeatwireSyncSettings::writeAuBpmSmoothingEnabled(false));
    EXPECT_TRUE(std::filesystem::is_directory(pathOf("sync_au_bpm_smoothing")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir()), {}), 1) << "no temporary file is left";
}

TEST_F(SettingsWrite, aFullDiskFailsTheWriteAndKeepsTheOldValue)
{
    settings_files::put("sync_start_anchor", "1\n");
    // Mount a tiny file system over the data folder, fill it, then write.
    ASSERT_EQ(::mount("tmpfs", dataDir().c_str(), "tmpfs", 0, "size=4k"), 0);
    struct Unmount
    {
        // A detached unmount in a destructor runs however the test body ends once the mount
        // exists.
        ~Unmount() { ::umount2(dataDir().c_str(), MNT_DETACH); }
    } unmountAfterwards;
    // The tmpfs hides the file put above, so the old value is put again inside the small file
    // system.
    settings_files::put("sync_start_anchor", "1\n");
    // 64 KiB cannot fit in 4 KiB, so this stream fills the file system; its own failure is
    // ignored.
    std::ofstream(pathOf("filler"), std::ios::binary) << std::string(64 * 1024, 'x');

    // The failed write must leave both the reader's value and the file's bytes as they were.
    EXPECT_FALSE(BeatwireSyncSettings::writeSyncStartAnchorMode(0));
    EXPECT_EQ(BeatwireSyncSettings::readSyncStartAnchorMode(), 1);
    EXPECT_EQ(contentOf(pathOf("sync_start_anchor")), "1\n");
}

TEST_F(SettingsWrite, aReaderInAnotherThreadNeverMeetsAnEmptyFile)
{
    // Smoothing defaults to on for an empty file, so written "0" must never read as on.
    ASSERT_TRUE(BeatwireSyncSettings::writeAuBpmSmoothingEnabled(false));
    // Atomic, so the reading loop sees the writer's final store and ends.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i)
            BeatwireSyncSettings::writeAuBpmSmoothingEnabled(false);
        writing = false;
    });
    int readsThatSawTheDefault = 0;
    // Every write stores "0", so any read that comes back on saw a missing or empty file between
    // writes.
    while (writing)
        readsThatSawTheDefault += BeatwireSyncSettings::readAuBpmSmoothingEnabled() ? 1 : 0;
    writer.join();
    EXPECT_EQ(readsThatSawTheDefault, 0);
}

} // namespace
