#pragma once

#include "PluginProcessor.h"

#include <cstdint>

// The Link beat at which a start in the given alignment lands.
double computeSyncStartBeat(BeatwireAudioProcessor::SyncStartAnchorMode anchor, bool hasPpq, double ppq,
                            double quantum, const juce::AudioPlayHead::PositionInfo& position);

// The bar length that aligns a Link start: the host's bar when Link peers
// decide ("External peers"), else 4.
double startQuantum(int linkSessionStartMode, const juce::AudioPlayHead::PositionInfo& position);

// What a host start sends in "START_SYNC".
struct StartEdge
{
    bool hasBeat = false;
    double beat = 0.0;
    double quantum = 4.0;
    std::int64_t hostMicros = 0;
};

// The start beat, quantum and time for a host start at `edgeMicros`; a start
// aligned to the next bar names the moment the host reaches it at `bpm`.
StartEdge planStartEdge(int linkSessionStartMode, int anchorMode,
                        const juce::AudioPlayHead::PositionInfo& position, double bpm, std::int64_t edgeMicros);

// The bar-start beat that "DAW_STOP" carries in "Start instantly", else -1 (none).
double stopEdgeBeat(int linkSessionStartMode, const juce::AudioPlayHead::PositionInfo& position);
