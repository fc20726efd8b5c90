/*
 * Opens a UDP socket, binds it to Link's discovery port, joins and then leaves the discovery
 * group, and closes it; a failing step closes the socket and returns quietly.
 */
#include "LocalNetworkProbe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

void BeatwirePingLocalNetworkForPermission()
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0)
        return;
    // Close-on-exec set apart, as macOS has no SOCK_CLOEXEC.
    ::fcntl(probe, F_SETFD, FD_CLOEXEC);

    // Address reuse lets this bind share the port with other sockets that also set it.
    const int reuse = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    // Left zeroed, the address binds every local interface.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kLinkDiscoveryPort);
    if (::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(probe);
        return;
    }

    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = ::inet_addr(kLinkDiscoveryGroup);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(probe, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
    {
        ::close(probe);
        return;
    }
    ::setsockopt(probe, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership, sizeof membership);
    ::close(probe);
}
