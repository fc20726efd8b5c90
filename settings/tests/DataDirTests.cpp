/*
 * Checks how the data folder is found. The user database home comes before HOME, and homes such as
 * "", "/tmp/home/" and "/" are joined as given. Lookups on four threads at once must all agree.
 * HOME is used when the user id has no database entry. With neither a database home nor HOME,
 * reads give their defaults and writes fail. Cases that change the user id run in a forked child,
 * because setuid cannot be undone.
 */
#include "BeatwireSyncSettings.h"
#include "FreshHome.h"
#include "IsolatedNamespace.h"
#include "SettingsFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <pwd.h>

namespace
{

constexpr const char* kBelowHome = "/Library/Application Support/Northvale/Beatwire";
// Must have no user database entry; the fallback test asserts this before relying on it.
constexpr uid_t kUidWithoutEntry = 54321;

class DataDir : public beatwire::testing::FreshHome
{
};

// The folder and every path below it, each with its time of last change;
// empty when there is no such folder.
std::string treeOf(const std::filesystem::path& folder)
{
    // A path that vanishes between listing and lookup gives no line instead of an exception.
    const auto line = [](const std::filesystem::path& path) {
        std::error_code gone;
        const auto changed = std::filesystem::last_write_time(path, gone);
        return gone ? std::string() : path.string() + " " + std::to_string(changed.time_since_epoch().count()) + "\n";
    };
    std::string tree = line(folder);
    std::error_code noFolder;
    // With no folder the error code ends the loop at once, so the result is empty.
    for (std::filesystem::recursive_directory_iterator it(folder, noFolder), end; it != end; ++it)
        tree += line(it->path());
    return tree;
}

TEST_F(DataDir, isTheUserDatabaseHomeFollowedByTheBeatwireFolder)
{
    ::setenv("HOME", "/somewhere/else", 1);
    // The database home wins even though HOME points elsewhere.
    EXPECT_EQ(dataDir(), std::string("/tmp/home") + kBelowHome) << "HOME is not consulted while the entry has a home";

    const std::pair<std::string, std::string> homes[] = {
        {"", kBelowHome},
        {"/tmp/home/", std::string("/tmp/home/") + kBelowHome},
        {"/", std::string("/") + kBelowHome},
    };
    // Homes are joined as they are: a trailing slash gives a doubled "//" before "Library".
    for (const auto& [home, expected] : homes)
    {
        beatwire::testing::setUserDatabaseHome(home);
        EXPECT_EQ(dataDir(), expected) << "home \"" << home << "\"";
    }
}

TEST_F(DataDir, lookupsOnSeveralThreadsAtOnceEachGetTheWholeFolder)
{
    const std::string expected = dataDir();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads each run 5000 lookups; any result that differs from the single-threaded
            // one counts as wrong.
            for (int i = 0; i < 5000; ++i)
                wrong += dataDir() == expected ? 0 : 1;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(DataDir, fallsBackToHomeWhenTheUserHasNoEntry)
{
    // If this id had an entry, the child would find its home, and the HOME fallback would go
    // untested.
    ASSERT_EQ(::getpwuid(kUidWithoutEntry), nullptr);
    const int code = settings_files::exitCodeInChild([] {
        ::setenv("HOME", "/tmp/elsewhere", 1);
        // Exit code 10 separates a failed setuid from a wrong folder (1).
        if (::setuid(kUidWithoutEntry) != 0)
            return 10;
        return dataDir() == std::string("/tmp/elsewhere") + kBelowHome ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(DataDir, withNoEntryAndNoHomeReadsGiveDefaultsAndWritesFailCreatingNothing)
{
    // A leftover of an earlier run may hold the root's folder; it must stay as it is.
    const std::string rootFolderBefore = treeOf("/Library");
    // Legacy flags that would change the mode if they were consulted.
    settings_files::put("sync_instant_start_fixed_four", "1");
    // Checks that an unset HOME and an empty HOME both count as no home.
    for (const char* home : {static_cast<const char*>(nullptr), ""})
    {
        const int code = settings_files::exitCodeInChild([home] {
            if (home)
                ::setenv("HOME", home, 1);
            else
                ::unsetenv("HOME");
            if (::setuid(kUidWithoutEntry) != 0)
                return 10;
            if (!dataDir().empty())
                return 1;
            // 0, 0 and true are the defaults. A link session mode of 2 here would mean the legacy
            // flag was consulted.
            if (BeatwireSyncSettings::readSyncStartAnchorMode() != 0 || BeatwireSyncSettings::readLinkSessionStartMode() != 0
                || !BeatwireSyncSettings::readAuBpmSmoothingEnabled())
                return 2;
            // Both interfaces are checked: the namespace write must return false, and the C writes
            // must return -1.
            if (BeatwireSyncSettings::writeSyncStartAnchorMode(1) || BeatwireWriteLinkSessionStartMode(1) != -1
                || BeatwireWriteAuBpmSmoothingEnabled(0) != -1)
                return 3;
            return 0;
        });
        EXPECT_EQ(code, 0) << (home ? "HOME empty" : "HOME unset");
    }
    // Comparing /Library before and after shows that the failed writes created no folders from the
    // root.
    EXPECT_EQ(treeOf("/Library"), rootFolderBefore) << "nothing is created at the root";
}

} // namespace
