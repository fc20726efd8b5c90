#pragma once

#include "BeatwireSyncSettings.h"
#include "PluginCommand.h"
#include "RepeatedRepairLines.h"
#include "SharedStatusBlock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ableton
{
class Link;
}

enum class StatusAccess;

// The one daemon object: owns the UDP socket for the plug-in's commands, the
// mapped status block, the Link peer and the listener and driver threads.
class Syncwarden
{
public:
    Syncwarden();
    ~Syncwarden();
    Syncwarden(const Syncwarden&) = delete;
    Syncwarden& operator=(const Syncwarden&) = delete;

    bool start();
    void run();
    void stop();

    // Stores false in `running` and wakes the main loop through a pipe:
    // safe inside a signal handler.
    void requestSignalShutdown();

private:
    // Status block (the file "/tmp/beatwire_daemon_status_shm.bin").
    bool initializeSharedStatus();
    void writeStatus();
    // The stored drift in whole microseconds; empty when it cannot be read
    // now or is no drift a Link timeline can take (not finite, or beyond the
    // timeline's range), so it is not applied.
    std::optional<int64_t> getDriftUsRounded();
    void cleanupSharedStatus();
    template <typename Access>
    bool accessStatusBlock(Access&& access);
    bool recoverStatusBlock(StatusAccess outcome, std::chrono::steady_clock::time_point attemptedAt);
    bool renewStatusBlock(const char* what);
    // Main thread, once a second: follows a status file deleted or replaced,
    // and says the counts of repairs that keep coming.
    void followStatusPath();
    void sayRepeatedRepairCounts();

    // Listener thread.
    void listenForPlugin();
    void handleCommand(const PluginCommand& command);

    // Link session commands, all on the listener thread.
    void handleArmSync(bool armed);
    void handleStartSync(const PluginCommand& command);
    void handleStopSync(const PluginCommand& command);
    void handleDawStop(const PluginCommand& command);
    void handleTempo(const PluginCommand& command);
    std::chrono::microseconds linkHostTimeNow() const;
    // Null when shifted, else the value a Link timeline cannot hold (nothing shifted).
    const char* applyDriftDeltaMicros(int64_t deltaUs);

    // Driver thread.
    void driveLinkSession();

    // Main loop: sleeps until a shutdown signal or `deadline`, whichever comes first.
    void sleepUntilShutdownOr(std::chrono::steady_clock::time_point deadline);

    // Start-up steps; each reports its own failure.
    bool openPluginSocket();
    bool openSharedStatus();
    bool openShutdownWake();
    bool startLink();
    bool startThreads();
    void wakeListener();
    void releaseResources();

    int pluginSocket = -1;                     // start/stop (main); listener reads it while it runs
    int sharedStatusFd = -1;                   // under statusBlockAccess once the threads run
    int shutdownWake[2] = {-1, -1};            // non-blocking pipe: start opens it, the destructor closes it;
                                               // the signal handler writes, the main loop waits on it
    SharedStatusBlock* sharedStatus = nullptr; // mapped by main; all threads touch it, and main replaces it,
                                               // under statusBlockAccess, its fields under its own mutex
    std::unique_ptr<ableton::Link> link;       // created and destroyed by main; used by all threads through
                                               // the library's thread-safe application-side calls
    std::thread listenerThread;                // main
    std::thread linkThread;                    // main
    std::atomic<bool> running{false};          // all threads and the signal handler
    std::atomic<double> pluginTempo{BeatwireSyncSettings::kInitialTempoBpm}; // listener writes; main and listener read
    std::atomic<bool> playing{false};          // listener writes; main, driver read
    std::atomic<double> quantum{4.0};          // main (start), listener write; listener, driver read
    std::atomic<bool> syncArmed{false};        // listener writes; all threads read through writeStatus
    std::atomic<int64_t> appliedDriftUs{0};    // listener and driver, relaxed, under sessionMutex
    std::atomic<bool> stopped{false};          // main

    // Held by the listener and the driver around each capture-change-commit
    // of the Link session state together with the drift bookkeeping, so no
    // commit from an older capture undoes the other thread's change and each
    // drift change reaches the timeline exactly once.
    std::mutex sessionMutex;

    // Held around every access to the mapped block, on every thread, so a
    // block that the file lost is restored once and untouched meanwhile.
    std::mutex statusBlockAccess;
    double lastKnownDriftUs = 0.0;        // under statusBlockAccess: what a restored block gets back
    bool statusLockGivenUp = false;       // under statusBlockAccess: timed out, not free since
    std::optional<std::chrono::steady_clock::time_point> statusLockBusySince; // under statusBlockAccess
    bool statusFileShortReported = false; // under statusBlockAccess: one line per failed restore, not one per pass
    RepeatedRepairLines repairLines;      // under statusBlockAccess
    bool unusableDriftReported = false;   // under statusBlockAccess: one line while the drift stays unusable
    bool statusPathRefusalReported = false; // under statusBlockAccess: one line while the path names no usable file
};
