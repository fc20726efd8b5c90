#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// The host clock that Ableton Link reads, now, in microseconds. Command times
// and Syncwarden's Link times must lie on this one clock.
std::int64_t getHostTimeMicrosMatchingLinkClock();

// Mach ticks to microseconds, rounded to the nearest, as Link converts them.
std::int64_t machTicksToMicros(std::uint64_t ticks, std::uint32_t numer, std::uint32_t denom);

// Whether hosts stamp their blocks on Link's clock. Where they do (mach time
// on macOS), formats other than Audio Unit carry the block's stamp. Linux
// hosts stamp CLOCK_MONOTONIC, which runs apart from Link's CLOCK_MONOTONIC_RAW
// (and Ardour's VST3 stamps are microseconds where nanoseconds are due), so
// there every command carries the plug-in's own reading. Read on the audio
// thread, set by tests on theirs.
bool hostStampsOnLinkClock();
void setHostStampsOnLinkClock(bool onLinkClock);

// The host time of a block's tempo command or of a transport edge: the
// plug-in's own reading under Audio Unit hosts and wherever stamps are off
// Link's clock, else the host's stamp (nanoseconds / 1000) when it has one
// and it lies within 1 s of the plug-in's own reading.
std::int64_t commandHostMicros(bool isAudioUnit, const juce::AudioPlayHead::PositionInfo& position);
