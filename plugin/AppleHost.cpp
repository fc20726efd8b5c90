/*
 * Tells whether the plugin runs in one of Apple's own hosts, from JUCE's host detection unless a
 * test has set an override. The override is held in an atomic, where -1 means none, and read again
 * at every call.
 */
#include "AppleHost.h"

#include <atomic>

namespace
{

constexpr int kNoOverride = -1;
// Holds a HostType cast to int, or kNoOverride.
std::atomic<int> hostTypeOverride{kNoOverride}; // message thread; written by tests

juce::PluginHostType::HostType currentHostType()
{
    // An override wins over JUCE's own detection.
    const int overridden = hostTypeOverride.load();
    if (overridden != kNoOverride)
        return static_cast<juce::PluginHostType::HostType>(overridden);
    return juce::PluginHostType().type;
}

} // namespace

bool isAppleHost()
{
    return isAppleHostType(currentHostType());
}

bool isAppleHostType(juce::PluginHostType::HostType hostType)
{
    return hostType == juce::PluginHostType::AppleGarageBand
           || hostType == juce::PluginHostType::AppleLogic
           || hostType == juce::PluginHostType::AppleMainStage;
}

void overrideHostType(std::optional<juce::PluginHostType::HostType> hostType)
{
    // std::nullopt stores kNoOverride, which returns to JUCE's detection.
    hostTypeOverride.store(hostType ? static_cast<int>(*hostType) : kNoOverride);
}
