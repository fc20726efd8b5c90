#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beatwire::testing
{

// Stands in for Syncwarden: binds UDP 127.0.0.1:9000 (inside the test's own
// network namespace) and keeps every datagram, in arrival order.
class DatagramCapture
{
public:
    DatagramCapture();
    ~DatagramCapture();

    DatagramCapture(const DatagramCapture&) = delete;
    DatagramCapture& operator=(const DatagramCapture&) = delete;

    // Everything that arrived since the last call and was sent before this
    // call: a marker datagram is sent to the port and awaited, so a command
    // that was never sent shows as missing rather than late. Throws when the
    // marker does not arrive within `timeout`.
    std::vector<std::string> collect(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits until at least `count` datagrams are held (for senders in other
    // processes, which no marker can follow); returns them all without
    // taking them. Throws after `timeout`.
    std::vector<std::string> waitForCount(std::size_t count,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void receive();

    int fd = -1;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> datagrams;
    unsigned markersSent = 0;
    bool stopping = false;
    std::thread receiver;
};

// The datagrams whose text begins with `word` (e.g. "BPM"), in order.
std::vector<std::string> withWord(const std::vector<std::string>& datagrams, const std::string& word);

// The datagrams whose word is not "BPM", in order: the commands.
std::vector<std::string> withoutTempo(const std::vector<std::string>& datagrams);

} // namespace beatwire::testing
