#include "platform/ChildTask.h"

#include "platform/RunLoop.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <spawn.h>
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
    if (launched)
    {
        failureReason = "task already launched";
        return false;
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Own process group: a terminal's Ctrl-C meant for the app does not reach
    // the child behind the app's back. Signal dispositions and the mask start
    // fresh, whatever the app's toolkit changed.
    sigset_t allSignals;
    sigset_t noSignals;
    sigfillset(&allSignals);
    sigemptyset(&noSignals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Only the standard streams are inherited: the toolkit's sockets and
    // pipes must not leak into the child.
    posix_spawn_file_actions_t fileActions;
    posix_spawn_file_actions_init(&fileActions);
    posix_spawn_file_actions_addclosefrom_np(&fileActions, 3);

    char* const arguments[] = { const_cast<char*>(path.c_str()), nullptr };
    pid_t child = -1;
    const int result = ::posix_spawn(&child, path.c_str(), &fileActions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&fileActions);
    posix_spawnattr_destroy(&attributes);

    if (result != 0)
    {
        failureReason = std::strerror(result);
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
