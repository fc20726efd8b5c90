/*
 * For each repair text, keeps when that repair last happened and when a line was last logged for
 * it. A repair after a second's quiet is logged in full, and repeats within a second of each other
 * are only counted. repaired and sayPendingCounts log that count at most once a second.
 */
#include "RepeatedRepairLines.h"

#include "ConsoleOutput.h"

namespace
{
constexpr auto kCountPeriod = std::chrono::seconds(1);
}

void RepeatedRepairLines::repaired(const std::string& what, double driftUs)
{
    const auto now = Clock::now();
    const auto found = byWhat.find(what);
    // Repairs at 0, 0.3, 0.6 and 1.2 s: the one at 0 gets a full line, and the next three are
    // counted because each comes within a second of the one before. At 1.2 s, a second has passed
    // since the line at 0, so "again 3 times" is logged.
    if (found == byWhat.end() || now - found->second.lastRepair >= kCountPeriod)
    {
        // The first, or the first after a pause: repeats before it are said first.
        Repeats& repeats = byWhat[what];
        if (repeats.unsaid > 0)
            sayCount(what, repeats, driftUs, now);
        logLine(">>> ", what, ", drift ", driftUs, " us kept <<<");
        repeats.lastRepair = now;
        repeats.lastLine = now;
        return;
    }
    Repeats& repeats = found->second;
    repeats.lastRepair = now;
    ++repeats.unsaid;
    if (now - repeats.lastLine >= kCountPeriod)
        sayCount(what, repeats, driftUs, now);
}

void RepeatedRepairLines::sayPendingCounts(double driftUs)
{
    const auto now = Clock::now();
    for (auto& [what, repeats] : byWhat)
        if (repeats.unsaid > 0 && now - repeats.lastLine >= kCountPeriod)
            sayCount(what, repeats, driftUs, now);
}

void RepeatedRepairLines::sayCount(const std::string& what, Repeats& repeats, double driftUs, Clock::time_point now)
{
    logLine(">>> ", what, " again ", repeats.unsaid, " times, drift ", driftUs, " us kept <<<");
    repeats.unsaid = 0;
    repeats.lastLine = now;
}
