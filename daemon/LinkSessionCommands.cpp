#include "Syncwarden.h"

#include "BeatwireSyncSettings.h"
#include "ConsoleOutput.h"
#include "LinkSessionChanges.h"

#include <ableton/Link.hpp>

namespace
{

using BeatwireSyncSettings::ExternalPeers;
using BeatwireSyncSettings::StartAfterFourBeats;
using BeatwireSyncSettings::StartInstantly;

constexpr double kFixedQuantum = 4.0;

// Link keeps a start/stop change only when its commit's clock reading is later
// than the previous commit's, so a second commit must not share the first's
// microsecond.
void waitForNextMicrosecond(const ableton::Link& link)
{
    const auto firstCommitNoLaterThan = link.clock().micros();
    while (link.clock().micros() <= firstCommitNoLaterThan)
    {
    }
}

// A command's host time; a negative one means now.
std::chrono::microseconds commandTime(int64_t hostUs, std::chrono::microseconds now)
{
    return hostUs >= 0 ? std::chrono::microseconds{hostUs} : now;
}

// A stop is never refused, as the DAW or the plug-in has stopped already: one
// whose host time cannot be used stops now, and says so.
std::chrono::microseconds stopSession(LinkSessionState& state, const char* commandWord, int64_t hostUs,
                                      std::chrono::microseconds now)
{
    const auto t = commandTime(hostUs, now);
    const auto stoppedAt = stopPlaying(state, t, now);
    if (stoppedAt != t)
        logLine(">>> ", commandWord, " host time ", hostUs, " is not within an hour of now: stopping now <<<");
    return stoppedAt;
}

// Says on the console why a command is refused, when it is: nothing of it
// may then reach Link.
bool refuseBeyondTimeline(const char* commandWord, const char* value)
{
    if (value != nullptr)
        logLine(">>> ", commandWord, " refused: ", value, " beyond what a Link timeline can hold <<<");
    return value != nullptr;
}

} // namespace

std::chrono::microseconds Syncwarden::linkHostTimeNow() const
{
    return link ? link->clock().micros() : std::chrono::microseconds{0};
}

void Syncwarden::handleArmSync(bool armed)
{
    syncArmed.store(armed);
    writeStatus();
    logLine(armed ? ">>> VST SYNC ARMED <<<" : ">>> VST SYNC DISARMED <<<");
}

void Syncwarden::handleStartSync(const PluginCommand& command)
{
    logLine(">>> SYNC COMMAND: START <<<");
    try
    {
        double q = 0.0;
        double tempo = 0.0;
        std::size_t peers = 0;
        bool request = false;
        int mode = 0;
        const char* beyond = nullptr;
        {
            std::lock_guard<std::mutex> session(sessionMutex);
            auto state = link->captureAppSessionState();
            q = command.quantum < 1.0 ? kFixedQuantum : command.quantum;
            mode = BeatwireSyncSettings::readLinkSessionStartMode();
            if (mode == StartAfterFourBeats || mode == StartInstantly)
                q = kFixedQuantum;
            const auto now = linkHostTimeNow();
            const auto t = commandTime(command.hostUs, now);
            tempo = command.bpm > 0.0 ? command.bpm : pluginTempo.load();
            if (!(tempo > 0.0))
                tempo = BeatwireSyncSettings::kInitialTempoBpm;
            peers = link->numPeers();
            request = mode == ExternalPeers && peers > 0;

            // "Start instantly" stops the session at the beat first, then starts it.
            beyond = startSession(state, {tempo, t, command.beat, q, mode != StartInstantly, request}, now);
            if (beyond == nullptr)
            {
                quantum.store(q);
                if (mode == StartInstantly)
                {
                    link->commitAppSessionState(state);
                    waitForNextMicrosecond(*link);
                    state = link->captureAppSessionState();
                    state.setIsPlaying(true, t); // a time checked with the first commit
                }
                link->commitAppSessionState(state);

                playing.store(true);
                syncArmed.store(true);
                appliedDriftUs.store(0, std::memory_order_relaxed);
                // A drift the session cannot take now is left to the driver, which says so.
                const int64_t driftUs = getDriftUsRounded().value_or(0);
                if (driftUs != 0 && applyDriftDeltaMicros(driftUs) == nullptr)
                    appliedDriftUs.store(driftUs, std::memory_order_relaxed);
            }
        }
        if (refuseBeyondTimeline("START_SYNC", beyond))
            return;
        logLine(">>> Link session STARTED (beat=", command.beat, " host_us=", command.hostUs, " q=", q,
                " bpm=", tempo, " peers=", peers, " request=", request ? "yes" : "force", " link_session=", mode,
                ") <<<");
        writeStatus();
    }
    catch (...)
    {
        logLine(">>> Failed to start Link session <<<");
    }
}

void Syncwarden::handleStopSync(const PluginCommand& command)
{
    logLine(">>> SYNC COMMAND: STOP <<<");
    try
    {
        {
            std::lock_guard<std::mutex> session(sessionMutex);
            auto state = link->captureAppSessionState();
            stopSession(state, "STOP_SYNC", command.hostUs, linkHostTimeNow());
            link->commitAppSessionState(state);
            playing.store(false);
            syncArmed.store(false);
            appliedDriftUs.store(0, std::memory_order_relaxed);
        }
        logLine(">>> Link session STOPPED (VST sync off) <<<");
        writeStatus();
    }
    catch (...)
    {
        logLine(">>> Failed to stop Link session <<<");
    }
}

void Syncwarden::handleDawStop(const PluginCommand& command)
{
    logLine(">>> DAW transport STOP (Link pause; VST sync stays armed) <<<");
    try
    {
        const char* barStartBeyond = nullptr;
        {
            std::lock_guard<std::mutex> session(sessionMutex);
            auto state = link->captureAppSessionState();
            const auto now = linkHostTimeNow();
            const auto t = stopSession(state, "DAW_STOP", command.hostUs, now);
            // Only "Start instantly" uses the bar-start beat, and its quantum only with it.
            // A bar start the session cannot take is dropped; the stop goes on without it.
            if (BeatwireSyncSettings::readLinkSessionStartMode() == StartInstantly && command.beat >= 0.0)
                barStartBeyond = forceBeat(state, command.beat, t,
                                           command.quantum < 1.0 ? kFixedQuantum : command.quantum, now);
            link->commitAppSessionState(state);
            playing.store(false);
            appliedDriftUs.store(0, std::memory_order_relaxed);
        }
        if (barStartBeyond != nullptr)
            logLine(">>> DAW_STOP bar start dropped: ", barStartBeyond,
                    " beyond what a Link timeline can hold; stopped without it <<<");
        writeStatus();
    }
    catch (...)
    {
        logLine(">>> Failed DAW_STOP <<<");
    }
}

void Syncwarden::handleTempo(const PluginCommand& command)
{
    const double bpm = command.bpm;
    if (!(bpm > 0.0))
    {
        logLine(">>> INVALID TEMPO VALUE: ", bpm, " <<<");
        return;
    }
    const char* beyond = nullptr;
    bool updated = false;
    try
    {
        std::lock_guard<std::mutex> session(sessionMutex);
        auto state = link->captureAppSessionState();
        const auto now = linkHostTimeNow();
        beyond = changeTempo(state, bpm, commandTime(command.hostUs, now), now);
        if (beyond == nullptr)
        {
            link->commitAppSessionState(state);
            updated = true;
        }
    }
    catch (...)
    {
        // Not updated: said below, after the tempo the plug-in asked for.
    }
    if (refuseBeyondTimeline("BPM", beyond))
        return;
    const double oldTempo = pluginTempo.exchange(bpm);
    logLine(">>> TEMPO UPDATED: ", oldTempo, " → ", bpm, " BPM <<<");
    if (updated)
        logLine(">>> Link session tempo updated to ", bpm, " BPM <<<");
    else
        logLine(">>> Failed to update Link session tempo <<<");
    writeStatus();
}

const char* Syncwarden::applyDriftDeltaMicros(int64_t deltaUs)
{
    if (!link || deltaUs == 0)
        return nullptr;
    double q = quantum.load();
    if (!(q >= 1.0))
        q = kFixedQuantum;
    auto state = link->captureAppSessionState();
    const char* beyond = shiftByDrift(state, deltaUs, q, linkHostTimeNow());
    if (beyond == nullptr)
        link->commitAppSessionState(state);
    return beyond;
}
