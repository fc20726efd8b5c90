/*
 * Helpers that act as another process of the same user against the status file at
 * kStatusShmFilePath: they write bytes into it through a descriptor, map it on their own, leave
 * its lock to a process that has exited, scribble inside the lock slot, build random blocks and
 * change what the path names. Each opens the path with plain `open`, not `openStatusFile`.
 * Failures are reported through gtest assertions, so the void helpers return at the first failed
 * one.
 */
#include "StatusBlockDamage.h"

#include "StatusBlockFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

void overwriteStatusFile(std::size_t offset, const std::vector<unsigned char>& bytes)
{
    // No O_CREAT or O_TRUNC: a missing file fails the assertion instead of being made.
    const int fd = ::open(kStatusShmFilePath, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

bool withMappedStatusFile(const std::function<void(SharedStatusBlock&)>& use)
{
    const int fd = ::open(kStatusShmFilePath, O_RDWR | O_CLOEXEC);
    struct stat info{};
    // 96 is sizeof(SharedStatusBlock); the size is checked first because touching a mapped page
    // past the file's end raises SIGBUS, and nothing here is guarded.
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size < 96)
    {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    void* mapping = ::mmap(nullptr, 96, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED)
        return false;
    use(*static_cast<SharedStatusBlock*>(mapping));
    ::munmap(mapping, 96);
    return true;
}

void leaveStatusLockToADeadHolder()
{
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        // Ends holding the lock.
        withMappedStatusFile([](SharedStatusBlock& block) {
            int result = EBUSY;
            // Up to 1000 tries 1 ms apart, about a second, to outlast a Syncwarden holding the
            // lock. The child exits 0 only with the lock taken and never unlocks it, and `_exit`
            // runs none of the parent's exit handlers. It exits 1 when the file could not be
            // mapped.
            for (int tries = 0; tries < 1000 && result == EBUSY; ++tries, ::usleep(1000))
                result = pthread_mutex_trylock(&block.mutex);
            ::_exit(result == 0 ? 0 : 1);
        });
        ::_exit(1);
    }
    int status = -1;
    // Waited for, so the holder is dead once this returns.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was never free";
}

void scribbleOverTheLockUntil(const std::atomic<bool>& stop)
{
    ASSERT_TRUE(withMappedStatusFile([&](SharedStatusBlock& block) {
        auto* bytes = reinterpret_cast<unsigned char*>(&block);
        std::mt19937_64 random(19);
        while (!stop)
        {
            // Relaxed atomic 8-byte stores, so each word lands whole; the fixed seed gives the
            // same sequence every run.
            __atomic_store_n(reinterpret_cast<uint64_t*>(bytes + 32), random(), __ATOMIC_RELAXED);
            __atomic_store_n(reinterpret_cast<uint64_t*>(bytes + 40), random(), __ATOMIC_RELAXED);
        }
    }));
}

std::array<unsigned char, 96> randomStatusBlock(unsigned seed)
{
    std::mt19937 random(seed);
    std::array<unsigned char, 96> bytes{};
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(random());
    SharedStatusBlock fresh{};
    initialiseStatusBlock(fresh);
    const auto* freshBytes = reinterpret_cast<const unsigned char*>(&fresh);
    // seed % 3 picks the sort. With 0, all 96 bytes stay random. With 1 (seed 4, say), the first
    // four bytes, the magic, come from a freshly initialised block. With 2 (seed 5), the steps
    // below run as well.
    if (seed % 3 >= 1)
        std::copy(freshBytes, freshBytes + 4, bytes.begin());
    if (seed % 3 == 2)
    {
        // The lock word free, the kind word as the block's mutex has it.
        std::fill(bytes.begin() + 8, bytes.begin() + 12, 0);
        // Taken from the block `initialiseStatusBlock` just made, so the bytes match this
        // platform's initialisation, whatever they are.
        std::copy(freshBytes + 24, freshBytes + 28, bytes.begin() + 24);
    }
    return bytes;
}

void PrintTo(const StatusPathChange& change, std::ostream* out)
{
    *out << change.name;
}

// Either way the mapped file stays alive behind the old descriptor. The rename replaces the path
// in one step with a file whose bytes are unlike the block's.
const std::array<StatusPathChange, 2> kStatusPathChanges = {
    StatusPathChange{ "deleted", [] { ::unlink(kStatusShmFilePath); } },
    StatusPathChange{ "renamedOver",
                      [] {
                          const int fd = ::open("/tmp/other", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                          const std::vector<unsigned char> other(96, 'x');
                          if (fd >= 0)
                          {
                              EXPECT_EQ(::write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
                              ::close(fd);
                          }
                          EXPECT_EQ(::rename("/tmp/other", kStatusShmFilePath), 0);
                      } },
};
