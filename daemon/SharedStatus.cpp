#include "Syncwarden.h"

#include "ConsoleOutput.h"
#include "DriftRounding.h"
#include "StatusBlockFile.h"
#include "StatusBlockLock.h"
#include "TimelineRange.h"

#include <ableton/Link.hpp>

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Every critical section on the block is a few loads and stores: a lock taken
// this long in a row is broken, not busy.
constexpr auto kStatusLockBusyLimit = std::chrono::seconds(2);

// "Shared status <call> failed: errno=<number> (<text>)" for the call that
// failed with errno set.
void reportStatusFileError(const char* call)
{
    const int error = errno;
    errorLine("Shared status ", call, " failed: errno=", error, " (", std::strerror(error), ")");
}

} // namespace

bool Syncwarden::initializeSharedStatus()
{
    sharedStatusFd = openStatusFile(kStatusShmFilePath, true);
    if (sharedStatusFd < 0)
    {
        reportStatusFileError("open");
        return false;
    }

    // A file shorter than a block (new, or left half-made) holds no usable
    // mutex, whatever its first bytes say.
    struct stat info{};
    const bool isNew = ::fstat(sharedStatusFd, &info) == 0 && info.st_size < static_cast<off_t>(sizeof(SharedStatusBlock));

    if (const char* failedCall = allocateStatusFile(sharedStatusFd))
    {
        reportStatusFileError(failedCall);
        return false;
    }

    sharedStatus = mapStatusBlock(sharedStatusFd);
    if (sharedStatus == nullptr)
    {
        reportStatusFileError("mmap");
        return false;
    }

    std::lock_guard<std::mutex> guard(statusBlockAccess);
    // A valid block keeps everything, above all the drift the app set while
    // no daemon ran, but only when its lock works.
    double driftUs = 0.0;
    const auto found = isNew ? StatusAccess::notABlock
                             : accessLockedStatusBlock(*sharedStatus, sharedStatusFd, kStatusLockPatience,
                                                       [&](SharedStatusBlock& block) { driftUs = block.driftUs; });
    switch (found)
    {
    case StatusAccess::done:
        lastKnownDriftUs = driftUs;
        break;
    case StatusAccess::notABlock:
        renewStatusBlock(nullptr);
        break;
    case StatusAccess::lockBroken:
    case StatusAccess::lockBusy:
        // Read without the lock, and kept only when the file was whole throughout.
        if (runGuardedOnMapping(sharedStatus, sizeof(SharedStatusBlock), [&] { driftUs = sharedStatus->driftUs; })
            && statusFileHoldsBlock(sharedStatusFd))
            lastKnownDriftUs = driftUs;
        renewStatusBlock(found == StatusAccess::lockBusy ? "Status block lock not free at start: block re-initialised"
                                                         : "Status block lock unusable: block re-initialised");
        break;
    case StatusAccess::fileShort:
        renewStatusBlock("Status file was cut short: block restored");
        break;
    }
    return true;
}

// Runs `access` on the block while its lock is held; returns whether it ran.
// A block found broken, locked for good or cut short is made usable again
// (the drift last seen kept) and the access tried once more.
template <typename Access>
bool Syncwarden::accessStatusBlock(Access&& access)
{
    std::lock_guard<std::mutex> guard(statusBlockAccess);
    if (!sharedStatus)
        return false;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto attemptedAt = std::chrono::steady_clock::now();
        double driftSeen = 0.0;
        // Once the lock has timed out, waiting again would only stall every
        // command and drift pass behind the same stuck lock: try it, don't wait.
        const auto patience = statusLockGivenUp ? std::chrono::milliseconds(0) : kStatusLockPatience;
        // What an access read counts only when the file was whole throughout:
        // a cut tail reads as zeros, the drift too.
        const auto outcome = accessLockedStatusBlock(*sharedStatus, sharedStatusFd, patience, [&](SharedStatusBlock& block) {
            access(block);
            driftSeen = block.driftUs;
        });
        if (outcome == StatusAccess::done)
        {
            statusLockGivenUp = false;
            statusLockBusySince.reset();
            lastKnownDriftUs = driftSeen;
            return true;
        }
        if (!recoverStatusBlock(outcome, attemptedAt))
            return false;
    }
    return false;
}

bool Syncwarden::recoverStatusBlock(StatusAccess outcome, std::chrono::steady_clock::time_point attemptedAt)
{
    switch (outcome)
    {
    case StatusAccess::done:
        return true;
    case StatusAccess::notABlock:
        return renewStatusBlock("Status block magic overwritten: block re-initialised");
    case StatusAccess::lockBroken:
        return renewStatusBlock("Status block lock unusable: block re-initialised");
    case StatusAccess::fileShort:
        return renewStatusBlock("Status file was cut short: block restored");
    case StatusAccess::lockBusy:
        break;
    }
    if (!statusLockBusySince)
        statusLockBusySince = attemptedAt;
    if (!statusLockGivenUp)
    {
        statusLockGivenUp = true;
        logLine(">>> Status block lock held too long: status and drift skipped until it is free <<<");
    }
    if (std::chrono::steady_clock::now() - *statusLockBusySince < kStatusLockBusyLimit)
        return false;
    return renewStatusBlock("Status block lock taken for 2 s: block re-initialised");
}

// Makes the file a whole block again, with real blocks (someone may have cut
// it short, and a sparse one on a full /tmp faults at the first store), then
// gives the block a fresh mutex and the start values with the drift last
// seen, and says so (`what`, unless null). False when the file cannot be made
// whole, or was cut again meanwhile: the next access tries again.
bool Syncwarden::renewStatusBlock(const char* what)
{
    if (allocateStatusFile(sharedStatusFd) != nullptr)
    {
        if (!statusFileShortReported)
            logLine(">>> Status file cut short and cannot be restored: status and drift skipped <<<");
        statusFileShortReported = true;
        return false;
    }
    if (!runGuardedOnMapping(sharedStatus, sizeof(SharedStatusBlock), [&] { initialiseStatusBlock(*sharedStatus, lastKnownDriftUs); }))
        return false;
    statusFileShortReported = false;
    statusLockGivenUp = false;
    statusLockBusySince.reset();
    if (what != nullptr)
        repairLines.repaired(what, lastKnownDriftUs);
    return true;
}

void Syncwarden::sayRepeatedRepairCounts()
{
    std::lock_guard<std::mutex> guard(statusBlockAccess);
    repairLines.sayPendingCounts(lastKnownDriftUs);
}

// Once a second: when the path no longer names the mapped file (deleted,
// or another file renamed over it), the app maps whatever the path names,
// so a new file is made there as at start and served from then on.
void Syncwarden::followStatusPath()
{
    std::lock_guard<std::mutex> guard(statusBlockAccess);
    if (!sharedStatus || statusPathNamesFile(kStatusShmFilePath, sharedStatusFd))
    {
        statusPathRefusalReported = false;
        return;
    }
    const int fd = openStatusFile(kStatusShmFilePath, true);
    SharedStatusBlock* block = nullptr;
    const char* failedCall = fd < 0 ? "open" : allocateStatusFile(fd);
    if (failedCall == nullptr && (block = mapStatusBlock(fd)) == nullptr)
        failedCall = "mmap";
    if (failedCall != nullptr)
    {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!statusPathRefusalReported)
            logLine(">>> Status file replaced by one that cannot be used (", failedCall, ": ", std::strerror(error),
                    "): the old one stays in use <<<");
        statusPathRefusalReported = true;
        return;
    }
    if (!runGuardedOnMapping(block, sizeof(SharedStatusBlock), [&] { initialiseStatusBlock(*block, lastKnownDriftUs); }))
    {
        // Cut while being made: the next second tries again.
        unmapStatusBlock(block);
        ::close(fd);
        return;
    }
    unmapStatusBlock(sharedStatus);
    ::close(sharedStatusFd);
    sharedStatus = block;
    sharedStatusFd = fd;
    statusPathRefusalReported = false;
    statusFileShortReported = false;
    statusLockGivenUp = false;
    statusLockBusySince.reset();
    logLine(">>> Status file removed or replaced: new file made, drift ", lastKnownDriftUs, " us kept <<<");
}

void Syncwarden::writeStatus()
{
    double tempo = BeatwireSyncSettings::kInitialTempoBpm;
    int32_t peers = 0;
    if (link)
    {
        try
        {
            const auto state = link->captureAppSessionState();
            tempo = state.tempo();
            peers = static_cast<int32_t>(link->numPeers());
            const bool sessionPlaying = state.isPlaying();
            logLine(">>> DEBUG: Link session tempo: ", tempo, " <<<");
            logLine(">>> DEBUG: Link session peers: ", peers, " <<<");
            logLine(">>> DEBUG: Link session playing: ", sessionPlaying ? "YES" : "NO", " <<<");
        }
        catch (...)
        {
            tempo = pluginTempo.load();
            peers = 0;
            logLine(">>> DEBUG: Using fallback values - tempo: ", tempo, " <<<");
        }
    }
    else
    {
        tempo = pluginTempo.load();
        peers = 0;
        logLine(">>> DEBUG: No Link instance - using internal values <<<");
    }

    const bool armed = syncArmed.load();
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << tempo << "|" << peers << "|" << (armed ? "ON" : "OFF");

    accessStatusBlock([&](SharedStatusBlock& block) {
        block.tempo = tempo;
        block.numPeers = peers;
        block.syncArmed = armed ? 1 : 0;
    });
    logLine(">>> STATUS WRITTEN: ", text.str(), " <<<");
}

std::optional<int64_t> Syncwarden::getDriftUsRounded()
{
    {
        std::lock_guard<std::mutex> guard(statusBlockAccess);
        if (!sharedStatus)
            return 0;
    }
    double storedUs = 0.0;
    if (!accessStatusBlock([&](SharedStatusBlock& block) { storedUs = block.driftUs; }))
        return std::nullopt;
    auto driftUs = roundDriftUs(storedUs);
    if (driftUs && !driftFitsTimeline(*driftUs))
        driftUs.reset();
    std::lock_guard<std::mutex> guard(statusBlockAccess);
    if (!driftUs && !unusableDriftReported)
        logLine(">>> Drift of ", storedUs, " us is beyond what Link can hold: not applied <<<");
    unusableDriftReported = !driftUs;
    return driftUs;
}

void Syncwarden::cleanupSharedStatus()
{
    if (sharedStatus)
    {
        unmapStatusBlock(sharedStatus);
        sharedStatus = nullptr;
    }
    if (sharedStatusFd >= 0)
    {
        ::close(sharedStatusFd);
        sharedStatusFd = -1;
    }
}
