#include "ConsoleOutput.h"

#include <atomic>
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
// How often a writer waiting for room looks whether it should give up.
constexpr int kGiveUpCheckMs = 50;

struct Text
{
    ConsoleStream stream;
    std::string text;
    int64_t lostBefore; // texts dropped just before this one
};

// Writes all of `text` unless the descriptor fails or `givingUp` turns true;
// a console that is gone (a closed pipe, SIGPIPE ignored) loses it quietly.
// It waits for room with poll, so the end can call it off; for a pipe, a
// text of at most PIPE_BUF bytes then goes in without waiting.
void writeWhole(int fd, const std::string& text, const std::atomic<bool>& givingUp)
{
    for (std::size_t done = 0; done < text.size() && !givingUp.load();)
    {
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, kGiveUpCheckMs);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t written = ready < 0 ? -1 : ::write(fd, text.data() + done, text.size() - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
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
            writer = std::thread([this] { writeTexts(); });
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
        // Even a status line that is dropped sets the format for what follows.
        numbersFixed = numbersFixed || (fixesNumbers && stream == ConsoleStream::Output);
        if (waiting.size() >= kMaxWaitingTexts)
        {
            ++lost;
            return;
        }
        std::ostringstream text;
        if (numbersFixed && stream == ConsoleStream::Output)
            text << std::fixed << std::setprecision(1);
        format(text);
        waiting.push_back({stream, text.str(), lost});
        lost = 0;
        textWaiting.notify_one();
    }

    // Waits for the queue to be written, then ends the writer, calling off a
    // write that still waits for room. A writer stuck inside write itself
    // (a terminal whose output is suspended) is left behind for exit to end.
    void finish(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!writerRunning)
            return;
        writerIdle.wait_for(lock, limit, [&] { return waiting.empty() && lost == 0 && !writing; });
        writerRunning = false;
        givingUp.store(true);
        textWaiting.notify_one();
        const bool ended = writerIdle.wait_for(lock, std::chrono::milliseconds(2 * kGiveUpCheckMs),
                                               [&] { return writerEnded; });
        lock.unlock();
        if (ended)
            writer.join();
        else
            writer.detach();
    }

private:
    void writeTexts()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            textWaiting.wait(lock, [&] { return !waiting.empty() || lost > 0 || givingUp.load(); });
            if (givingUp.load())
                break;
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
                writeWhole(STDOUT_FILENO, lostNotice(next.lostBefore), givingUp);
            writeWhole(next.stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO, next.text, givingUp);
            lock.lock();
            writing = false;
            writerIdle.notify_all();
        }
        writerEnded = true;
        writerIdle.notify_all();
    }

    std::thread writer;
    std::mutex mutex;
    std::condition_variable textWaiting;
    std::condition_variable writerIdle;
    std::deque<Text> waiting;         // under mutex
    int64_t lost = 0;                 // under mutex: dropped since the last text queued
    bool numbersFixed = false;        // under mutex
    bool writing = false;             // under mutex: the writer has a text in hand
    bool writerRunning = false;       // under mutex: texts are taken
    bool writerEnded = false;         // under mutex
    std::atomic<bool> givingUp{false}; // the end calls off what is not written yet
};

// Never destroyed: a writer left behind at exit must not find its queue gone.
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
