#pragma once

#include <string>

// How every reader turns the settings files into values: only the first
// character that is not white space among the file's first bytes decides,
// and whatever cannot be read gives the default. Reading allocates nothing, so the plug-in's audio thread
// reads its settings through these same rules from paths it worked out ahead.
namespace BeatwireSyncSettings
{

// The settings' file names in the data folder.
inline constexpr const char* kStartAnchorKey = "sync_start_anchor";
inline constexpr const char* kLinkSessionModeKey = "sync_link_session_mode";
inline constexpr const char* kAuBpmSmoothingKey = "sync_au_bpm_smoothing";
// Never written: the start mode is derived from them while its own file is
// missing or empty.
inline constexpr const char* kLegacyInstantStartKey = "sync_instant_start_fixed_four";
inline constexpr const char* kLegacyQuantumFixedKey = "sync_quantum_fixed_four";

// How many bytes of a settings file any reader looks at. Values are a few
// characters; a file whose first character that is not white space lies
// beyond these bytes holds no value, so a huge file costs no more than a
// small one, on the plug-in's audio thread too.
inline constexpr int kSettingBytesRead = 64;

// The file of each setting in `folder`; every path is empty when the folder
// is (no data folder).
struct SettingPaths
{
    std::string startAnchor;
    std::string linkSessionMode;
    std::string auBpmSmoothing;
    std::string legacyInstantStart;
    std::string legacyQuantumFixed;
};

std::string settingPathIn(const std::string& folder, const char* key);
SettingPaths settingPathsIn(const std::string& folder);

int readSyncStartAnchorModeAt(const SettingPaths& paths);
int readLinkSessionStartModeAt(const SettingPaths& paths);
bool readAuBpmSmoothingEnabledAt(const SettingPaths& paths);

} // namespace BeatwireSyncSettings
