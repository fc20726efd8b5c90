#pragma once

#include "MappingFaultGuard.h"
#include "SharedStatusBlock.h"

#include <chrono>

// Locked access to a mapped status block that any process of the user can
// overwrite, cut short or lock: no such block ends the process, hangs it, or
// reaches the platform's lock calls unchecked.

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
    fileShort,  // the file ended inside the block: touching it faulted
};

// Whether the lock slot holds a mutex of exactly the kind
// `initialiseStatusBlock` makes. With glibc that is the kind word of the
// mutex record, which its lock calls trust (a wrong one aborts them or makes
// them fail); elsewhere the platform's lock calls refuse a garbage mutex
// themselves (EINVAL), and this holds.
bool lockSlotHoldsStatusMutexKind(const SharedStatusBlock& block);

// An access can end without its own unlock: a fault jumps out of it, or the
// lock slot was overwritten while it held the lock. Made before an access,
// this clears up after such an end. Where mutexes are robust (glibc), a held
// one is linked into the thread's list of robust mutexes through pointers
// inside the block, and that list would lead a later lock of any robust
// mutex to write into the mapping, mapped or not; it is taken out again. A
// ThreadSanitizer build is told the lock is given up, as it would otherwise
// count it held by this thread for good.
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
    [[maybe_unused]] void* listHead = nullptr;
    [[maybe_unused]] void* entryBefore = nullptr;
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

// Runs `access` on the block while its lock is held, waiting at most
// `patience` for the lock. The magic is tested first, and the lock slot
// before every lock and unlock call. Where mutexes are robust, a holder that
// died inside its critical section leaves the mutex to be recovered, not to
// hang us. `access` runs guarded: plain loads and stores only.
template <typename Access>
StatusAccess accessLockedStatusBlock(SharedStatusBlock& block, std::chrono::milliseconds patience, Access&& access)
{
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
    return whole ? outcome : StatusAccess::fileShort;
}
