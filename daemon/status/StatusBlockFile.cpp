#include "StatusBlockFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

void initialiseStatusBlock(SharedStatusBlock& block)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&block.mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);

    // The magic goes in after the mutex: whoever sees it finds a usable mutex.
    block.magic = kStatusBlockMagic;
    block.tempo = 120.0;
    block.numPeers = 0;
    block.syncArmed = 0;
    block.driftUs = 0.0;
}

StatusBlockLock::StatusBlockLock(SharedStatusBlock& lockedBlock)
    : block(lockedBlock)
{
    const int result = pthread_mutex_lock(&block.mutex);
    // Every field is one aligned store, so a holder that died left no torn value.
    isLocked = result == 0 || (result == EOWNERDEAD && pthread_mutex_consistent(&block.mutex) == 0);
}

StatusBlockLock::~StatusBlockLock()
{
    if (isLocked)
        pthread_mutex_unlock(&block.mutex);
}
