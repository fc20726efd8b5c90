#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace ableton
{
class Link;
}

// A second, independent Link peer inside the test's namespace: it sees what
// Syncwarden commits to the Link session and can commit through the Link API
// itself.
class TestLinkPeer
{
public:
    explicit TestLinkPeer(double bpm = 120.0);
    ~TestLinkPeer();

    struct View
    {
        double tempo;
        bool playing;
        double beat; // at the asked time
    };
    // One captured session state, read at one time with one quantum.
    View view(std::chrono::microseconds at, double quantum = 4.0) const;

    std::size_t numPeers() const;
    std::chrono::microseconds now() const;
    std::chrono::microseconds timeAtBeat(double beat, double quantum) const;
    void commitTempo(double bpm);
    void commitPlaying(bool playing);

private:
    std::unique_ptr<ableton::Link> link;
};
