#pragma once

#include <cstddef>
#include <cstdint>

#include <pthread.h>

// The 96-byte record that Syncwarden and the app share through one file in
// /tmp. Native byte order; the fields after the mutex keep fixed offsets
// whatever the platform's mutex size, so both programs agree on the layout.
struct SharedStatusBlock
{
    uint32_t magic;
    uint32_t alignment;
    union
    {
        pthread_mutex_t mutex; // guards tempo, numPeers, syncArmed and driftUs
        unsigned char mutexSlot[64];
    };
    double tempo;     // BPM of the Link session
    int32_t numPeers; // Link peers the library reports
    int32_t syncArmed; // 1 while the plug-in's sync is armed
    double driftUs;   // positive moves the Link session ahead; only the app writes it
};

static_assert(sizeof(pthread_mutex_t) <= 64, "the mutex must fit its 64-byte slot");
static_assert(offsetof(SharedStatusBlock, mutex) == 8);
static_assert(offsetof(SharedStatusBlock, tempo) == 72);
static_assert(offsetof(SharedStatusBlock, numPeers) == 80);
static_assert(offsetof(SharedStatusBlock, syncArmed) == 84);
static_assert(offsetof(SharedStatusBlock, driftUs) == 88);
static_assert(sizeof(SharedStatusBlock) == 96);

constexpr uint32_t kStatusBlockMagic = 0x42575354; // "BWST"
constexpr const char* kStatusShmFilePath = "/tmp/beatwire_daemon_status_shm.bin";
