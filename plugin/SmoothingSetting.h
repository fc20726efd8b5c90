#pragma once

// The tempo smoothing flag, read from its settings file on every call as the
// settings store reads it, but without allocating, for the audio thread. The
// file's path is worked out once per process (the user's home does not move).
bool readAuBpmSmoothingEnabledWithoutAllocating();

// Works out the path ahead of the first audio block.
void prepareSmoothingSettingPath();
