/*
 * Starts a command with posix_spawnp, with stdin read from /dev/null and stdout and stderr both
 * written to a log file that is truncated at start. The extra environment entries come before the
 * inherited ones. waitForExit polls for the exit, and terminate sends SIGTERM and then SIGKILL if
 * the grace time runs out. The exit status is cached once the child is reaped. The destructor
 * terminates a child that has not been reaped.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace beatwire::testing
{

namespace
{

int exitStatusOf(int raw)
{
    // A normal exit gives its exit code; death by a signal gives the negative signal number, so
    // SIGKILL reads as −9.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& logPath,
                           const std::vector<std::string>& extraEnvironment)
    : log(logPath)
{
    // Pointers into command's strings, valid for the spawn call because command outlives it.
    std::vector<char*> arguments;
    for (const auto& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> environmentPointers;
    // data() gives the non-const char pointers that posix_spawnp needs; environment stays alive
    // until the call returns.
    for (auto& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open above, so stderr shares the log file's descriptor.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawnp looks arguments[0] up on PATH and returns an error number instead of setting
    // errno, which is why strerror is given failed.
    const int failed = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(failed));
}

ChildProcess::~ChildProcess()
{
    if (!status)
        terminate();
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status)
    {
        int raw = 0;
        // With WNOHANG the call returns 0 while the child runs, so the loop polls every 20 ms
        // until the deadline and then returns empty.
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid)
            status = exitStatusOf(raw);
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

// Returns at once once a status is known, so a child is never signalled or reaped twice.
int ChildProcess::terminate(std::chrono::milliseconds grace)
{
    if (status)
        return *status;
    ::kill(pid, SIGTERM);
    if (const auto ended = waitForExit(grace))
        return *ended;
    ::kill(pid, SIGKILL);
    // A blocking wait after SIGKILL, so the child is always reaped before its status is stored.
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = exitStatusOf(raw);
    return *status;
}

std::string ChildProcess::logText() const
{
    // Reads the whole log in binary; a missing file gives an empty string.
    std::ifstream in(log, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace beatwire::testing
