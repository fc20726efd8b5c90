#pragma once

#include <string>

// The per-user data folder: the home folder of the user database entry (else
// HOME) followed by "/Library/Application Support/Northvale/Beatwire".
// Empty when there is neither.
std::string dataDir();

// Creates the missing folders above `path` (mode 0755) and replaces the
// file's whole content with `text` in one step, so that a reader in another
// process sees either the old or the new content, never an empty file.
// True only when every byte reached the file and it was closed without error.
bool writeEntireFile(const std::string& path, const std::string& text);
