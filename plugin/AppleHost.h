#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// Apple's own hosts (GarageBand, Logic, MainStage) draw the editor unscaled.
// Asked anew at every use, as JUCE's host detection answers the same for the
// life of the process.
bool isAppleHost();
bool isAppleHostType(juce::PluginHostType::HostType hostType);

// JUCE detects the host from the executable's name alone on Linux, so tests
// name the host here; std::nullopt returns to JUCE's detection.
void overrideHostType(std::optional<juce::PluginHostType::HostType> hostType);
