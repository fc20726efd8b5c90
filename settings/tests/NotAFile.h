#pragma once

#include "FreshHome.h"
#include "SettingsFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// What another program can leave at a setting's path that is no file: every
// reader must take it as a missing file, at once.
namespace settings_files
{

enum class NotAFile
{
    Fifo,
    Folder,
    Socket,
};

inline const char* nameOf(NotAFile kind)
{
    switch (kind)
    {
        case NotAFile::Fifo: return "a FIFO";
        case NotAFile::Folder: return "a folder";
        case NotAFile::Socket: return "a socket";
    }
    return "";
}

inline void placeNotAFile(const std::string& key, NotAFile kind)
{
    std::filesystem::create_directories(dataDir());
    const std::string path = pathOf(key);
    std::filesystem::remove_all(path);
    switch (kind)
    {
        case NotAFile::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; break;
        case NotAFile::Folder: ASSERT_TRUE(std::filesystem::create_directory(path)) << path; break;
        case NotAFile::Socket:
        {
            // A bound local socket leaves its file behind when closed.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.size(), sizeof address.sun_path) << path;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
            ::close(fd);
            break;
        }
    }
}

// The three settings as a reader reads them.
struct ThreeSettings
{
    int startAnchor;
    int linkSessionMode;
    bool auBpmSmoothing;
};

// Runs `read` on a thread of its own and returns its result. A read still
// waiting after a few seconds (for a writer to open the FIFO at `key`) fails
// the test and is let go by a writer coming and going, so the test ends.
template <typename Read>
auto readWithoutWaiting(const std::string& key, Read read)
{
    auto result = std::async(std::launch::async, read);
    if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the read waits on " << key;
        while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        {
            const int writer = ::open(pathOf(key).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    }
    return result.get();
}

// Puts a FIFO, a folder and a socket in turn at each setting's path, with
// other files around it, and checks that `read` then reads what it reads
// with that one missing.
template <typename Read>
void expectEverySettingThatIsNoFileReadAsMissing(Read read)
{
    struct Case
    {
        const char* key;
        std::map<std::string, std::string> otherFiles;
        ThreeSettings expected;
    };
    const Case cases[] = {
        {"sync_start_anchor", {{"sync_link_session_mode", "1"}, {"sync_au_bpm_smoothing", "0"}}, {0, 1, false}},
        {"sync_au_bpm_smoothing", {{"sync_start_anchor", "1"}, {"sync_link_session_mode", "2"}}, {1, 2, true}},
        // A missing start mode is derived from the legacy flags.
        {"sync_link_session_mode", {{"sync_instant_start_fixed_four", "1"}}, {0, 2, true}},
        {"sync_instant_start_fixed_four", {{"sync_quantum_fixed_four", "1"}}, {0, 1, true}},
        {"sync_quantum_fixed_four", {{"sync_instant_start_fixed_four", "0"}}, {0, 0, true}},
    };
    for (const auto& c : cases)
        for (const NotAFile kind : {NotAFile::Fifo, NotAFile::Folder, NotAFile::Socket})
        {
            beatwire::testing::resetHome();
            for (const auto& [key, content] : c.otherFiles)
                put(key, content);
            placeNotAFile(c.key, kind);
            const ThreeSettings got = readWithoutWaiting(c.key, read);
            EXPECT_EQ(got.startAnchor, c.expected.startAnchor) << c.key << " is " << nameOf(kind);
            EXPECT_EQ(got.linkSessionMode, c.expected.linkSessionMode) << c.key << " is " << nameOf(kind);
            EXPECT_EQ(got.auBpmSmoothing, c.expected.auBpmSmoothing) << c.key << " is " << nameOf(kind);
        }
}

} // namespace settings_files
