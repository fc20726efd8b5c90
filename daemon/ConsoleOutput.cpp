#include "ConsoleOutput.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace
{

// About a megabyte at most, far more than a console that is read falls behind.
constexpr std::size_t kMaxWaitingTexts = 1024;

struct Text
{
    ConsoleStream stream;
    std::string text;
    int64_t lostBefore; // texts dropped just before this one
};

// Writes all of `text` unless the descriptor fails; a console that is gone
// (a closed pipe, SIGPIPE ignored) loses it quietly. Only the writer thread
// ever waits here.
void writeWhole(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();)
    {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written > 0)
        {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // Someone else made the shared descriptor non-blocking: wait for room.
        pollfd room{fd, POLLOUT, 0};
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&room, 1, -1) >= 0)
            continue;
        return;
    }
}

std::string lostNotice(int64_t lost)
{
    return "\n>>> " + std::to_string(lost) + " console lines lost: the console was full <<<\n";
}

class Console
{
public:
    Console()
    {
        // The writer takes no signal: a shutdown signal belongs to the main thread.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try
        {
            std::thread([this] { writeTexts(); }).detach();
            writerRunning = true;
        }
        catch (const std::system_error&)
        {
            // No writer: the console stays silent and the daemon goes on.
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void add(ConsoleStream stream, const std::function<void(std::ostream&)>& format, bool fixesNumbers)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!writerRunning)
            return;
        if (waiting.size() >= kMaxWaitingTexts)
        {
            ++lost;
            return;
        }
        numbersFixed = numbersFixed || (fixesNumbers && stream == ConsoleStream::Output);
        std::ostringstream text;
        if (numbersFixed && stream == ConsoleStream::Output)
            text << std::fixed << std::setprecision(1);
        format(text);
        waiting.push_back({stream, text.str(), lost});
        lost = 0;
        textWaiting.notify_one();
    }

    void finish(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        allWritten.wait_for(lock, limit, [&] { return !writerRunning || (waiting.empty() && lost == 0 && !writing); });
    }

private:
    void writeTexts()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            textWaiting.wait(lock, [&] { return !waiting.empty() || lost > 0; });
            // Texts lost after the last one queued are told of once the queue is written.
            const bool onlyLost = waiting.empty();
            Text next = onlyLost ? Text{ConsoleStream::Output, {}, lost} : std::move(waiting.front());
            if (onlyLost)
                lost = 0;
            else
                waiting.pop_front();
            writing = true;
            lock.unlock();
            if (next.lostBefore > 0)
                writeWhole(STDOUT_FILENO, lostNotice(next.lostBefore));
            writeWhole(next.stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO, next.text);
            lock.lock();
            writing = false;
            if (waiting.empty() && lost == 0)
                allWritten.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable textWaiting;
    std::condition_variable allWritten;
    std::deque<Text> waiting;  // under mutex
    int64_t lost = 0;          // under mutex: dropped since the last text queued
    bool numbersFixed = false; // under mutex
    bool writing = false;      // under mutex: the writer has a text in hand
    bool writerRunning = false; // set before any text is queued
};

// Never destroyed: at exit the writer may still wait on a console that takes
// nothing, and must not find its queue gone.
Console& console()
{
    static Console* const instance = new Console;
    return *instance;
}

} // namespace

void writeToConsole(ConsoleStream stream, const std::function<void(std::ostream&)>& format, bool fixesNumbers)
{
    console().add(stream, format, fixesNumbers);
}

void finishConsole(std::chrono::milliseconds limit)
{
    console().finish(limit);
}
