#pragma once

// The three user choices that shape how Link starts and how the plug-in treats
// tempo, one small text file each in the per-user data folder. Nothing is
// cached: every read goes to the file, so another process's write takes
// effect at the next read. Reads never fail; they fall back to defaults.

namespace BeatwireSyncSettings
{

// The values the files, the int interfaces and the plug-in's saved state carry.
enum SyncStartAnchorMode : int
{
    DawBarStart = 0,
    NextBar = 1
};

enum LinkSessionStartMode : int
{
    ExternalPeers = 0,
    StartAfterFourBeats = 1,
    StartInstantly = 2
};

// The tempo every side assumes until the DAW has reported one.
constexpr double kInitialTempoBpm = 120.0;

// Start-beat alignment: 0 "DAW bar start" (default), 1 "Next bar".
int readSyncStartAnchorMode();
bool writeSyncStartAnchorMode(int mode);

// Link-session start mode: 0 "External peers" (default), 1 "Start after 4
// beats", 2 "Start instantly". While its file is missing or empty the mode is
// derived from the legacy flags every time it is read.
int readLinkSessionStartMode();
bool writeLinkSessionStartMode(int mode);

// Tempo smoothing under Audio Unit hosts, on by default.
bool readAuBpmSmoothingEnabled();
bool writeAuBpmSmoothingEnabled(bool enabled);

} // namespace BeatwireSyncSettings

// The same operations with plain symbol names and integers, for callers that
// cannot use the namespace. Writes return 0 on success and -1 on failure.
extern "C"
{
int BeatwireReadSyncStartAnchorMode(void);
int BeatwireWriteSyncStartAnchorMode(int mode);
int BeatwireReadLinkSessionStartMode(void);
int BeatwireWriteLinkSessionStartMode(int mode);
int BeatwireReadAuBpmSmoothingEnabled(void);
int BeatwireWriteAuBpmSmoothingEnabled(int enabled);
}
