#pragma once

#include "PollUntil.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// The built Syncwarden running as a real child process, its standard output
// and standard error read through pipes as they come. With `clockAhead`, it
// runs in a time namespace whose monotonic clocks (Link's among them) are that
// far ahead of the test's, as on a machine up for so much longer.
class SyncwardenProcess
{
public:
    explicit SyncwardenProcess(const std::vector<std::string>& arguments = {},
                               std::chrono::seconds clockAhead = std::chrono::seconds(0));
    ~SyncwardenProcess();

    // Waits until standard output holds `text` at or after `from`; returns
    // the position just after it, or std::string::npos after the time-out.
    std::size_t waitForOutput(const std::string& text, std::size_t from = 0,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for each of `lines` in turn, each after the one before: lines that
    // other threads write may come in between. Returns the position after
    // the last one, or std::string::npos after the time-out.
    std::size_t waitForLinesInOrder(std::initializer_list<std::string> lines, std::size_t from = 0);
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits for the banner and the first status write; returns the output
    // position after them.
    std::size_t waitUntilStarted();

    std::string output() const;
    // Whether standard output holds `text` exactly at `at`.
    bool outputHasAt(std::size_t at, const std::string& text) const;
    std::string errors() const;

    void signal(int number);
    // The exit code, once all the output is read; nothing when the process
    // has not ended in time or was ended by a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void readPipes();

    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    bool reaped = false;
    std::thread reader;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::string out; // reader thread appends, test thread reads; under mutex
    std::string err; // as out
    bool pipesClosed = false; // under mutex
};

// Starts the built Syncwarden with its standard output and error going into
// a pipe that nobody reads: its reading end is closed before the start.
// Returns the process id; the caller reaps it.
pid_t launchSyncwardenWithClosedConsole();

// The built Syncwarden started with these as its standard input, output and
// error (-1: closed), for what it does with a console that nobody reads or
// none at all. Killed and reaped at the end if it has not ended by then.
class SyncwardenOnDescriptors
{
public:
    SyncwardenOnDescriptors(int in, int out, int err);
    ~SyncwardenOnDescriptors();
    SyncwardenOnDescriptors(const SyncwardenOnDescriptors&) = delete;
    SyncwardenOnDescriptors& operator=(const SyncwardenOnDescriptors&) = delete;

    void signal(int number);
    // The exit code; nothing when the process has not ended in time or was
    // ended by a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid = -1;
    bool reaped = false;
    int status = 0; // once reaped
};

// Sends one datagram to Syncwarden's command port on 127.0.0.1.
void sendCommand(const std::string& text);

// Polls `condition` closely, as Syncwarden answers within milliseconds.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return beatwire::testing::pollUntil(condition, timeout, std::chrono::milliseconds(2));
}
