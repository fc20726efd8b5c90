#pragma once

#include "BeatwireSyncSettings.h"
#include "FreshSyncwardenFiles.h"
#include "SyncwardenProcess.h"
#include "TestLinkPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

// At 120 BPM one microsecond is this many beats.
constexpr double kBeatsPerMicrosecond = 120.0 / 60e6;

// Link shares the phase within the quantum between peers, while each peer
// keeps its own beat count: two peers' beats at one moment agree up to a
// whole number of quanta. Returns how far `beat` is from `target` in phase.
inline double phaseDistance(double beat, double target, double quantum)
{
    return std::remainder(beat - target, quantum);
}

// Syncwarden as a real process and, once asked for, a second Link peer in
// the same namespace.
class LinkSessionFixture : public FreshSyncwardenFiles
{
protected:
    // `daemonClockAhead`: how far Syncwarden's clock runs ahead of the test's.
    explicit LinkSessionFixture(std::chrono::seconds daemonClockAhead = std::chrono::seconds(0))
        : daemon({}, daemonClockAhead)
    {
    }

    void SetUp() override
    {
        ASSERT_NE(daemon.waitUntilStarted(), std::string::npos) << daemon.errors();
    }

    // A peer that joins once Syncwarden's session is over a second old, so
    // it joins that session instead of Syncwarden joining its own.
    void joinPeer(double bpm = 90.0)
    {
        ASSERT_NE(daemon.waitForOutput("Uptime: 1s"), std::string::npos);
        peer = std::make_unique<TestLinkPeer>(bpm);
        ASSERT_TRUE(eventually([&] { return peer->numPeers() == 1; }));
        // Syncwarden counts the peer too before a start decides on it.
        ASSERT_NE(daemon.waitForOutput("| Peers: 1 |"), std::string::npos);
    }

    // Sends a command and waits for `response` after everything seen so far.
    void command(const std::string& text, const std::string& response)
    {
        sendCommand(text);
        const auto found = daemon.waitForOutput(response, seen);
        ASSERT_NE(found, std::string::npos) << "no '" << response << "' after '" << text << "' in:\n"
                                            << daemon.output().substr(seen);
        seen = found;
    }

    static std::string startAt(double beat, std::chrono::microseconds at, double bpm = 120.0)
    {
        char text[128];
        std::snprintf(text, sizeof text, "START_SYNC %.8f %lld 4.0000 %.4f", beat,
                      static_cast<long long>(at.count()), bpm);
        return text;
    }

    // A moment on Link's clock, CLOCK_MONOTONIC_RAW, which every peer here reads.
    static std::chrono::microseconds inMilliseconds(int milliseconds)
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
        return std::chrono::microseconds{now.tv_sec * 1'000'000LL + now.tv_nsec / 1000 + milliseconds * 1000LL};
    }

    SyncwardenProcess daemon;
    std::unique_ptr<TestLinkPeer> peer;
    std::size_t seen = 0;
};
