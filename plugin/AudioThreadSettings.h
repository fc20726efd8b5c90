#pragma once

// The settings that processBlock reads, read from their files at every call
// by the settings store's own rules, which allocate nothing; only the files'
// paths are worked out once per process (the user's home does not move), so
// the audio thread never waits on the heap.
namespace AudioThreadSettings
{

// Works out the paths ahead of the first audio block.
void prepare();

int readSyncStartAnchorMode();
int readLinkSessionStartMode();
bool readAuBpmSmoothingEnabled();

} // namespace AudioThreadSettings
