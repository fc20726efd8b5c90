#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace beatwire::testing
{

// A program the test starts, with standard output and error in a file. It
// is ended (SIGTERM, then SIGKILL) by its PID when the object goes.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& command, const std::string& logPath,
                 const std::vector<std::string>& extraEnvironment = {});
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status once it has ended by itself within `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL after `grace`; the exit status (or -signal).
    int terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

    const std::string& logPath() const { return log; }
    std::string logText() const;

private:
    pid_t pid = -1;
    std::optional<int> status;
    std::string log;
};

} // namespace beatwire::testing
