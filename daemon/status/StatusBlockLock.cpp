#include "StatusBlockLock.h"

#include "StatusBlockFile.h"

#include <cerrno>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define BEATWIRE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BEATWIRE_THREAD_SANITIZER 1
#endif
#endif
#if defined(BEATWIRE_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace
{

// Nothing to forget outside ThreadSanitizer builds: the platform keeps no
// record of who holds a mutex beyond the mutex itself.
void forgetHeldLock(pthread_mutex_t& mutex)
{
#if defined(BEATWIRE_THREAD_SANITIZER)
    __tsan_mutex_pre_unlock(&mutex, 0);
    __tsan_mutex_post_unlock(&mutex, 0);
#else
    (void) mutex;
#endif
}

#if defined(__GLIBC__)
int kindWord(const pthread_mutex_t& mutex)
{
    // Another process may be writing it: one plain load, whatever it holds.
    return __atomic_load_n(&mutex.__data.__kind, __ATOMIC_RELAXED);
}

// What glibc makes of the block's mutex attributes, asked of glibc itself.
int statusMutexKind()
{
    static const int kind = [] {
        pthread_mutex_t probe;
        initialiseStatusMutex(probe);
        const int probed = kindWord(probe);
        pthread_mutex_destroy(&probe);
        return probed;
    }();
    return kind;
}

#endif

} // namespace

bool lockSlotHoldsStatusMutexKind(const SharedStatusBlock& block)
{
#if defined(__GLIBC__)
    return kindWord(block.mutex) == statusMutexKind();
#else
    (void) block;
    return true;
#endif
}

// Polled rather than waited on with a deadline: pthread_mutex_timedlock is
// not on macOS and counts on the wall clock, which may jump, and every
// critical section on the block is a few loads and stores, so a lock that is
// busy at all is seldom busy for long. The slot can change while we wait, so
// it is checked before every try.
StatusLockOutcome lockStatusMutex(SharedStatusBlock& block, std::chrono::milliseconds patience, volatile bool& lockHeld)
{
    std::chrono::steady_clock::time_point deadline{};
    for (bool firstTry = true;; firstTry = false)
    {
        if (!lockSlotHoldsStatusMutexKind(block))
            return StatusLockOutcome::broken;
        const int result = pthread_mutex_trylock(&block.mutex);
        lockHeld = result == 0;
        if (result == 0)
            return StatusLockOutcome::locked;
        if (result != EBUSY)
            return StatusLockOutcome::broken;
        const auto now = std::chrono::steady_clock::now();
        if (firstTry)
            deadline = now + patience;
        if (now >= deadline)
            return StatusLockOutcome::busy;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A slot overwritten while we held the lock is not ours to unlock any more.
void unlockStatusMutex(SharedStatusBlock& block, volatile bool& lockHeld)
{
    if (!lockSlotHoldsStatusMutexKind(block))
        return;
    // Given up before the call: a cut can fault inside the unlock's own
    // store, and ThreadSanitizer counts the lock given up as the call begins.
    lockHeld = false;
    pthread_mutex_unlock(&block.mutex);
}

StatusAccessCleanup::StatusAccessCleanup(SharedStatusBlock& accessed)
    : block(accessed)
{
}

StatusAccessCleanup::~StatusAccessCleanup()
{
    if (lockHeld)
        forgetHeldLock(block.mutex);
}
