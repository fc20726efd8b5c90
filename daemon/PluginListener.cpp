/*
 * Receives the plug-in's datagrams on the listener thread, logs each one with its sender, parses
 * its text into a command and passes that to the handler for its kind. A parse failure is logged
 * and the loop goes on to the next datagram. A one-second receive time-out lets the loop check
 * `running` again and count idle seconds. An empty datagram that arrives once `running` is false
 * ends the thread, as does any receive error other than a time-out or an interrupted wait.
 */
#include "Syncwarden.h"

#include "ConsoleOutput.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace
{

// recvfrom is given one byte less than the buffer holds, so even a full read leaves room for the
// terminating NUL; a longer datagram is cut to this length.
constexpr std::size_t kMaxDatagramBytes = 1023;

} // namespace

void Syncwarden::listenForPlugin()
{
    sockaddr_in sender{};
    // 64-bit, so the numbers keep counting through years of tempo datagrams.
    int64_t packetNumber = 0;
    int64_t timeouts = 0;
    char buffer[kMaxDatagramBytes + 1];

    while (running.load())
    {
        // A stop is therefore seen within about a second, even if the empty wake-up datagram never
        // arrives.
        const timeval receiveTimeout{1, 0};
        ::setsockopt(pluginSocket, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);

        socklen_t senderLength = sizeof sender;
        const ssize_t received =
            ::recvfrom(pluginSocket, buffer, kMaxDatagramBytes, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);

        if (received > 0)
        {
            // received is at most 1023, so this index stays inside the 1024-byte buffer.
            buffer[received] = '\0';
            ++packetNumber;
            char senderAddress[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &sender.sin_addr, senderAddress, sizeof senderAddress);
            const std::string text(buffer); // up to the first NUL
            const ConsoleBatch oneWrite;

            logLine("\n>>> PACKET #", packetNumber, " from ", senderAddress, ":", ntohs(sender.sin_port), " <<<");
            logLine(">>> DATA: '", text, "' (", received, " bytes) <<<");
            try
            {
                handleCommand(parsePluginCommand(text));
            }
            catch (const std::exception& error)
            {
                logLine(">>> PARSE ERROR: ", error.what(), " <<<");
                logLine(">>> INVALID DATA: '", text, "' <<<");
            }
        }
        else if (received == 0 && !running.load())
        {
            return; // stop's wake-up, not a time-out
        }
        else if (received == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
        {
            ++timeouts;
            // With one-second waits, a line comes about every 10 idle seconds, at 10, 20, 30
            // time-outs.
            if (timeouts % 10 == 0)
                logLine(">>> Still listening for tempo packets... (", timeouts, " timeouts) <<<");
        }
        else if (errno != EINTR) // an interrupted wait is no error: listen again
        {
            // As perror words it, through the console so it never waits on it.
            errorLine("recvfrom error: ", std::strerror(errno));
            return;
        }
    }
}

// Arming and disarming share one handler, told apart by the flag.
void Syncwarden::handleCommand(const PluginCommand& command)
{
    switch (command.kind)
    {
        case PluginCommandKind::ArmSync: handleArmSync(true); break;
        case PluginCommandKind::DisarmSync: handleArmSync(false); break;
        case PluginCommandKind::StartSync: handleStartSync(command); break;
        case PluginCommandKind::StopSync: handleStopSync(command); break;
        case PluginCommandKind::DawStop: handleDawStop(command); break;
        case PluginCommandKind::Tempo: handleTempo(command); break;
    }
}
