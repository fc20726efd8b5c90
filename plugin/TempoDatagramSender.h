#pragma once

#include "CommandText.h"

#include <atomic>
#include <cstdint>

// The one sender of "BPM" datagrams in the host process, shared by every
// plug-in instance and every audio thread they run on. Its socket lives until
// the process ends; nothing throttles it.
class TempoDatagramSender
{
public:
    static TempoDatagramSender& shared();

    // Sends one tempo command to Syncwarden, counts it and logs the first
    // send, every 50th and every failure to standard error. Returns what the
    // socket's write returned: the bytes sent, or -1.
    int send(const CommandText& tempo);

    std::int32_t sends() const { return sendCount.load(); }
    std::int32_t errors() const { return lastErrorCount.load(); }

private:
    TempoDatagramSender() = default;

    // Counters of every audio thread in the process; they wrap after 2^31.
    std::atomic<bool> socketInitialized{false};
    std::atomic<std::int32_t> sendCount{0};
    std::atomic<std::int32_t> lastErrorCount{0};
};
