#include "platform/ChildTask.h"

#include "platform/RunLoop.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
int openProcessFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The child's side between fork and exec: async-signal-safe calls only, as
// the app's other threads may have held any lock at the fork. An exec that
// fails reports its errno through `failurePipe`.
[[noreturn]] void execChild(const char* path, char* const arguments[], char* const environment[], pid_t app,
                            int failurePipe)
{
    // Signal dispositions and the mask start fresh, whatever the app's
    // toolkit changed.
    struct sigaction defaultAction{};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaultAction, nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);

    // Own process group: a terminal's Ctrl-C meant for the app does not reach
    // the child behind the app's back.
    ::setpgid(0, 0);

    // However the app ends, even killed, the child gets SIGTERM and stops in
    // order. The signal comes when the thread that forked ends: that is the
    // app's main thread, which lives as long as the app. An app that died
    // before the signal was armed is seen as a new parent.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != app)
        ::raise(SIGTERM);

    // Only the standard streams are inherited: the toolkit's sockets and
    // pipes must not leak into the child. The failure pipe stays open until
    // the exec.
    ::dup2(failurePipe, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    ::closefrom(4);

    ::execve(path, arguments, environment);
    const int failure = errno;
    (void) !::write(3, &failure, sizeof failure);
    ::_exit(127);
}
} // namespace

ChildTask::ChildTask(std::string launchPath)
    : path(std::move(launchPath))
{
}

ChildTask::~ChildTask()
{
    stopWatching();
}

bool ChildTask::launch(std::string& failureReason)
{
    // The child's parent-death signal comes when the thread that forked it
    // ends, and only the main thread lasts as long as the app: a child forked
    // elsewhere would be stopped behind the app's back. Checked in every
    // build, as the app is built with assertions off; nothing has run yet.
    if (::gettid() != ::getpid())
    {
        std::fputs("ChildTask::launch must run on the main thread\n", stderr);
        std::abort();
    }

    if (launched)
    {
        failureReason = "task already launched";
        return false;
    }

    // Closed in the app once the child has execed, or written to by a child
    // whose exec failed.
    int failurePipe[2];
    if (::pipe2(failurePipe, O_CLOEXEC) != 0)
    {
        failureReason = std::strerror(errno);
        return false;
    }

    char* const arguments[] = { const_cast<char*>(path.c_str()), nullptr };
    char* const* const environment = environ;
    const pid_t app = ::getpid();
    // No handler of the app may run in the child before it has reset them.
    sigset_t allSignals;
    sigset_t previousMask;
    sigfillset(&allSignals);
    ::pthread_sigmask(SIG_SETMASK, &allSignals, &previousMask);
    const pid_t child = ::fork();
    if (child == 0)
        execChild(path.c_str(), arguments, environment, app, failurePipe[1]);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(failurePipe[1]);

    // End of file: the exec succeeded.
    int execError = 0;
    ssize_t received = -1;
    if (child > 0)
    {
        do
            received = ::read(failurePipe[0], &execError, sizeof execError);
        while (received < 0 && errno == EINTR);
    }
    ::close(failurePipe[0]);

    if (child < 0 || received == static_cast<ssize_t>(sizeof execError))
    {
        if (child > 0)
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        failureReason = std::strerror(child < 0 ? forkError : execError);
        return false;
    }

    launched = true;
    pid = child;
    processFd = openProcessFd(pid);
    if (processFd >= 0)
        juce::LinuxEventLoop::registerFdCallback(processFd, [this](int) { deliverTerminationNotice(); });
    return true;
}

bool ChildTask::isRunning()
{
    if (!launched || ended)
        return false;
    int waitStatus = 0;
    const pid_t result = ::waitpid(pid, &waitStatus, WNOHANG);
    if (result == pid)
        collectExit(waitStatus);
    else if (result < 0 && errno == ECHILD)
        collectExit(0);
    return !ended;
}

void ChildTask::terminate()
{
    if (isRunning())
        ::kill(pid, SIGTERM);
}

void ChildTask::waitUntilExit()
{
    while (isRunning())
        runMessageLoopSlice(kRunLoopSliceMs);
    // Whoever waits here hears of the end before the wait returns.
    if (processFd >= 0)
        deliverTerminationNotice();
}

void ChildTask::collectExit(int waitStatus)
{
    ended = true;
    status = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

void ChildTask::stopWatching()
{
    if (processFd < 0)
        return;
    juce::LinuxEventLoop::unregisterFdCallback(processFd);
    ::close(processFd);
    processFd = -1;
}

void ChildTask::deliverTerminationNotice()
{
    // The descriptor turns readable once the child has ended.
    if (isRunning())
        return;
    stopWatching();
    if (auto notice = onTerminated)
        notice();
}
