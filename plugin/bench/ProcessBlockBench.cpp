// Time per processBlock, and heap allocations per block, for a host that
// rolls, next to the floor: one bare send of the same datagram on a connected
// socket. Run it isolated (scripts/bench-plugin.sh): it binds 127.0.0.1:9000.

#include "AllocationCounter.h"
#include "CommandText.h"
#include "HostTime.h"
#include "PluginTestHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;
// Blocks run untimed first, so one-time first-use work falls outside the timed figures.
constexpr int kWarmUpBlocks = 2000;
constexpr int kTimedBlocks = 50000;

sockaddr_in daemonAddress()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Stands in for Syncwarden: takes every datagram off the port and drops it.
class Drain
{
public:
    Drain()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // A large receive buffer lets the drain keep up while tens of thousands of datagrams
        // arrive back to back.
        const int bufferBytes = 16 * 1024 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);
        // The 100 ms receive timeout wakes the drain thread, so it sees stopping and the
        // destructor's join returns within about that time.
        const timeval tick{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        const auto address = daemonAddress();
        // A failed bind ends the process before any timing starts.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            std::perror("bind 127.0.0.1:9000 (run it through scripts/bench-plugin.sh)");
            std::exit(1);
        }
        thread = std::thread([this] {
            char buffer[2048];
            while (!stopping)
                ::recv(fd, buffer, sizeof buffer, 0);
        });
    }

    ~Drain()
    {
        // stopping is set before join. The thread notices it once its current recv returns or
        // times out.
        stopping = true;
        thread.join();
        ::close(fd);
    }

private:
    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

struct Figures
{
    double medianMicros, p99Micros, allocationsPerBlock;
};

Figures summarise(std::vector<double> micros, std::int64_t allocations)
{
    std::sort(micros.begin(), micros.end());
    // The median is the middle of the sorted samples and p99 the element at 99 percent of the
    // count. With 50,000 samples these are indices 25,000 and 49,500.
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100],
            static_cast<double>(allocations) / static_cast<double>(micros.size())};
}

Figures benchProcessBlock(juce::AudioProcessor::WrapperType wrapper, int blockSize)
{
    beatwire::testing::TestHost host(wrapper, 48000.0, blockSize);
    host.playHead.position = beatwire::testing::hostPosition(true, 0.0, 120.0, 0);
    // Warm-up runs on a rolling play head, so the timed blocks continue playback that is already
    // under way.
    host.playHead.rolling = true;
    host.blocks(kWarmUpBlocks);

    juce::MidiBuffer midi;
    std::vector<double> micros;
    micros.reserve(kTimedBlocks);
    std::int64_t allocations = 0;
    for (int i = 0; i < kTimedBlocks; ++i)
    {
        const beatwire::testing::CountAllocations counter;
        // The clock brackets processBlock alone. The play head advances outside the timed window,
        // so each block sees a new position.
        const auto start = Clock::now();
        host.processor().processBlock(host.buffer, midi);
        const auto end = Clock::now();
        allocations += counter.count();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        host.playHead.advance(blockSize, host.sampleRate);
    }
    return summarise(std::move(micros), allocations);
}

Figures benchBareSend()
{
    // The floor uses a connected UDP socket, so each send needs no destination address and is
    // timed on its own.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto address = daemonAddress();
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const CommandText tempo = tempoCommand(120.0, getHostTimeMicrosMatchingLinkClock());

    std::vector<double> micros;
    micros.reserve(kTimedBlocks);
    for (int i = 0; i < kWarmUpBlocks + kTimedBlocks; ++i)
    {
        const auto start = Clock::now();
        ::sendto(fd, tempo.data(), tempo.size(), 0, nullptr, 0);
        const auto end = Clock::now();
        // The first kWarmUpBlocks sends are discarded, matching the warm-up of the processBlock
        // runs.
        if (i >= kWarmUpBlocks)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    ::close(fd);
    // Nothing is counted here, so allocations per block read as zero.
    return summarise(std::move(micros), 0);
}

} // namespace

int main()
{
    // The plug-in's console lines would drown the table.
    FILE* table = ::fdopen(::dup(STDOUT_FILENO), "w");
    // Standard output is redirected only after its descriptor was duplicated, so the table still
    // reaches the original output.
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    // The drain binds before any send, so every datagram has a receiver. It lives until main
    // returns.
    const Drain drain;

    const Figures floor = benchBareSend();
    std::fprintf(table, "%-34s %12s %12s %14s %10s\n", "", "median (us)", "p99 (us)", "allocs/block", "x floor");
    std::fprintf(table, "%-34s %12.2f %12.2f %14s %10s\n", "floor: sendto, connected socket", floor.medianMicros,
                floor.p99Micros, "-", "1.00");

    struct Run
    {
        const char* name;
        juce::AudioProcessor::WrapperType wrapper;
        int blockSize;
    };
    const Run runs[] = {
        {"processBlock VST3, 64 frames", juce::AudioProcessor::wrapperType_VST3, 64},
        {"processBlock VST3, 512 frames", juce::AudioProcessor::wrapperType_VST3, 512},
        {"processBlock Audio Unit, 64 frames", juce::AudioProcessor::wrapperType_AudioUnit, 64},
        {"processBlock Audio Unit, 512 frames", juce::AudioProcessor::wrapperType_AudioUnit, 512},
    };
    for (const auto& run : runs)
    {
        // Each run builds its own test host, so the wrapper types and block sizes do not share
        // state.
        const Figures figures = benchProcessBlock(run.wrapper, run.blockSize);
        std::fprintf(table, "%-34s %12.2f %12.2f %14.3f %10.2f\n", run.name, figures.medianMicros, figures.p99Micros,
                    figures.allocationsPerBlock, figures.medianMicros / floor.medianMicros);
    }
    std::fprintf(table, "(%d timed blocks each after %d warm-up blocks, 48 kHz, rolling play head, sync on)\n",
                kTimedBlocks, kWarmUpBlocks);
    std::fclose(table);
    return 0;
}
