/*
 * Plays the app's side of the status file by mapping 96 bytes of the existing file shared, then
 * copying each field at a fixed byte offset while a Locked guard holds the block's own mutex.
 * usable() is the check a test makes first, since the locking accessors assume a whole,
 * well-formed block; magic() alone reads without the lock. writeEarlierStatusFile instead creates
 * the file afresh through the daemon's own block helpers.
 */
#include "AppSideStatusView.h"

#include "StatusBlockFile.h"

#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Raw byte offsets into the mapped block; they must agree with where SharedStatusBlock puts its
// fields, since values written through the struct are read back here.
constexpr std::size_t kMutexOffset = 8;
// The kind word of glibc's mutex record, which its lock calls trust.
constexpr std::size_t kKindOffset = 24;
constexpr std::size_t kTempoOffset = 72;
constexpr std::size_t kPeersOffset = 80;
constexpr std::size_t kArmedOffset = 84;
constexpr std::size_t kDriftOffset = 88;

// Holds the block's mutex for one field access; a failing lock call throws rather than letting the
// access go on unlocked.
class Locked
{
public:
    explicit Locked(unsigned char* base)
        : mutex(reinterpret_cast<pthread_mutex_t*>(base + kMutexOffset))
    {
        if (pthread_mutex_lock(mutex) != 0)
            throw std::runtime_error("status block mutex cannot be locked");
    }
    ~Locked() { pthread_mutex_unlock(mutex); }

private:
    pthread_mutex_t* mutex;
};

} // namespace

AppSideStatusView::AppSideStatusView()
{
    fd = ::open(kStatusShmFilePath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    void* address = ::mmap(nullptr, 96, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address != MAP_FAILED)
        base = static_cast<unsigned char*>(address);
}

AppSideStatusView::~AppSideStatusView()
{
    if (base)
        ::munmap(base, 96);
    if (fd >= 0)
        ::close(fd);
}

template <typename Field>
Field AppSideStatusView::read(std::size_t offset) const
{
    Field value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

bool AppSideStatusView::usable() const
{
    struct stat info{};
    // Size is checked before magic(), so a file cut below 96 bytes is never read through the
    // mapping.
    if (base == nullptr || ::fstat(fd, &info) != 0 || info.st_size < 96 || magic() != kStatusBlockMagic)
        return false;
    SharedStatusBlock fresh{};
    initialiseStatusBlock(fresh);
    const auto* freshBytes = reinterpret_cast<const unsigned char*>(&fresh);
    if (std::memcmp(base + kKindOffset, freshBytes + kKindOffset, 4) != 0)
        return false;
    auto* mutex = reinterpret_cast<pthread_mutex_t*>(base + kMutexOffset);
    // A held lock and a refusing one both make the block unusable; on success the lock is released
    // at once, as this only probes.
    if (pthread_mutex_trylock(mutex) != 0)
        return false;
    pthread_mutex_unlock(mutex);
    return true;
}

uint32_t AppSideStatusView::magic() const
{
    return read<uint32_t>(0);
}

double AppSideStatusView::tempo() const
{
    Locked lock(base);
    return read<double>(kTempoOffset);
}

int32_t AppSideStatusView::numPeers() const
{
    Locked lock(base);
    return read<int32_t>(kPeersOffset);
}

int32_t AppSideStatusView::syncArmed() const
{
    Locked lock(base);
    return read<int32_t>(kArmedOffset);
}

double AppSideStatusView::driftUs() const
{
    Locked lock(base);
    return read<double>(kDriftOffset);
}

void AppSideStatusView::setDriftUs(double driftUs)
{
    Locked lock(base);
    std::memcpy(base + kDriftOffset, &driftUs, sizeof driftUs);
}

void writeEarlierStatusFile(double driftUs, std::size_t size)
{
    // O_TRUNC drops any earlier contents and ftruncate then sets the length, so a size above 96
    // leaves zero bytes after the block.
    const int fd = ::open(kStatusShmFilePath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot write the status file");
    SharedStatusBlock* block = mapStatusBlock(fd);
    initialiseStatusBlock(*block);
    block->tempo = 133.0;
    block->driftUs = driftUs;
    unmapStatusBlock(block);
    ::close(fd);
}
