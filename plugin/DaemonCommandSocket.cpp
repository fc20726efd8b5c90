/*
 * Opens a UDP socket per command and addresses it to the daemon's loopback port in network byte
 * order, then sends the command's bytes once and closes the socket.
 */
#include "DaemonCommandSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

void sendCommandOnOwnSocket(const CommandText& command)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;

    sockaddr_in daemon{};
    daemon.sin_family = AF_INET;
    daemon.sin_port = htons(static_cast<std::uint16_t>(kDaemonPort));
    ::inet_pton(AF_INET, kDaemonHost, &daemon.sin_addr);

    ::sendto(fd, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&daemon), sizeof daemon);
    ::close(fd);
}
