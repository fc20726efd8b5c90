/*
 * Lets a later launch by the same user ask the running one to reopen. The constructor claims a
 * per-user abstract Unix socket name and has the event loop call acceptKnock when a caller waits,
 * while knockOnRunningInstance connects to that name from the new process. Both ends build the
 * address through channelAddress, so their lengths match.
 */
#include "platform/ReopenChannel.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// An abstract socket: nothing on disk to go stale after a crash.
socklen_t channelAddress(sockaddr_un& address)
{
    const std::string name = "Beatwire.app/reopen/" + std::to_string(::getuid());
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Abstract names match on exact length and count no terminator: uid 1000 gives a 24-byte name
    // and a length of 2 + 1 + 24 = 27.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}
} // namespace

ReopenChannel::ReopenChannel(std::function<void()> onReopen)
    : reopen(std::move(onReopen))
{
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address;
    const auto length = channelAddress(address);
    // Bind fails while another process holds the name, and listener then stays -1 with nothing
    // registered.
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0)
    {
        if (listener >= 0)
            ::close(listener);
        listener = -1;
        return;
    }
    juce::LinuxEventLoop::registerFdCallback(listener, [this](int) { acceptKnock(); });
}

ReopenChannel::~ReopenChannel()
{
    if (listener < 0)
        return;
    juce::LinuxEventLoop::unregisterFdCallback(listener);
    ::close(listener);
}

bool ReopenChannel::knockOnRunningInstance()
{
    const int knocker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (knocker < 0)
        return false;
    sockaddr_un address;
    const auto length = channelAddress(address);
    // Connect succeeds once the listener's queue takes the call, and no data is sent; with nobody
    // bound it fails.
    const bool answered = ::connect(knocker, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(knocker);
    return answered;
}

void ReopenChannel::acceptKnock()
{
    // The listener is non-blocking, so a wakeup with nothing queued returns here.
    const int caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0)
        return;
    // Anyone on this machine can reach the name; only the same user counts.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const bool sameUser = ::getsockopt(caller, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
    ::close(caller);
    if (sameUser && reopen)
        reopen();
}
