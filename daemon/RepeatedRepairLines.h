#pragma once

#include <chrono>
#include <map>
#include <string>

// The console lines for repairs of the status block. A block that another
// process breaks again and again is repaired on every access; one line per
// repair would bury the console. A repair is said in full once; the same one
// again within a second of the one before it is counted, and the count said
// at most once a second.
class RepeatedRepairLines
{
public:
    // ">>> <what>, drift <driftUs> us kept <<<", or the count of repeats.
    void repaired(const std::string& what, double driftUs);
    // Says the counts not said for a second or more; called once a second.
    void sayPendingCounts(double driftUs);

private:
    using Clock = std::chrono::steady_clock;

    struct Repeats
    {
        Clock::time_point lastRepair;
        Clock::time_point lastLine;
        unsigned long unsaid = 0;
    };

    static void sayCount(const std::string& what, Repeats& repeats, double driftUs, Clock::time_point now);

    std::map<std::string, Repeats> byWhat;
};
