#include "Syncwarden.h"

#include "ConsoleOutput.h"
#include "DriftRounding.h"
#include "StatusBlockFile.h"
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

void reportStatusFileError(const char* what)
{
    const int error = errno;
    errorLine(what, error, " (", std::strerror(error), ")");
}

} // namespace

bool Syncwarden::initializeSharedStatus()
{
    sharedStatusFd = openStatusFile(kStatusShmFilePath, true);
    if (sharedStatusFd < 0)
    {
        reportStatusFileError("Shared status open failed: errno=");
        return false;
    }

    // A file shorter than a block (new, or left half-made) holds no usable
    // mutex, whatever its first bytes say.
    struct stat info{};
    const bool isNew = ::fstat(sharedStatusFd, &info) == 0 && info.st_size < static_cast<off_t>(sizeof(SharedStatusBlock));

    if (::ftruncate(sharedStatusFd, sizeof(SharedStatusBlock)) != 0)
    {
        reportStatusFileError("Shared status ftruncate failed: errno=");
        return false;
    }

    sharedStatus = mapStatusBlock(sharedStatusFd);
    if (sharedStatus == nullptr)
    {
        reportStatusFileError("Shared status mmap failed: errno=");
        return false;
    }

    // A valid block keeps everything, above all the drift the app set while no daemon ran.
    if (isNew || sharedStatus->magic != kStatusBlockMagic)
        initialiseStatusBlock(*sharedStatus);
    return true;
}

// Runs `access` on the block while its lock is held, when the file still
// holds the block and the lock comes in time; returns whether it ran.
template <typename Access>
bool Syncwarden::accessStatusBlock(Access&& access)
{
    std::lock_guard<std::mutex> guard(statusBlockAccess);
    if (!sharedStatus || !statusBlockWhole())
        return false;
    // Once the lock has timed out, waiting again would only stall every
    // command and drift pass behind the same stuck lock: try it, don't wait.
    StatusBlockLock lock(*sharedStatus, statusLockGivenUp ? std::chrono::milliseconds(0) : kStatusLockPatience);
    if (!lock.locked())
    {
        if (lock.timedOut() && !statusLockGivenUp)
        {
            statusLockGivenUp = true;
            logLine(">>> Status block lock held too long: status and drift skipped until it is free <<<");
        }
        return false;
    }
    statusLockGivenUp = false;
    access(*sharedStatus);
    lastKnownDriftUs = sharedStatus->driftUs;
    return true;
}

// Touching the mapping beyond the file's end would end the daemon, so a file
// that someone cut short is first made a whole block again, with the drift
// the app last set. A file replaced by rename is never short: the old one
// stays mapped and served.
bool Syncwarden::statusBlockWhole()
{
    if (statusFileHoldsBlock(sharedStatusFd))
        return true;
    if (::ftruncate(sharedStatusFd, sizeof(SharedStatusBlock)) != 0 || !statusFileHoldsBlock(sharedStatusFd))
    {
        if (!statusFileShortReported)
            logLine(">>> Status file cut short and cannot be restored: status and drift skipped <<<");
        statusFileShortReported = true;
        return false;
    }
    statusFileShortReported = false;
    initialiseStatusBlock(*sharedStatus, lastKnownDriftUs);
    statusLockGivenUp = false;
    logLine(">>> Status file was cut short: block restored, drift ", lastKnownDriftUs, " us kept <<<");
    return true;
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
    if (!sharedStatus)
        return 0;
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
