#include "Syncwarden.h"

#include "BeatwireSyncSettings.h"
#include "ConsoleOutput.h"
#include "TimelineRange.h"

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

} // namespace

bool Syncwarden::refuseBeyondTimeline(const char* commandWord, const PluginCommand& command)
{
    const char* value = valueBeyondTimeline(command);
    if (value != nullptr)
        logLine(">>> ", commandWord, " refused: ", value, " beyond what a Link timeline can hold <<<");
    return value != nullptr;
}

std::chrono::microseconds Syncwarden::linkHostTimeNow() const
{
    return link ? link->clock().micros() : std::chrono::microseconds{0};
}

std::chrono::microseconds Syncwarden::commandTime(int64_t hostUs) const
{
    return hostUs >= 0 ? std::chrono::microseconds{hostUs} : linkHostTimeNow();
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
    if (refuseBeyondTimeline("START_SYNC", command))
        return;
    try
    {
        double q = 0.0;
        double tempo = 0.0;
        std::size_t peers = 0;
        bool request = false;
        int mode = 0;
        {
            std::lock_guard<std::mutex> session(sessionMutex);
            auto state = link->captureAppSessionState();
            q = command.quantum < 1.0 ? kFixedQuantum : command.quantum;
            mode = BeatwireSyncSettings::readLinkSessionStartMode();
            if (mode == StartAfterFourBeats || mode == StartInstantly)
                q = kFixedQuantum;
            quantum.store(q);
            const auto t = commandTime(command.hostUs);
            tempo = command.bpm > 0.0 ? command.bpm : pluginTempo.load();
            if (!(tempo > 0.0))
                tempo = BeatwireSyncSettings::kInitialTempoBpm;
            peers = link->numPeers();
            request = mode == ExternalPeers && peers > 0;

            state.setTempo(tempo, t);
            if (mode == StartInstantly)
            {
                state.setIsPlaying(false, t);
                state.forceBeatAtTime(command.beat, t, q);
                link->commitAppSessionState(state);
                waitForNextMicrosecond(*link);
                state = link->captureAppSessionState();
                state.setIsPlaying(true, t);
            }
            else if (request)
            {
                state.setIsPlayingAndRequestBeatAtTime(true, t, command.beat, q);
            }
            else
            {
                state.setIsPlaying(true, t);
                state.forceBeatAtTime(command.beat, t, q);
            }
            link->commitAppSessionState(state);

            playing.store(true);
            syncArmed.store(true);
            appliedDriftUs.store(0, std::memory_order_relaxed);
            const int64_t driftUs = getDriftUsRounded().value_or(0);
            if (driftUs != 0)
                applyDriftDeltaMicros(driftUs);
            appliedDriftUs.store(driftUs, std::memory_order_relaxed);
        }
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
    if (refuseBeyondTimeline("STOP_SYNC", command))
        return;
    try
    {
        {
            std::lock_guard<std::mutex> session(sessionMutex);
            auto state = link->captureAppSessionState();
            state.setIsPlaying(false, commandTime(command.hostUs));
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
    if (refuseBeyondTimeline("DAW_STOP", command))
        return;
    try
    {
        {
            std::lock_guard<std::mutex> session(sessionMutex);
            auto state = link->captureAppSessionState();
            const auto t = commandTime(command.hostUs);
            state.setIsPlaying(false, t);
            if (BeatwireSyncSettings::readLinkSessionStartMode() == StartInstantly && command.beat >= 0.0)
                state.forceBeatAtTime(command.beat, t, command.quantum < 1.0 ? kFixedQuantum : command.quantum);
            link->commitAppSessionState(state);
            playing.store(false);
            appliedDriftUs.store(0, std::memory_order_relaxed);
        }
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
    if (refuseBeyondTimeline("BPM", command))
        return;
    const double oldTempo = pluginTempo.exchange(bpm);
    logLine(">>> TEMPO UPDATED: ", oldTempo, " → ", bpm, " BPM <<<");
    try
    {
        {
            std::lock_guard<std::mutex> session(sessionMutex);
            auto state = link->captureAppSessionState();
            state.setTempo(bpm, commandTime(command.hostUs));
            link->commitAppSessionState(state);
        }
        logLine(">>> Link session tempo updated to ", bpm, " BPM <<<");
    }
    catch (...)
    {
        logLine(">>> Failed to update Link session tempo <<<");
    }
    writeStatus();
}

void Syncwarden::applyDriftDeltaMicros(int64_t deltaUs)
{
    if (!link || deltaUs == 0)
        return;
    double q = quantum.load();
    if (!(q >= 1.0))
        q = kFixedQuantum;
    auto state = link->captureAppSessionState();
    const auto now = linkHostTimeNow();
    const double beat = state.beatAtTime(now + std::chrono::microseconds{deltaUs}, q);
    state.forceBeatAtTime(beat, now, q);
    link->commitAppSessionState(state);
}
