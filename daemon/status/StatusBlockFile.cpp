#include "StatusBlockFile.h"

#include "BeatwireSyncSettings.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Polled rather than waited on with a deadline: pthread_mutex_timedlock is
// not on macOS and counts on the wall clock, which may jump, and every
// critical section on the block is a few loads and stores, so a lock that is
// busy at all is seldom busy for long.
int lockWithin(pthread_mutex_t& mutex, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;)
    {
        const int result = pthread_mutex_trylock(&mutex);
        if (result != EBUSY)
            return result;
        if (std::chrono::steady_clock::now() >= deadline)
            return ETIMEDOUT;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Robust mutexes are Linux's; elsewhere the mutex is a plain process-shared one.
bool recoverFromDeadHolder(pthread_mutex_t& mutex)
{
#if defined(__linux__)
    return pthread_mutex_consistent(&mutex) == 0;
#else
    (void) mutex;
    return false;
#endif
}

} // namespace

int openStatusFile(const char* path, bool create)
{
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
    const int fd = ::open(path, flags, 0666);
    if (fd < 0)
        return -1;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool statusFileHoldsBlock(int fd)
{
    struct stat info{};
    return ::fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(SharedStatusBlock));
}

SharedStatusBlock* mapStatusBlock(int fd)
{
    void* address = ::mmap(nullptr, sizeof(SharedStatusBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<SharedStatusBlock*>(address);
}

void unmapStatusBlock(SharedStatusBlock* block)
{
    ::munmap(block, sizeof(SharedStatusBlock));
}

void initialiseStatusBlock(SharedStatusBlock& block, double driftUs)
{
    block.magic = 0;
    std::atomic_thread_fence(std::memory_order_release);

    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
#if defined(__linux__)
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
#endif
    pthread_mutex_init(&block.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    block.tempo = BeatwireSyncSettings::kInitialTempoBpm;
    block.numPeers = 0;
    block.syncArmed = 0;
    block.driftUs = driftUs;

    // Whoever sees the magic finds a usable mutex and whole values.
    std::atomic_thread_fence(std::memory_order_release);
    block.magic = kStatusBlockMagic;
}

StatusBlockLock::StatusBlockLock(SharedStatusBlock& lockedBlock, std::chrono::milliseconds patience)
    : block(lockedBlock)
{
    const int result = lockWithin(block.mutex, patience);
    // Every field is one aligned store, so a holder that died left no torn value.
    isLocked = result == 0 || (result == EOWNERDEAD && recoverFromDeadHolder(block.mutex));
    waitedInVain = result == ETIMEDOUT;
}

StatusBlockLock::~StatusBlockLock()
{
    if (isLocked)
        pthread_mutex_unlock(&block.mutex);
}
