#include "platform/RunLoop.h"

#include "ToolkitConnection.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

// The nested turns below stand in for the toolkit's own dispatch and reach
// into its Linux event loop.
#if JUCE_MAJOR_VERSION != 7 || JUCE_MINOR_VERSION != 0 || JUCE_BUILDNUMBER != 5
#error "RunLoop.cpp is written against JUCE 7.0.5's Linux event loop. Check that LinuxEventLoopInternal still offers getRegisteredFds and invokeEventLoopCallbackForFd, whether a loop turned inside one of its callbacks still frees the callbacks of the level it runs in, and whether X events already read by the toolkit's connection still wait for more X traffic; then change the version here."
#endif

namespace
{
// A pipe watched by the event loop: one byte written to it ends the loop's
// wait in poll.
class LoopWaker
{
public:
    LoopWaker()
    {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            fds[0] = fds[1] = -1;
        else
            juce::LinuxEventLoop::registerFdCallback(fds[0], [this](int) { drain(); });
    }

    void wake()
    {
        const char byte = 1;
        if (fds[1] >= 0)
            (void) !::write(fds[1], &byte, 1);
    }

private:
    void drain()
    {
        char bytes[64];
        while (::read(fds[0], bytes, sizeof bytes) > 0)
        {
        }
    }

    int fds[2] = { -1, -1 };
};
} // namespace

RunLoopTimer::RunLoopTimer(std::function<void()> tick)
    : onTick(std::move(tick))
    , fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
{
    if (fd >= 0)
        juce::LinuxEventLoop::registerFdCallback(fd, [this](int) { expired(); });
}

RunLoopTimer::~RunLoopTimer()
{
    if (fd < 0)
        return;
    juce::LinuxEventLoop::unregisterFdCallback(fd);
    ::close(fd);
}

void RunLoopTimer::startTimer(int intervalMs)
{
    const timespec interval{ intervalMs / 1000, (intervalMs % 1000) * 1000000L };
    const itimerspec schedule{ interval, interval };
    running = fd >= 0 && ::timerfd_settime(fd, 0, &schedule, nullptr) == 0;
}

void RunLoopTimer::stopTimer()
{
    const itimerspec disarmed{};
    if (fd >= 0)
        ::timerfd_settime(fd, 0, &disarmed, nullptr);
    running = false;
}

void RunLoopTimer::expired()
{
    std::uint64_t expirations = 0;
    const bool ticked = ::read(fd, &expirations, sizeof expirations) == sizeof expirations;
    if (ticked && running)
        onTick();
}

// JUCE 7.0.5's own dispatch keeps the batch of callbacks it is calling in
// one list shared by every level of the loop: a loop turned inside one of
// those callbacks (a stop's wait, an alert) refills that list under the outer
// level, which then goes on to call callbacks already freed. Nested turns
// therefore poll the loop's descriptors themselves and call each ready one's
// callback through the loop, one at a time, holding nothing across a call,
// and they take the X events that the connection has read already as well.
void runMessageLoopSlice(int milliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    const auto& messages = *juce::MessageManager::getInstance();
    for (;;)
    {
        const int left = static_cast<int>(std::ceil(deadline - juce::Time::getMillisecondCounterHiRes()));
        if (left <= 0)
            return;
        if (messages.hasStopMessageBeenSent())
        {
            juce::Thread::sleep(left);
            return;
        }
        std::vector<pollfd> watched;
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            watched.push_back({ fd, POLLIN, 0 });
        const int queued = toolkitConnectionWithQueuedEvents();
        const int ready = ::poll(watched.data(), static_cast<nfds_t>(watched.size()), queued >= 0 ? 0 : left);
        if (ready < 0 && errno != EINTR)
            return;
        for (const auto& entry : watched)
            if (entry.revents != 0 || entry.fd == queued)
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(entry.fd);
    }
}

void runModalLoop(juce::Component& modal)
{
    juce::Component::SafePointer<juce::Component> focused(juce::Component::getCurrentlyFocusedComponent());
    juce::Component::SafePointer<juce::Component> component(&modal);
    modal.enterModalState(true);
    while (component != nullptr && component->isCurrentlyModal(false)
           && !juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        runMessageLoopSlice(kRunLoopSliceMs);
    if (focused != nullptr && focused->isShowing())
        focused->grabKeyboardFocus();
}

void requestApplicationQuit()
{
    static LoopWaker waker;
    juce::JUCEApplicationBase::quit();
    waker.wake();
}

namespace
{
int terminationPipe[2] = { -1, -1 };

void noteTerminationSignal(int)
{
    const char byte = 1;
    (void) !::write(terminationPipe[1], &byte, 1);
}
} // namespace

void quitOnTerminationSignal(std::function<void()> quit)
{
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    juce::LinuxEventLoop::registerFdCallback(terminationPipe[0], [quit = std::move(quit)](int fd) {
        char bytes[16];
        while (::read(fd, bytes, sizeof bytes) > 0)
        {
        }
        quit();
    });
    struct sigaction action{};
    action.sa_handler = noteTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) or Ctrl-\ (SIGQUIT) would otherwise end the
    // app at once and leave Syncwarden, in its own process group, holding
    // its port. The toolkit's own Ctrl-C (SIGINT) handler only sets a flag
    // that its outermost loop reads, so a stop's wait or an alert would hold
    // that quit back; it takes the same way as the others.
    for (const int signal : { SIGTERM, SIGHUP, SIGQUIT, SIGINT })
        ::sigaction(signal, &action, nullptr);
}
