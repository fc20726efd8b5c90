#pragma once

// The settings that processBlock reads, read from their files at every call
// exactly as the settings store reads them, but without allocating, so the
// audio thread never waits on the heap. The files' paths are worked out once
// per process (the user's home does not move).
namespace AudioThreadSettings
{

// Works out the paths ahead of the first audio block.
void prepare();

int readSyncStartAnchorMode();
int readLinkSessionStartMode();
bool readAuBpmSmoothingEnabled();

} // namespace AudioThreadSettings
