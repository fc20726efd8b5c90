#pragma once

#include "SharedStatusBlock.h"

#include <chrono>

// Safe access to the status file, which lies in a folder every user can write:
// nothing here follows a symlink, accepts a file that is not a regular file
// owned by this user, or touches the mapping beyond the file's end.

// Opens the status file for reading and writing; with `create`, creates it
// (mode 0666 less the umask) when it is missing. Returns the descriptor, or
// -1 with errno set (ELOOP for a symlink, EPERM for a file that is not a
// regular file or belongs to someone else).
int openStatusFile(const char* path, bool create);

// True when the open file is at least one block long, so a mapping of it can
// be touched everywhere.
bool statusFileHoldsBlock(int fd);

// Maps one block of the open file, shared and writable; null with errno set
// on failure.
SharedStatusBlock* mapStatusBlock(int fd);
void unmapStatusBlock(SharedStatusBlock* block);

// Gives the block a fresh process-shared mutex (robust where the platform has
// robust mutexes), the start values (tempo 120, no peers, not armed, the given
// drift) and then the magic. Done without the lock, while nobody else can be
// using the block: until the magic is back, the app leaves it alone.
void initialiseStatusBlock(SharedStatusBlock& block, double driftUs = 0.0);

// How long one access waits for the block's lock. Every critical section is a
// few loads and stores, so a lock held this long is held by a holder that will
// not give it back (or by garbage in the shared file).
constexpr std::chrono::milliseconds kStatusLockPatience{250};

// Holds the block's mutex for one access, waiting at most `patience` for it.
// Where mutexes are robust, a holder that died inside its critical section
// leaves the mutex to be recovered, not to hang us.
class StatusBlockLock
{
public:
    explicit StatusBlockLock(SharedStatusBlock& block, std::chrono::milliseconds patience = kStatusLockPatience);
    ~StatusBlockLock();
    StatusBlockLock(const StatusBlockLock&) = delete;
    StatusBlockLock& operator=(const StatusBlockLock&) = delete;

    bool locked() const { return isLocked; }
    // Not locked because someone kept the lock for the whole patience.
    bool timedOut() const { return waitedInVain; }

private:
    SharedStatusBlock& block;
    bool isLocked = false;
    bool waitedInVain = false;
};
