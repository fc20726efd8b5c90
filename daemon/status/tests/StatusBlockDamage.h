#pragma once

#include "SharedStatusBlock.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <ostream>
#include <vector>

// What any process of the user can do to the status file
// "/tmp/beatwire_daemon_status_shm.bin", for the tests of Syncwarden and of
// the app.

// Writes bytes into the file at `offset`, leaving its length alone.
void overwriteStatusFile(std::size_t offset, const std::vector<unsigned char>& bytes);

// Runs `use` on the file's block, mapped in this process for the call; false
// when the file is missing or shorter than a block.
bool withMappedStatusFile(const std::function<void(SharedStatusBlock&)>& use);

// Leaves the block's lock taken by a process that has ended: nobody will
// ever give it back. Tries again while a running Syncwarden holds it.
void leaveStatusLockToADeadHolder();

// Writes random 8-byte words at offsets 32 and 40, inside the lock's slot,
// through a mapping of its own, nonstop until `stop`. The file must stay a
// whole block meanwhile.
void scribbleOverTheLockUntil(const std::atomic<bool>& stop);

// 96 random bytes, of three sorts by the seed: all garbage; the magic kept,
// so the lock slot is what must be checked; the magic and the mutex kind
// kept with the lock free, so the lock calls meet garbage in the rest of the
// mutex record.
std::array<unsigned char, 96> randomStatusBlock(unsigned seed);

// A way to make the status path name another file than the one mapped.
struct StatusPathChange
{
    const char* name;
    void (*change)();
};

void PrintTo(const StatusPathChange& change, std::ostream* out);

// The file deleted, and a 96-byte file of other bytes renamed over it.
extern const std::array<StatusPathChange, 2> kStatusPathChanges;
