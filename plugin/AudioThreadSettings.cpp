/*
 * Reads the settings the audio thread needs through BeatwireSyncSettings, at paths under dataDir()
 * computed once and kept for the rest of the process. prepare only forces that first computation.
 */
#include "AudioThreadSettings.h"

#include "DataFolder.h"
#include "SettingsReader.h"

namespace
{

const BeatwireSyncSettings::SettingPaths& settingPaths()
{
    // A function-local static is built on first use only, and C++ makes that first use safe across
    // threads.
    static const BeatwireSyncSettings::SettingPaths paths = BeatwireSyncSettings::settingPathsIn(dataDir());
    return paths;
}

} // namespace

namespace AudioThreadSettings
{

void prepare()
{
    // Called for its side effect alone, so the first audio block does not build the paths.
    settingPaths();
}

int readSyncStartAnchorMode()
{
    return BeatwireSyncSettings::readSyncStartAnchorModeAt(settingPaths());
}

int readLinkSessionStartMode()
{
    return BeatwireSyncSettings::readLinkSessionStartModeAt(settingPaths());
}

bool readAuBpmSmoothingEnabled()
{
    return BeatwireSyncSettings::readAuBpmSmoothingEnabledAt(settingPaths());
}

} // namespace AudioThreadSettings
