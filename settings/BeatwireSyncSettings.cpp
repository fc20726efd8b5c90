/*
 * Connects the public settings calls to the shared reader and to the whole-file writer. Each read
 * looks up the data folder again, builds the setting paths from it and applies the reader's rules.
 * Each write first forces its value into a known mode, then stores it as one digit and a line
 * feed. The C functions wrap these, turning a write's result into 0 or -1 and the smoothing flag
 * into 1 or 0.
 */
#include "BeatwireSyncSettings.h"

#include "DataFolder.h"
#include "SettingsReader.h"

#include <string>

namespace
{

std::string settingsDir()
{
    return dataDir();
}

// Empty when there is no data folder, because settingPathIn gives an empty path for an empty
// folder.
std::string pathForKey(const char* key)
{
    return BeatwireSyncSettings::settingPathIn(settingsDir(), key);
}

bool writeDigit(const char* key, int digit)
{
    const std::string path = pathForKey(key);
    // With no data folder the write fails at once. Otherwise the value becomes its digit and a
    // line feed: mode 2 is stored as the bytes "2\n".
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
    return readSyncStartAnchorModeAt(settingPathsIn(settingsDir()));
}

bool writeSyncStartAnchorMode(int mode)
{
    // Any mode but NextBar is stored as DawBarStart, so a mode of 7 writes "0".
    return writeDigit(kStartAnchorKey, mode == NextBar ? NextBar : DawBarStart);
}

int readLinkSessionStartMode()
{
    return readLinkSessionStartModeAt(settingPathsIn(settingsDir()));
}

bool writeLinkSessionStartMode(int mode)
{
    // Modes outside 0..2, such as -1 or 3, are stored as ExternalPeers ("0"), and the call still
    // reports success if that write works.
    return writeDigit(kLinkSessionModeKey, (mode >= ExternalPeers && mode <= StartInstantly) ? mode : ExternalPeers);
}

bool readAuBpmSmoothingEnabled()
{
    return readAuBpmSmoothingEnabledAt(settingPathsIn(settingsDir()));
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
