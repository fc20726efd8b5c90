/*
 * Each pass, under sessionMutex, the driver shifts the Link timeline by however much the rounded
 * drift has changed since it was last applied, and it records that drift as applied only when the
 * session takes it. A refusal is logged once for each drift value. The status is written every so
 * many passes, and an exception ends only the pass it is thrown in.
 */
#include "Syncwarden.h"

#include "ConsoleOutput.h"

namespace
{

constexpr auto kDriverPeriod = std::chrono::milliseconds(20);
// With a 20 ms sleep each pass, 25 passes write the status about every half second, plus the time
// the passes themselves take.
constexpr int kPassesPerStatusWrite = 25;

} // namespace

void Syncwarden::driveLinkSession()
{
    int passes = 0;
    // The drift whose change the session could not take, said once; it is
    // tried again every pass, and a later drift is tried whole.
    std::optional<int64_t> refusedUs;
    while (running.load())
    {
        try
        {
            const char* beyond = nullptr;
            int64_t storedUs = 0;
            {
                std::lock_guard<std::mutex> session(sessionMutex);
                const auto stored = link && playing.load() ? getDriftUsRounded() : std::nullopt;
                const int64_t appliedUs = appliedDriftUs.load(std::memory_order_relaxed);
                // Only the difference is shifted: with 1500 us stored and 1000 us applied, the
                // timeline moves by 500 us. A refused shift leaves appliedDriftUs as it was, so
                // the next pass tries the whole difference again.
                if (stored && *stored != appliedUs)
                {
                    storedUs = *stored;
                    beyond = applyDriftDeltaMicros(storedUs - appliedUs);
                    if (beyond == nullptr)
                        appliedDriftUs.store(storedUs, std::memory_order_relaxed);
                }
            }
            // With nothing pending, also while not playing or without a link, the refusal is
            // forgotten, so the same drift refused later is logged again.
            if (beyond == nullptr)
            {
                refusedUs.reset();
            }
            else if (refusedUs != storedUs)
            {
                refusedUs = storedUs;
                logLine(">>> Drift of ", storedUs, " us refused: ", beyond, " beyond what a Link timeline can hold <<<");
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
