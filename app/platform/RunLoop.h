#pragma once

#include <functional>

// The longest single turn of the message loop while the app waits for
// something, so timers and notices keep being serviced during the wait.
inline constexpr int kRunLoopSliceMs = 50;

namespace juce
{
class Component;
}

// Turns the message loop for at most `milliseconds`, dispatching whatever
// arrives. Once the app has been asked to quit the loop no longer dispatches;
// the call then only lets the time pass. Safe to call from inside any event
// the loop dispatches, to any depth. Message thread only.
void runMessageLoopSlice(int milliseconds);

// Puts `modal` into its modal state and turns the loop, as
// `runMessageLoopSlice` does, until it leaves that state or the app has been
// asked to quit; then gives the keyboard focus back to where it was.
// Message thread only.
void runModalLoop(juce::Component& modal);

// Asks the application to quit and wakes the message loop, so a quit posted
// from inside a nested loop is not left waiting for an unrelated event.
// Message thread only.
void requestApplicationQuit();

// A repeating timer that the message loop services itself, as a run-loop
// timer is: a tick wakes the message thread and nothing else. Ticks missed
// while the thread was busy come as one. Message thread only.
class RunLoopTimer
{
public:
    explicit RunLoopTimer(std::function<void()> tick);
    ~RunLoopTimer();
    RunLoopTimer(const RunLoopTimer&) = delete;
    RunLoopTimer& operator=(const RunLoopTimer&) = delete;

    // The first tick comes one interval from now; a running timer starts over.
    void startTimer(int intervalMs);
    void stopTimer();
    bool isTimerRunning() const { return running; }

private:
    void expired();

    const std::function<void()> onTick;
    int fd = -1;
    bool running = false;
};

// Calls `quit` on the message thread when the process receives SIGTERM (the
// system's way of asking a program to end), SIGHUP (its terminal closed),
// SIGINT (Ctrl-C) or SIGQUIT, also inside a nested wait, so the app still
// stops its child and tidies up. Call once, on the message thread, after the
// toolkit has set up its own handlers.
void quitOnTerminationSignal(std::function<void()> quit);
