#pragma once

#include "SharedStatusBlock.h"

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

// Gives the block a fresh robust process-shared mutex, then the magic and the
// start values: tempo 120, no peers, not armed, no drift. Done without the
// lock, before anyone else can be using the block.
void initialiseStatusBlock(SharedStatusBlock& block);

// Holds the block's mutex for one access. A holder that died inside its
// critical section leaves the mutex to be recovered, not to hang us forever.
class StatusBlockLock
{
public:
    explicit StatusBlockLock(SharedStatusBlock& block);
    ~StatusBlockLock();
    StatusBlockLock(const StatusBlockLock&) = delete;
    StatusBlockLock& operator=(const StatusBlockLock&) = delete;

    bool locked() const { return isLocked; }

private:
    SharedStatusBlock& block;
    bool isLocked;
};
