#include "Syncwarden.h"

#include "ConsoleOutput.h"
#include "DriftRounding.h"
#include "StatusBlockFile.h"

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
        ::close(sharedStatusFd);
        sharedStatusFd = -1;
        return false;
    }

    SharedStatusBlock* block = mapStatusBlock(sharedStatusFd);
    if (block == nullptr)
    {
        reportStatusFileError("Shared status mmap failed: errno=");
        ::close(sharedStatusFd);
        sharedStatusFd = -1;
        return false;
    }
    sharedStatus = block;

    // A valid block keeps everything, above all the drift the app set while no daemon ran.
    if (isNew || sharedStatus->magic != kStatusBlockMagic)
        initialiseStatusBlock(*sharedStatus);
    return true;
}

void Syncwarden::writeStatus()
{
    double tempo = 120.0;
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

    if (sharedStatus)
    {
        StatusBlockLock lock(*sharedStatus);
        if (lock.locked())
        {
            sharedStatus->tempo = tempo;
            sharedStatus->numPeers = peers;
            sharedStatus->syncArmed = armed ? 1 : 0;
        }
    }
    logLine(">>> STATUS WRITTEN: ", text.str(), " <<<");
}

std::optional<int64_t> Syncwarden::getDriftUsRounded() const
{
    if (!sharedStatus)
        return 0;
    double driftUs = 0.0;
    {
        StatusBlockLock lock(*sharedStatus);
        if (lock.locked())
            driftUs = sharedStatus->driftUs;
    }
    return roundDriftUs(driftUs);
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
