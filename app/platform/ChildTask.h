#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

// A child process started from a path with no arguments, the app's own
// environment, working folder and standard streams. Its end is noticed on the
// message thread through a process descriptor watched by the event loop.
// Message thread only.
class ChildTask
{
public:
    explicit ChildTask(std::string launchPath);
    ~ChildTask();
    ChildTask(const ChildTask&) = delete;
    ChildTask& operator=(const ChildTask&) = delete;

    // Starts the child once. On failure returns false and puts the platform's
    // reason into `failureReason`; the task then never ran. Main thread only:
    // called on any other thread, it ends the process.
    bool launch(std::string& failureReason);

    // True from a successful launch until the child has ended; collects the
    // child's exit as soon as it is seen, so the answer is always current.
    bool isRunning();

    pid_t processIdentifier() const { return pid; }

    // Asks the child to stop (SIGTERM).
    void terminate();

    // The exit code of a child that exited, or the number of the signal that
    // ended it; 0 before the end.
    int terminationStatus() const { return status; }

    // Turns the message loop until the child has ended, so notices and timers
    // keep being serviced meanwhile.
    void waitUntilExit();

    // The termination notice: called once on the message thread after the
    // child has ended, unless cleared before. Clearing it is how an observer
    // stops listening.
    std::function<void()> onTerminated;

private:
    void collectExit(int waitStatus);
    void stopWatching();
    void deliverTerminationNotice();

    const std::string path;
    pid_t pid = -1;
    int processFd = -1;
    bool launched = false;
    bool ended = false;
    int status = 0;
};
