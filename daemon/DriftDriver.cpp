#include "Syncwarden.h"

#include "ConsoleOutput.h"

#include <stdexcept>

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
                    int64_t deltaUs = 0;
                    if (storedUs && *storedUs != appliedUs)
                    {
                        if (__builtin_sub_overflow(*storedUs, appliedUs, &deltaUs))
                            throw std::overflow_error("drift change beyond 64 bits");
                        applyDriftDeltaMicros(deltaUs);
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
