#pragma once

#include "SharedStatusBlock.h"

// Safe access to the status file, which lies in a folder every user can write:
// nothing here follows a symlink or accepts a file that is not a regular file
// of this user with a single name.

// Opens the status file for reading and writing; with `create`, creates it
// (mode 0666 less the umask) when it is missing. Returns the descriptor, or
// -1 with errno set (ELOOP for a symlink, EPERM for a file that is not a
// regular file or belongs to someone else, EMLINK for a file with more than
// one link, whose other names would be written through).
int openStatusFile(const char* path, bool create);

// True when the open file is at least one block long, so a mapping of it can
// be touched everywhere.
bool statusFileHoldsBlock(int fd);

// Makes the open file exactly one block long, with real blocks behind it, so
// no store into its mapping can fault for want of space (a sparse file on a
// full /tmp would). Returns null, or the name of the call that failed with
// errno set.
const char* allocateStatusFile(int fd);

// Whether `path` (not followed) still names the open file: false once it is
// gone or names another file.
bool statusPathNamesFile(const char* path, int fd);

// Maps one block of the open file, shared and writable; null with errno set
// on failure.
SharedStatusBlock* mapStatusBlock(int fd);
void unmapStatusBlock(SharedStatusBlock* block);

// Gives a mutex the attributes of the block's: process-shared, nothing more.
// Not robust: glibc follows list pointers stored inside a robust mutex,
// which any process of the user can overwrite.
void initialiseStatusMutex(pthread_mutex_t& mutex);

// Gives the block a fresh mutex, the start values (tempo 120, no peers, not
// armed, the given drift) and then the magic. Done without the lock, while
// nobody else can be using the block: until the magic is back, the app leaves
// it alone. On a mapping another process can cut, run it guarded.
void initialiseStatusBlock(SharedStatusBlock& block, double driftUs = 0.0);
