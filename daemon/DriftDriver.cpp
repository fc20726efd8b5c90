#include "Syncwarden.h"

#include "ConsoleOutput.h"

namespace
{

constexpr auto kDriverPeriod = std::chrono::milliseconds(20);
constexpr int kPassesPerStatusWrite = 25;

} // namespace

void Syncwarden::driveLinkSession()
{
    int passes = 0;
    while (running.load())
    {
        try
        {
            {
                std::lock_guard<std::mutex> session(sessionMutex);
                if (link && playing.load())
                {
                    const auto storedUs = getDriftUsRounded();
                    const int64_t appliedUs = appliedDriftUs.load(std::memory_order_relaxed);
                    // Both lie within the timeline's drift range, so the change fits.
                    if (storedUs && *storedUs != appliedUs)
                    {
                        applyDriftDeltaMicros(*storedUs - appliedUs);
                        appliedDriftUs.store(*storedUs, std::memory_order_relaxed);
                    }
                }
            }
            if (++passes >= kPassesPerStatusWrite)
            {
                writeStatus();
                passes = 0;
            }
        }
        catch (const std::exception& error)
        {
            logLine("\n>>> Link session error: ", error.what(), " <<<");
        }
        std::this_thread::sleep_for(kDriverPeriod);
    }
}
