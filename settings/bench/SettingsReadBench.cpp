// Time per settings read for every kind of thing at a setting's path and for
// files of every size, through the reader the plug-in's audio thread and
// Syncwarden's listener use. Files go to a temporary folder of its own,
// which is removed at the end; nothing touches the user's settings.

#include "SettingsReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;
// How many reads are timed for each kind; their median and maximum are printed.
constexpr int kReads = 2000;

// `bytes` of `blank`, then the value 2.
void writeBlanksThenValue(const std::string& path, std::size_t bytes, char blank)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A 1 MiB chunk is written repeatedly, with the last write cut to what remains: 256 MiB takes
    // 256 full chunks.
    const std::string chunk(1 << 20, blank);
    for (std::size_t done = 0; done < bytes; done += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - done)));
    // For every size but zero, the value lies beyond kSettingBytesRead bytes. Only the plain "2\n"
    // case reads as mode 2; 1 MB of spaces reads as 0.
    out << "2\n";
}

void placeSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path too long for sun_path instead of writing past it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
}

// A label for the output and the function that puts that kind of thing at the path.
struct Kind
{
    const char* name;
    void (*place)(const std::string& path);
};

} // namespace

int main()
{
    // mkdtemp replaces the XXXXXX in place, so the buffer then holds the folder's name.
    char folderTemplate[] = "/tmp/beatwire-settings-bench.XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    const auto paths = BeatwireSyncSettings::settingPathsIn(folder);
    // Only the link session mode is timed. When its file holds nothing, this reader also opens
    // both legacy flags, so the missing case reads three paths.
    const std::string& path = paths.linkSessionMode;

    const Kind kinds[] = {
        {"missing", [](const std::string&) {}},
        {"\"2\\n\"", [](const std::string& p) { writeBlanksThenValue(p, 0, ' '); }},
        {"1 MB of spaces, then 2", [](const std::string& p) { writeBlanksThenValue(p, 1u << 20, ' '); }},
        {"256 MB of line feeds, then 2", [](const std::string& p) { writeBlanksThenValue(p, 256u << 20, '\n'); }},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }},
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }},
        {"a socket", placeSocket},
    };
    std::printf("%-30s %6s %12s %12s\n", "sync_link_session_mode", "reads", "median (us)", "max (us)");
    for (const auto& kind : kinds)
    {
        // Clears whatever the previous kind left, a folder included, before the next is placed.
        std::filesystem::remove_all(path);
        kind.place(path);
        // This first read is not timed; mode keeps the last result, which is printed beside the
        // times.
        int mode = BeatwireSyncSettings::readLinkSessionStartModeAt(paths);
        std::vector<double> micros;
        micros.reserve(kReads);
        for (int i = 0; i < kReads; ++i)
        {
            const auto start = Clock::now();
            mode = BeatwireSyncSettings::readLinkSessionStartModeAt(paths);
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        // Once sorted, index 1000 of the 2000 times is the median and back() is the slowest read.
        std::sort(micros.begin(), micros.end());
        std::printf("%-30s %6d %12.2f %12.2f   (reads %d)\n", kind.name, kReads, micros[micros.size() / 2],
                    micros.back(), mode);
    }
    // Removes the temporary folder and everything the kinds placed in it.
    std::filesystem::remove_all(folder);
    return 0;
}
