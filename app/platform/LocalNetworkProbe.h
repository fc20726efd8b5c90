#pragma once

#include <cstdint>

// The group and port of Link's peer discovery, which Syncwarden joins.
inline constexpr const char* kLinkDiscoveryGroup = "224.76.78.75";
inline constexpr uint16_t kLinkDiscoveryPort = 20808;

// Joins and leaves Link's discovery group once, sending and receiving
// nothing, so the system settles the app's local-network access at launch
// rather than in the middle of a set. Keeps nothing open; failures are silent.
void BeatwirePingLocalNetworkForPermission();
