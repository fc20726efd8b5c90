#include "Syncwarden.h"

#include "ConsoleOutput.h"

#include <ableton/Link.hpp>

#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr uint16_t kPluginPort = 9000;
constexpr auto kStatusLinePeriod = std::chrono::seconds(1);

// On macOS address reuse lets a UDP socket bind while an old one lingers but
// still refuses a port that another socket holds. Linux lets two reusing UDP
// sockets share the port, so a second Syncwarden would silently take half of
// the commands: there the option stays off and the second bind fails.
#ifdef __APPLE__
constexpr int kReuseAddress = 1;
#else
constexpr int kReuseAddress = 0;
#endif

} // namespace

Syncwarden::Syncwarden() = default;

// The threads go before the Link peer they use; `stop` has joined them. The
// wake-up pipe stays until here, as a signal may still come during `stop`.
Syncwarden::~Syncwarden()
{
    for (const int fd : shutdownWake)
        if (fd >= 0)
            ::close(fd);
}

void Syncwarden::requestSignalShutdown()
{
    running.store(false);
    if (shutdownWake[1] < 0)
        return;
    const int savedErrno = errno;
    const char wake = 1;
    // Non-blocking: when the pipe is full, the main loop is awake already.
    const ssize_t written = ::write(shutdownWake[1], &wake, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

bool Syncwarden::start()
{
    if (!openPluginSocket() || !openSharedStatus() || !openShutdownWake() || !startLink() || !startThreads())
    {
        // Nothing may stay open or running after a failed start, Link's own threads included.
        releaseResources();
        return false;
    }

    logLine("=== Syncwarden with Real Ableton Link Started ===");
    logLine("Listening for plugin on port 9000");
    logLine("Broadcasting with proper Ableton Link protocol");
    logLine("Press Ctrl+C to stop");
    logLine("=========================================================");

    writeStatus();
    return true;
}

bool Syncwarden::openPluginSocket()
{
    pluginSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (pluginSocket < 0)
    {
        errorLine("Failed to create plugin UDP socket");
        return false;
    }

    if (::setsockopt(pluginSocket, SOL_SOCKET, SO_REUSEADDR, &kReuseAddress, sizeof kReuseAddress) < 0)
    {
        errorLine("Failed to set socket reuse option");
        return false;
    }

    // Loopback only: the plug-in sends from this computer, and nobody else on
    // the network may start, stop or retime the Link session.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(kPluginPort);
    if (::bind(pluginSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
    {
        errorLine("Failed to bind plugin socket to port 9000");
        return false;
    }
    return true;
}

bool Syncwarden::openSharedStatus()
{
    if (initializeSharedStatus())
        return true;
    errorLine("Failed to initialize shared status memory");
    return false;
}

// The main loop sleeps on this pipe until the next status line is due; the
// signal handler writes into it, so a stop does not wait for that line.
bool Syncwarden::openShutdownWake()
{
    if (::pipe(shutdownWake) == 0)
    {
        for (const int fd : shutdownWake)
        {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        return true;
    }
    errorLine("Failed to create the shutdown wake-up pipe");
    return false;
}

bool Syncwarden::startLink()
{
    try
    {
        link = std::make_unique<ableton::Link>(BeatwireSyncSettings::kInitialTempoBpm);
        link->enable(true);
        link->enableStartStopSync(true);
        logLine("✅ Ableton Link SDK initialized successfully!");
        logLine("✅ Link enabled: ", link->isEnabled() ? "YES" : "NO");
        logLine("✅ Start/Stop sync: ", link->isStartStopSyncEnabled() ? "YES" : "NO");
        return true;
    }
    catch (const std::exception& error)
    {
        errorLine("❌ Failed to initialize Ableton Link: ", error.what());
        return false;
    }
}

bool Syncwarden::startThreads()
{
    quantum.store(4.0);
    running.store(true);
    try
    {
        listenerThread = std::thread([this] { listenForPlugin(); });
        linkThread = std::thread([this] { driveLinkSession(); });
        return true;
    }
    catch (const std::system_error& error)
    {
        errorLine("Failed to start daemon threads: ", error.what());
        running.store(false);
        if (listenerThread.joinable())
        {
            wakeListener();
            listenerThread.join();
        }
        return false;
    }
}

void Syncwarden::run()
{
    int seconds = 0;
    auto nextStatusLine = std::chrono::steady_clock::now() + kStatusLinePeriod;
    while (running.load())
    {
        sleepUntilShutdownOr(nextStatusLine);
        if (!running.load() || std::chrono::steady_clock::now() < nextStatusLine)
            continue;
        nextStatusLine += kStatusLinePeriod;
        ++seconds;
        followStatusPath();
        sayRepeatedRepairCounts();
        if (!link)
            continue;
        const std::size_t peers = link->numPeers();
        const bool enabled = link->isEnabled();
        statusLine("\r", "Status: ", playing.load() ? "PLAYING" : "STOPPED", " | Tempo: ", pluginTempo.load(),
                   " BPM | Link: ", enabled ? "ENABLED" : "DISABLED", " | Peers: ", peers, " | Uptime: ", seconds, "s");
    }
    logLine();
}

void Syncwarden::sleepUntilShutdownOr(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return;
    // Whatever wakes it, the loop looks at `running` again; the byte stays,
    // as `running` never turns true again.
    pollfd wake{shutdownWake[0], POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(left.count()));
}

void Syncwarden::stop()
{
    if (stopped.exchange(true))
        return;
    running.store(false);
    if (listenerThread.joinable())
    {
        wakeListener();
        listenerThread.join();
    }
    if (linkThread.joinable())
        linkThread.join();
    releaseResources();
    logLine("=== Syncwarden Stopped ===");
}

// The listener waits up to a second for a datagram; an empty one sent to its
// own address ends that wait at once.
void Syncwarden::wakeListener()
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(pluginSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    const int waker = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (waker < 0)
        return;
    ::sendto(waker, "", 0, 0, reinterpret_cast<const sockaddr*>(&address), length);
    ::close(waker);
}

void Syncwarden::releaseResources()
{
    if (pluginSocket >= 0)
        ::close(pluginSocket);
    pluginSocket = -1;
    cleanupSharedStatus();
    if (link)
    {
        link->enable(false);
        link.reset();
    }
}
