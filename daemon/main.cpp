#include "ConsoleOutput.h"
#include "MappingFaultGuard.h"
#include "Syncwarden.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace
{

// At the end the console gets this long to take the last lines; one that
// takes nothing must not keep the stopped daemon alive.
constexpr auto kConsoleFinishLimit = std::chrono::milliseconds(200);

std::atomic<Syncwarden*> g_daemon{nullptr};

void signalHandler(int)
{
    if (Syncwarden* daemon = g_daemon.load())
        daemon->requestSignalShutdown();
}

sigset_t shutdownSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Started with standard input, output or error closed, the command socket
// and the status file would take those numbers and console text would land
// in the status block. /dev/null takes each closed one: open returns the
// lowest free number, and the ones below are open by then.
void openNullOnClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            ::open("/dev/null", O_RDWR);
}

} // namespace

int main(int, char**)
{
    unblockBusErrors();
    openNullOnClosedStandardDescriptors();
    Syncwarden daemon;
    g_daemon.store(&daemon);

    // Every thread that start creates, Link's own included, inherits these
    // signals blocked, so the handler only ever runs on this thread. A signal
    // that arrives during start-up waits until start is done and then ends
    // the daemon at once.
    const sigset_t signals = shutdownSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGINT, signalHandler);
    std::signal(SIGTERM, signalHandler);
    // A console that nobody reads any more (its pipe closed) must not end the
    // Link peer: the writes fail quietly and the daemon goes on.
    std::signal(SIGPIPE, SIG_IGN);

    const bool started = daemon.start();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    if (!started)
    {
        g_daemon.store(nullptr);
        errorLine("Failed to start daemon");
        finishConsole(kConsoleFinishLimit);
        return 1;
    }
    daemon.run();
    daemon.stop();
    // The handler runs only on this thread, so once this store is done no
    // signal can reach the object that is about to be destroyed.
    g_daemon.store(nullptr);
    finishConsole(kConsoleFinishLimit);
    return 0;
}
