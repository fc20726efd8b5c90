/*
 * Wraps one ableton::Link instance as a test's own peer, enabled with start and stop sync from
 * construction until destruction. Each query captures the app session state anew, and each commit
 * captures it, changes one thing at the Link clock's present time and commits it back.
 */
#include "TestLinkPeer.h"

#include <ableton/Link.hpp>

TestLinkPeer::TestLinkPeer(double bpm)
    : link(std::make_unique<ableton::Link>(bpm))
{
    // With start and stop sync on, the captured isPlaying follows the session's transport.
    link->enableStartStopSync(true);
    link->enable(true);
}

TestLinkPeer::~TestLinkPeer()
{
    link->enable(false);
}

TestLinkPeer::View TestLinkPeer::view(std::chrono::microseconds at, double quantum) const
{
    const auto state = link->captureAppSessionState();
    // All three values come from the same captured state, so they agree with each other.
    return {state.tempo(), state.isPlaying(), state.beatAtTime(at, quantum)};
}

std::size_t TestLinkPeer::numPeers() const
{
    return link->numPeers();
}

std::chrono::microseconds TestLinkPeer::now() const
{
    return link->clock().micros();
}

std::chrono::microseconds TestLinkPeer::timeAtBeat(double beat, double quantum) const
{
    return link->captureAppSessionState().timeAtBeat(beat, quantum);
}

void TestLinkPeer::commitTempo(double bpm)
{
    auto state = link->captureAppSessionState();
    // The change takes effect at the Link clock's present time.
    state.setTempo(bpm, link->clock().micros());
    link->commitAppSessionState(state);
}

void TestLinkPeer::commitPlaying(bool playing)
{
    auto state = link->captureAppSessionState();
    state.setIsPlaying(playing, link->clock().micros());
    link->commitAppSessionState(state);
}
