#include "SettingsReader.h"

#include "BeatwireSyncSettings.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BeatwireSyncSettings
{
namespace
{

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What decides a setting: whether its file holds anything at all, and the
// first character that is not white space, if there is one (a NUL counts as
// a character) among the first bytes. A file that is missing or cannot be
// read holds nothing, and so does anything at the path that is no regular
// file.
struct SettingText
{
    bool holdsNothing = true;
    bool decided = false;
    char decider = '\0';
};

bool isRegularFile(int fd)
{
    struct stat info{};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

SettingText readSettingText(const std::string& path)
{
    SettingText text;
    if (path.empty())
        return text;
    // Without O_NONBLOCK opening a FIFO waits for a writer, on the plug-in's
    // audio thread too; a regular file reads the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return text;
    if (!isRegularFile(fd))
    {
        ::close(fd);
        return text;
    }
    // Only the first bytes: whatever lies beyond them is no value, and a huge
    // file must not hold up the reader.
    char head[kSettingBytesRead];
    ssize_t filled = 0;
    while (filled < kSettingBytesRead)
    {
        const ssize_t got = ::read(fd, head + filled, sizeof head - static_cast<std::size_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            ::close(fd);
            return {};
        }
        if (got == 0)
            break;
        filled += got;
    }
    text.holdsNothing = filled == 0;
    ssize_t at = 0;
    while (at < filled && isWhiteSpace(head[at]))
        ++at;
    if (at < filled)
    {
        text.decided = true;
        text.decider = head[at];
    }
    ::close(fd);
    return text;
}

bool isTrueLetter(char c)
{
    return c == '1' || c == 'y' || c == 'Y' || c == 't' || c == 'T';
}

bool readFlag(const std::string& path, bool fallback)
{
    const SettingText text = readSettingText(path);
    return text.decided ? isTrueLetter(text.decider) : fallback;
}

int migrateLegacyLinkSessionMode(const SettingPaths& paths)
{
    if (readFlag(paths.legacyInstantStart, false))
        return StartInstantly;
    if (readFlag(paths.legacyQuantumFixed, false))
        return StartAfterFourBeats;
    return ExternalPeers;
}

} // namespace

std::string settingPathIn(const std::string& folder, const char* key)
{
    return folder.empty() ? std::string{} : folder + "/" + key;
}

SettingPaths settingPathsIn(const std::string& folder)
{
    return {settingPathIn(folder, kStartAnchorKey), settingPathIn(folder, kLinkSessionModeKey),
            settingPathIn(folder, kAuBpmSmoothingKey), settingPathIn(folder, kLegacyInstantStartKey),
            settingPathIn(folder, kLegacyQuantumFixedKey)};
}

int readSyncStartAnchorModeAt(const SettingPaths& paths)
{
    const SettingText text = readSettingText(paths.startAnchor);
    return text.decided && text.decider == '0' + NextBar ? NextBar : DawBarStart;
}

int readLinkSessionStartModeAt(const SettingPaths& paths)
{
    // Without a data folder there are no legacy flags to consult either.
    if (paths.linkSessionMode.empty())
        return ExternalPeers;
    const SettingText text = readSettingText(paths.linkSessionMode);
    if (text.holdsNothing)
        return migrateLegacyLinkSessionMode(paths);
    const bool isMode = text.decided && text.decider >= '0' + ExternalPeers && text.decider <= '0' + StartInstantly;
    return isMode ? text.decider - '0' : ExternalPeers;
}

bool readAuBpmSmoothingEnabledAt(const SettingPaths& paths)
{
    return readFlag(paths.auBpmSmoothing, true);
}

} // namespace BeatwireSyncSettings
