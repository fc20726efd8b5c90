#pragma once

#include "MappingFaultGuard.h"
#include "SharedStatusBlock.h"
#include "StatusBlockFile.h"

#include <chrono>

// Locked access to a mapped status block that any process of the user can
// overwrite, cut short or lock: no such block hangs the process or reaches
// the platform's lock calls unchecked. Damage made between accesses ends
// none; a kind word changed at the very moment of a lock call can still make
// glibc abort, as any process of the user can end this one by a signal.

// How long Syncwarden waits for the block's lock. Every critical section is a
// few loads and stores, so a lock held this long is held by a holder that will
// not give it back (or by garbage in the shared file).
constexpr std::chrono::milliseconds kStatusLockPatience{250};

// What one access came to.
enum class StatusAccess
{
    done,       // it ran with the lock held
    notABlock,  // no magic: the block is not initialised (yet, or any more)
    lockBroken, // the lock slot holds no mutex of the block's kind, or locking it failed for good
    lockBusy,   // the lock stayed taken for the whole patience
    fileShort,  // the file ended inside the block before or during the access
};

// Whether the lock slot holds a mutex of exactly the kind
// `initialiseStatusBlock` makes. With glibc that is the kind word of the
// mutex record, which its lock calls trust (a wrong one aborts them or makes
// them fail); elsewhere the platform's lock calls refuse a garbage mutex
// themselves (EINVAL), and this holds.
bool lockSlotHoldsStatusMutexKind(const SharedStatusBlock& block);

// An access can end without its own unlock: a fault jumps out of it, or the
// lock slot was overwritten while it held the lock. A ThreadSanitizer build
// is then told the lock is given up, as it would otherwise count it held by
// this thread for good; the platform keeps no other record of it.
class StatusAccessCleanup
{
public:
    explicit StatusAccessCleanup(SharedStatusBlock& block);
    ~StatusAccessCleanup();
    StatusAccessCleanup(const StatusAccessCleanup&) = delete;
    StatusAccessCleanup& operator=(const StatusAccessCleanup&) = delete;

    // From taking the lock to its own unlock; written inside the guarded run.
    volatile bool lockHeld = false;

private:
    SharedStatusBlock& block;
};

// The plain calls an access is made of, for `accessLockedStatusBlock`.
enum class StatusLockOutcome
{
    locked,
    busy,
    broken,
};
StatusLockOutcome lockStatusMutex(SharedStatusBlock& block, std::chrono::milliseconds patience, volatile bool& lockHeld);
void unlockStatusMutex(SharedStatusBlock& block, volatile bool& lockHeld);

// Runs `access` on the block of the open file `fd` while its lock is held,
// waiting at most `patience` for the lock. The magic is tested first, and
// the lock slot before every lock and unlock call. The mutex is not robust:
// a holder that died inside its critical section leaves it taken, and the
// caller's bounds on waiting deal with that. `access` runs guarded: plain
// loads and stores only.
//
// A cut that leaves part of the block's page raises no fault: the rest of it
// reads as zeros. So the file's size is checked before the access and again
// after it, and an access during which the file was short counts as
// `fileShort`, whatever it read.
template <typename Access>
StatusAccess accessLockedStatusBlock(SharedStatusBlock& block, int fd, std::chrono::milliseconds patience, Access&& access)
{
    if (!statusFileHoldsBlock(fd))
        return StatusAccess::fileShort;
    StatusAccessCleanup cleanup(block);
    volatile StatusAccess outcome = StatusAccess::done;
    const bool whole = runGuardedOnMapping(&block, sizeof block, [&] {
        if (block.magic != kStatusBlockMagic)
        {
            outcome = StatusAccess::notABlock;
            return;
        }
        const StatusLockOutcome lock = lockStatusMutex(block, patience, cleanup.lockHeld);
        if (lock != StatusLockOutcome::locked)
        {
            outcome = lock == StatusLockOutcome::busy ? StatusAccess::lockBusy : StatusAccess::lockBroken;
            return;
        }
        access(block);
        unlockStatusMutex(block, cleanup.lockHeld);
    });
    return whole && statusFileHoldsBlock(fd) ? outcome : StatusAccess::fileShort;
}
