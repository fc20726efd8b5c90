#include "TempoDatagramSender.h"

#include "ConsoleLine.h"
#include "DaemonCommandSocket.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <unistd.h>

namespace
{

// snprintf reports the length it wanted; the line holds at most its buffer.
std::size_t keptLength(int wanted, std::size_t capacity)
{
    return std::min(static_cast<std::size_t>(std::max(wanted, 0)), capacity - 1);
}

struct DaemonTempoSocket
{
    int write(const CommandText& tempo)
    {
        return socket.write(host, kDaemonPort, tempo.data(), static_cast<int>(tempo.size()));
    }

    const juce::String host{kDaemonHost};
    juce::DatagramSocket socket{false}; // never bound
};

// The socket is made at first use. JUCE's socket caches the destination
// address at its first write, which is not safe to race, so that first write
// happens inside the one-time construction: another audio thread arriving
// meanwhile waits for it once, then only reads the cache.
int writeToDaemon(const CommandText& tempo)
{
    int firstResult = 0;
    bool sentWhileCreating = false;
    static DaemonTempoSocket& daemon = [&]() -> DaemonTempoSocket& {
        static DaemonTempoSocket created;
        firstResult = created.write(tempo);
        sentWhileCreating = true;
        return created;
    }();
    return sentWhileCreating ? firstResult : daemon.write(tempo);
}

} // namespace

TempoDatagramSender& TempoDatagramSender::shared()
{
    static TempoDatagramSender sender;
    return sender;
}

int TempoDatagramSender::send(const CommandText& tempo)
{
    if (!socketInitialized.exchange(true))
        writeConsoleLine(STDERR_FILENO, "Plugin: Initializing UDP socket for daemon communication");

    const int result = writeToDaemon(tempo);
    const std::int32_t count = sendCount.fetch_add(1) + 1;
    const std::int32_t errors = result <= 0 ? lastErrorCount.fetch_add(1) + 1 : lastErrorCount.load();

    char line[CommandText::kCapacity + 128];
    if (count % 50 == 0)
    {
        const int length = std::snprintf(line, sizeof line,
                                         "Plugin: Send #%" PRId32 " - Tempo: %s - Bytes: %d - Errors: %" PRId32,
                                         count, tempo.data(), result, errors);
        writeConsoleLine(STDERR_FILENO, line, keptLength(length, sizeof line));
    }
    if (result <= 0)
    {
        const int length = std::snprintf(line, sizeof line,
                                         "Plugin: UDP SEND FAILED - Bytes: %d - Tempo: %s - Total Errors: %" PRId32,
                                         result, tempo.data(), errors);
        writeConsoleLine(STDERR_FILENO, line, keptLength(length, sizeof line));
    }
    return result;
}
