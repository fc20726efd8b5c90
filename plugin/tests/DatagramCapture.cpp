#include "DatagramCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace beatwire::testing
{

namespace
{

constexpr int kPort = 9000;
constexpr const char* kMarkerPrefix = "\x01marker ";

sockaddr_in loopbackPort()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

DatagramCapture::DatagramCapture()
{
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error("capture socket: " + std::string(std::strerror(errno)));
    // Room for every tempo datagram of a long test between two collects.
    const int bufferBytes = 16 * 1024 * 1024;
    // SO_RCVBUFFORCE can exceed the system limit but needs privilege; when refused, SO_RCVBUF asks
    // for the same size, which the kernel may cap.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // Without this timeout recv would block forever on a quiet port, and the destructor's join
    // would never return.
    const timeval tick{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    const auto address = loopbackPort();
    // A throwing constructor runs no destructor, so the socket is closed here by hand.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("capture bind 127.0.0.1:9000: " + reason);
    }
    receiver = std::thread([this] { receive(); });
}

DatagramCapture::~DatagramCapture()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    receiver.join();
    ::close(fd);
}

void DatagramCapture::receive()
{
    // recv cuts a datagram longer than 2048 bytes to this size.
    char buffer[2048];
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Any error, not only the timeout, goes back round to check stopping.
        if (got < 0)
            continue; // the 100 ms tick: look at `stopping` again
        const std::lock_guard<std::mutex> lock(mutex);
        datagrams.emplace_back(buffer, static_cast<std::size_t>(got));
        arrived.notify_all();
    }
}

std::vector<std::string> DatagramCapture::collect(std::chrono::milliseconds timeout)
{
    std::string marker;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The counter makes each marker's text distinct, so a later collect never stops at an
        // earlier marker.
        marker = kMarkerPrefix + std::to_string(++markersSent);
    }
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto address = loopbackPort();
    ::sendto(sender, marker.data(), marker.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(sender);

    std::unique_lock<std::mutex> lock(mutex);
    auto markerAt = datagrams.end();
    const bool seen = arrived.wait_for(lock, timeout, [&] {
        markerAt = std::find(datagrams.begin(), datagrams.end(), marker);
        return markerAt != datagrams.end();
    });
    if (!seen)
        throw std::runtime_error("capture marker did not come back");
    // Example: held {A, B, marker 3, C} returns {A, B} and leaves {C} for the next call.
    std::vector<std::string> before(datagrams.begin(), markerAt);
    datagrams.erase(datagrams.begin(), markerAt + 1);
    return before;
}

std::vector<std::string> DatagramCapture::waitForCount(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!arrived.wait_for(lock, timeout, [&] { return datagrams.size() >= count; }))
        throw std::runtime_error("expected " + std::to_string(count) + " datagrams, got " + std::to_string(datagrams.size()));
    return datagrams;
}

// A word matches only as the whole datagram or before a space, so "STOP" matches neither
// "STOP_SYNC 5" nor "STOPPED".
std::vector<std::string> withWord(const std::vector<std::string>& datagrams, const std::string& word)
{
    std::vector<std::string> matching;
    for (const auto& datagram : datagrams)
        if (startsWith(datagram, word + " ") || datagram == word)
            matching.push_back(datagram);
    return matching;
}

std::vector<std::string> withoutTempo(const std::vector<std::string>& datagrams)
{
    std::vector<std::string> commands;
    // A bare "BPM" with no trailing space is kept.
    for (const auto& datagram : datagrams)
        if (!startsWith(datagram, "BPM "))
            commands.push_back(datagram);
    return commands;
}

} // namespace beatwire::testing
