#include "StatusBlockFile.h"

#include "BeatwireSyncSettings.h"

#include <atomic>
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
    int refusal = 0;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        refusal = EPERM;
    else if (info.st_nlink > 1)
        refusal = EMLINK;
    if (refusal != 0)
    {
        ::close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

bool statusFileHoldsBlock(int fd)
{
    struct stat info{};
    return ::fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(sizeof(SharedStatusBlock));
}

const char* allocateStatusFile(int fd)
{
#if defined(__linux__)
    // Blocks first: on a full /tmp a short file then stays short, where a
    // longer one would be all holes.
    if (const int error = ::posix_fallocate(fd, 0, sizeof(SharedStatusBlock)); error != 0)
    {
        errno = error;
        return "posix_fallocate";
    }
    if (::ftruncate(fd, sizeof(SharedStatusBlock)) != 0)
        return "ftruncate";
#else
    // No posix_fallocate here: zeros written past the old end give the new
    // part blocks. The bytes before it are left alone: the other side may be
    // using them under the lock, and a copy written back would undo its
    // stores.
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return "fstat";
    if (info.st_size < static_cast<off_t>(sizeof(SharedStatusBlock)))
    {
        static const unsigned char zeros[sizeof(SharedStatusBlock)] = {};
        const auto oldEnd = static_cast<std::size_t>(info.st_size);
        const auto length = sizeof zeros - oldEnd;
        if (::pwrite(fd, zeros, length, info.st_size) != static_cast<ssize_t>(length))
            return "pwrite";
    }
    if (::ftruncate(fd, sizeof(SharedStatusBlock)) != 0)
        return "ftruncate";
#endif
    return nullptr;
}

bool statusPathNamesFile(const char* path, int fd)
{
    struct stat atPath{};
    struct stat open{};
    return ::lstat(path, &atPath) == 0 && ::fstat(fd, &open) == 0 && atPath.st_dev == open.st_dev
           && atPath.st_ino == open.st_ino;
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

void initialiseStatusMutex(pthread_mutex_t& mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void initialiseStatusBlock(SharedStatusBlock& block, double driftUs)
{
    block.magic = 0;
    std::atomic_thread_fence(std::memory_order_release);

    initialiseStatusMutex(block.mutex);
    block.tempo = BeatwireSyncSettings::kInitialTempoBpm;
    block.numPeers = 0;
    block.syncArmed = 0;
    block.driftUs = driftUs;

    // Whoever sees the magic finds a usable mutex and whole values.
    std::atomic_thread_fence(std::memory_order_release);
    block.magic = kStatusBlockMagic;
}
