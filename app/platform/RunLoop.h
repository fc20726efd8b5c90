#pragma once

#include <functional>

// The longest single turn of the message loop while the app waits for
// something, so timers and notices keep being serviced during the wait.
inline constexpr int kRunLoopSliceMs = 50;

// Turns the message loop for at most `milliseconds`, dispatching whatever
// arrives. Once the app has been asked to quit the loop no longer dispatches;
// the call then only lets the time pass. Message thread only.
void runMessageLoopSlice(int milliseconds);

// Asks the application to quit and wakes the message loop, so a quit posted
// from inside a nested loop is not left waiting for an unrelated event.
// Message thread only.
void requestApplicationQuit();

// Calls `quit` on the message thread when the process receives SIGTERM (the
// system's way of asking a program to end), SIGHUP (its terminal closed) or
// SIGQUIT, so the app still stops its child and tidies up. Call once, on the
// message thread.
void quitOnTerminationSignal(std::function<void()> quit);
