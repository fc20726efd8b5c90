#include "BeatwireSyncSettings.h"

#include "DataFolder.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr const char* kStartAnchorKey = "sync_start_anchor";
constexpr const char* kLinkSessionModeKey = "sync_link_session_mode";
constexpr const char* kAuBpmSmoothingKey = "sync_au_bpm_smoothing";
constexpr const char* kLegacyInstantStartKey = "sync_instant_start_fixed_four";
constexpr const char* kLegacyQuantumFixedKey = "sync_quantum_fixed_four";

std::string settingsDir()
{
    return dataDir();
}

std::string pathForKey(const char* key)
{
    const std::string folder = settingsDir();
    return folder.empty() ? std::string{} : folder + "/" + key;
}

// Whatever cannot be read (no file, a folder, an I/O error) reads as empty:
// a setting read must never fail, least of all on the audio thread.
std::string readEntireFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char chunk[256];
    for (;;)
    {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0)
            text.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
        {
            if (got < 0)
                text.clear();
            break;
        }
    }
    ::close(fd);
    return text;
}

// The character that decides a setting: the first one that is not white
// space, or '\0' when there is none.
char decidingCharacter(const std::string& text)
{
    const auto at = text.find_first_not_of(" \t\n\v\f\r");
    return at == std::string::npos ? '\0' : text[at];
}

bool readBoolFile(const char* key, bool fallback)
{
    const std::string path = pathForKey(key);
    if (path.empty())
        return fallback;
    switch (decidingCharacter(readEntireFile(path)))
    {
        case '\0': return fallback;
        case '1': case 'y': case 'Y': case 't': case 'T': return true;
        default: return false;
    }
}

int parseModeDigit(const std::string& text, int fallback)
{
    const char c = decidingCharacter(text);
    return (c >= '0' && c <= '2') ? c - '0' : fallback;
}

int migrateLegacyLinkSessionMode()
{
    if (readBoolFile(kLegacyInstantStartKey, false))
        return 2;
    if (readBoolFile(kLegacyQuantumFixedKey, false))
        return 1;
    return 0;
}

bool writeDigit(const char* key, int digit)
{
    const std::string path = pathForKey(key);
    return !path.empty() && writeEntireFile(path, std::string(1, static_cast<char>('0' + digit)) + "\n");
}

int flatResult(bool written)
{
    return written ? 0 : -1;
}

} // namespace

namespace BeatwireSyncSettings
{

int readSyncStartAnchorMode()
{
    const std::string path = pathForKey(kStartAnchorKey);
    return !path.empty() && decidingCharacter(readEntireFile(path)) == '1' ? 1 : 0;
}

bool writeSyncStartAnchorMode(int mode)
{
    return writeDigit(kStartAnchorKey, mode == 1 ? 1 : 0);
}

int readLinkSessionStartMode()
{
    const std::string path = pathForKey(kLinkSessionModeKey);
    if (path.empty())
        return 0;
    const std::string text = readEntireFile(path);
    if (text.empty())
        return migrateLegacyLinkSessionMode();
    return parseModeDigit(text, 0);
}

bool writeLinkSessionStartMode(int mode)
{
    return writeDigit(kLinkSessionModeKey, (mode >= 0 && mode <= 2) ? mode : 0);
}

bool readAuBpmSmoothingEnabled()
{
    return readBoolFile(kAuBpmSmoothingKey, true);
}

bool writeAuBpmSmoothingEnabled(bool enabled)
{
    return writeDigit(kAuBpmSmoothingKey, enabled ? 1 : 0);
}

} // namespace BeatwireSyncSettings

extern "C"
{

int BeatwireReadSyncStartAnchorMode(void)
{
    return BeatwireSyncSettings::readSyncStartAnchorMode();
}

int BeatwireWriteSyncStartAnchorMode(int mode)
{
    return flatResult(BeatwireSyncSettings::writeSyncStartAnchorMode(mode));
}

int BeatwireReadLinkSessionStartMode(void)
{
    return BeatwireSyncSettings::readLinkSessionStartMode();
}

int BeatwireWriteLinkSessionStartMode(int mode)
{
    return flatResult(BeatwireSyncSettings::writeLinkSessionStartMode(mode));
}

int BeatwireReadAuBpmSmoothingEnabled(void)
{
    return BeatwireSyncSettings::readAuBpmSmoothingEnabled() ? 1 : 0;
}

int BeatwireWriteAuBpmSmoothingEnabled(int enabled)
{
    return flatResult(BeatwireSyncSettings::writeAuBpmSmoothingEnabled(enabled != 0));
}

} // extern "C"
