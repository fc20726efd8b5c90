/*
 * Runs the built Syncwarden as a real child process for the daemon tests. SyncwardenProcess forks
 * it with standard output and error redirected into close-on-exec pipes, optionally inside a new
 * time namespace whose monotonic clock is ahead. A reader thread appends whatever arrives to two
 * strings under one mutex and wakes the waiters on a condition variable; the wait methods block on
 * it with a time-out. waitForExit reaps the child and then lets the reader see both pipes end, and
 * the destructors kill and reap whatever is still unreaped. launchSyncwarden puts chosen
 * descriptors in place of 0, 1 and 2, and sendCommand sends one UDP datagram to loopback port
 * 9000.
 */
#include "SyncwardenProcess.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

SyncwardenProcess::SyncwardenProcess(const std::vector<std::string>& arguments, std::chrono::seconds clockAhead)
{
    // Close-on-exec keeps the parent's ends out of the program; the copies dup2 makes on 1 and 2
    // do not carry the flag, so only those survive execv.
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // The path serves both as the file execv runs and as the program's argv[0], ahead of the
    // caller's arguments.
    std::vector<std::string> argv{SYNCWARDEN_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Everything the child needs is built before fork, so after fork the child only uses buffers
    // that already exist.
    std::vector<char*> argvPointers;
    for (auto& argument : argv)
        argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);

    // The time namespace's offset line is "<clock> <seconds> <nanoseconds>"; a clockAhead of 3600
    // s gives "monotonic 3600 0\n".
    const std::string clockOffsets = "monotonic " + std::to_string(clockAhead.count()) + " 0\n";

    pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // The new time namespace is entered at exec.
        if (clockAhead.count() != 0)
        {
            // The offsets must be written before any process runs in the new namespace; a failure
            // here ends the child with 126, apart from exec's 127.
            const int offsets = ::unshare(CLONE_NEWTIME) == 0 ? ::open("/proc/self/timens_offsets", O_WRONLY) : -1;
            if (offsets < 0 || ::write(offsets, clockOffsets.data(), clockOffsets.size()) < 0)
                ::_exit(126);
            ::close(offsets);
        }
        ::execv(argvPointers[0], argvPointers.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // With the write ends closed here, the reader sees end of file once the child closes its
    // copies.
    outFd = outPipe[0];
    errFd = errPipe[0];
    // Started last, as the thread reads outFd and errFd.
    reader = std::thread([this] { readPipes(); });
}

SyncwardenProcess::~SyncwardenProcess()
{
    // A pid already reaped by waitForExit may belong to another process by now, so it is killed
    // only while unreaped.
    if (!reaped)
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // The reader only stops when both pipes end or poll fails, so the join comes after the child
    // is killed.
    reader.join();
    ::close(outFd);
    ::close(errFd);
}

void SyncwardenProcess::readPipes()
{
    // A pipe that ends gets fd -1, which poll then skips; openPipes counts the ones left.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int openPipes = 2;
    char buffer[65536];
    while (openPipes > 0)
    {
        // A time-out of -1 blocks until a pipe is ready; a signal interrupting poll only restarts
        // it.
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (auto& fd : fds)
        {
            if (fd.fd < 0 || fd.revents == 0)
                continue;
            const ssize_t count = ::read(fd.fd, buffer, sizeof buffer);
            // 0 is end of file; an error counts as the pipe having ended too.
            if (count <= 0)
            {
                fd.fd = -1;
                --openPipes;
                continue;
            }
            // Its standard error goes on to the test's own too, so that a
            // sanitizer's report in Syncwarden is kept with the test's output.
            if (fd.fd == errFd)
            {
                const ssize_t echoed = ::write(STDERR_FILENO, buffer, static_cast<std::size_t>(count));
                // The echo's result is dropped on purpose; the cast keeps the compiler from
                // warning about it.
                static_cast<void>(echoed);
            }
            // Only the append is locked, so the echo to standard error never holds up the test
            // thread.
            std::lock_guard<std::mutex> lock(mutex);
            (fd.fd == outFd ? out : err).append(buffer, static_cast<std::size_t>(count));
            arrived.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Lets waitForExit know that no more output will arrive.
    pipesClosed = true;
    arrived.notify_all();
}

std::size_t SyncwardenProcess::waitForOutput(const std::string& text, std::size_t from,
                                             std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    std::size_t found = std::string::npos;
    // The predicate runs before any wait, so text already there returns at once; found keeps its
    // last search. With out "ab\nREADY\n" and text "READY", found is 3.
    arrived.wait_for(lock, timeout, [&] { return (found = out.find(text, from)) != std::string::npos; });
    // Position after the match: 3 + 5 = 8 in the example above.
    return found == std::string::npos ? found : found + text.size();
}

std::size_t SyncwardenProcess::waitForLinesInOrder(std::initializer_list<std::string> lines, std::size_t from)
{
    // Each search starts where the previous match ended; the first miss returns npos at once.
    for (const auto& line : lines)
        if ((from = waitForOutput(line, from)) == std::string::npos)
            break;
    return from;
}

bool SyncwardenProcess::waitForError(const std::string& text, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Searches the whole of standard error; there is no start position here.
    return arrived.wait_for(lock, timeout, [&] { return err.find(text) != std::string::npos; });
}

std::size_t SyncwardenProcess::waitUntilStarted()
{
    const auto banner = waitForOutput("=========================================================\n");
    // The status write is searched for only after the banner.
    return banner == std::string::npos ? banner : waitForOutput(">>> STATUS WRITTEN: ", banner);
}

std::string SyncwardenProcess::output() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return out;
}

bool SyncwardenProcess::outputHasAt(std::size_t at, const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // An `at` past the end of the output makes compare throw std::out_of_range; an `at` too near
    // the end compares a shorter tail and so does not match.
    return out.compare(at, text.size(), text) == 0;
}

std::string SyncwardenProcess::errors() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return err;
}

void SyncwardenProcess::signal(int number)
{
    if (!reaped)
        ::kill(pid, number);
}

std::optional<int> SyncwardenProcess::waitForExit(std::chrono::milliseconds timeout)
{
    int status = 0;
    // Polls waitpid with WNOHANG every 2 ms until it reports this child or the time-out passes.
    const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended)
        return std::nullopt;
    // Set before anything else so the destructor and signal no longer touch this pid.
    reaped = true;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to the same time-out again for the reader to see both pipes end.
        arrived.wait_for(lock, timeout, [&] { return pipesClosed; });
    }
    // A child ended by a signal has no exit code.
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

namespace
{

// -1 closes the descriptor; one that is already in place stays.
pid_t launchSyncwarden(int in, int out, int err)
{
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0)
    {
        ::signal(SIGPIPE, SIG_DFL);
        const int wanted[] = {in, out, err};
        // For in 0, out 5, err 5: descriptor 0 stays, 1 and 2 become copies of 5; a -1 closes that
        // number.
        for (int target = 0; target < 3; ++target)
        {
            if (wanted[target] < 0)
                ::close(target);
            else if (wanted[target] != target)
                ::dup2(wanted[target], target);
        }
        ::execl(SYNCWARDEN_PATH, SYNCWARDEN_PATH, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

} // namespace

pid_t launchSyncwardenWithClosedConsole()
{
    int console[2];
    if (::pipe2(console, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    ::close(console[0]);
    const pid_t child = launchSyncwarden(STDIN_FILENO, console[1], console[1]);
    ::close(console[1]);
    return child;
}

SyncwardenOnDescriptors::SyncwardenOnDescriptors(int in, int out, int err)
    : pid(launchSyncwarden(in, out, err))
{
}

SyncwardenOnDescriptors::~SyncwardenOnDescriptors()
{
    if (reaped)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void SyncwardenOnDescriptors::signal(int number)
{
    if (!reaped)
        ::kill(pid, number);
}

std::optional<int> SyncwardenOnDescriptors::waitForExit(std::chrono::milliseconds timeout)
{
    // Once reaped, the status is kept and later calls return the same answer without calling
    // waitpid again.
    reaped = reaped || eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!reaped || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

void sendCommand(const std::string& text)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 9000 in network byte order; nothing waits for a reply or checks the send.
    address.sin_port = htons(9000);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
}
