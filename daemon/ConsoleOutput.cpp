#include "ConsoleOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{

// About a megabyte at most, far more than a console that is read falls behind.
constexpr std::size_t kMaxWaitingTexts = 1024;
// How often a writer waiting for room looks whether it should give up.
constexpr int kGiveUpCheckMs = 50;
// How long the end calls off a write that waits, and how often it tries.
constexpr auto kCallOffLimit = std::chrono::milliseconds(100);
constexpr auto kCallOffPeriod = std::chrono::milliseconds(10);
// Pieces one writev takes at most.
constexpr std::size_t kMaxPiecesPerWrite = IOV_MAX < 1024 ? IOV_MAX : 1024;

// Ends a write that waits for room, at the end: only the writer takes it,
// and its handler does nothing, so the write returns instead of restarting.
constexpr int kCallOffSignal = SIGURG;

void callOffWrite(int)
{
}

// Whether this thread's texts wait for the end of a batch to wake the writer.
thread_local bool batching = false;

struct Text
{
    ConsoleStream stream;
    std::string text;
    int64_t lostBefore; // texts dropped just before this one
};

// The text in the number format standard output has now. Each thread keeps
// one stream for it, as making a stream costs more than the text.
std::string formatted(const std::function<void(std::ostream&)>& format, bool numbersFixed)
{
    thread_local std::ostringstream text;
    text.str(std::string());
    text.clear();
    text.flags(std::ios_base::dec | std::ios_base::skipws);
    text.precision(6);
    text.width(0);
    text.fill(' ');
    if (numbersFixed)
        text << std::fixed << std::setprecision(1);
    format(text);
    return text.str();
}

std::string lostNotice(int64_t lost)
{
    return "\n>>> " + std::to_string(lost) + " console lines lost: the console was full <<<\n";
}

// Writes all of `pieces` with as few writev calls as the console takes,
// unless the descriptor fails or `givingUp` turns true; a console that is
// gone (a closed pipe, SIGPIPE ignored) loses them quietly. The write is
// tried first; a console that refuses to wait (EAGAIN) is polled for room.
// The end calls off a write that waits with a signal.
void writeAll(int fd, std::vector<iovec>& pieces, const std::atomic<bool>& givingUp)
{
    std::size_t first = 0;
    while (first < pieces.size() && !givingUp.load())
    {
        const std::size_t count = std::min(pieces.size() - first, kMaxPiecesPerWrite);
        const ssize_t written = ::writev(fd, pieces.data() + first, static_cast<int>(count));
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, kGiveUpCheckMs);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        // Steps past what went out, into a piece that went out in part.
        auto left = static_cast<std::size_t>(written);
        while (first < pieces.size() && left >= pieces[first].iov_len)
            left -= pieces[first++].iov_len;
        if (left > 0)
        {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
}

class Console
{
public:
    Console()
    {
        struct sigaction callOff{};
        callOff.sa_handler = callOffWrite;
        sigemptyset(&callOff.sa_mask);
        ::sigaction(kCallOffSignal, &callOff, nullptr);
        // The writer takes no other signal: a shutdown signal belongs to the main thread.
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
        const bool onOutput = stream == ConsoleStream::Output;
        // Even a status line that is dropped sets the format for what follows.
        if (fixesNumbers && onOutput)
            numbersFixed.store(true);
        std::string text = formatted(format, onOutput && numbersFixed.load());
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!writerRunning)
                return;
            if (waiting.size() >= kMaxWaitingTexts)
            {
                ++lost;
                return;
            }
            waiting.push_back({stream, std::move(text), lost});
            lost = 0;
            if (batching)
                return;
            wake = writerAsleep;
            writerAsleep = false;
        }
        if (wake)
            textWaiting.notify_one();
    }

    // Wakes the writer for texts that wait, when it sleeps.
    void wake()
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wake = writerAsleep && !waiting.empty();
            if (wake)
                writerAsleep = false;
        }
        if (wake)
            textWaiting.notify_one();
    }

    // Waits for the queue to be written, then ends the writer, calling off a
    // write that still waits for room (a full pipe, a terminal whose output
    // is suspended). A writer that still does not end is left behind for
    // exit to end.
    void finish(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!writerRunning)
            return;
        writerIdle.wait_for(lock, limit, [&] { return waiting.empty() && lost == 0 && !writing; });
        writerRunning = false;
        givingUp.store(true);
        textWaiting.notify_one();
        bool ended = false;
        // Again and again, as the signal may come just before the write.
        for (auto waited = kCallOffPeriod; !ended && waited <= kCallOffLimit; waited += kCallOffPeriod)
        {
            ended = writerIdle.wait_for(lock, kCallOffPeriod, [&] { return writerEnded; });
            if (!ended)
                ::pthread_kill(writer.native_handle(), kCallOffSignal);
        }
        lock.unlock();
        if (ended)
            writer.join();
        else
            writer.detach();
    }

private:
    // At each wake-up takes every queued text and writes them in one go.
    void writeTexts()
    {
        sigset_t callOff;
        sigemptyset(&callOff);
        sigaddset(&callOff, kCallOffSignal);
        pthread_sigmask(SIG_UNBLOCK, &callOff, nullptr);
        std::vector<Text> taken;
        std::vector<iovec> pieces;
        std::vector<std::string> notices;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            while (waiting.empty() && lost == 0 && !givingUp.load())
            {
                writerAsleep = true;
                writerIdle.notify_all();
                textWaiting.wait(lock);
            }
            writerAsleep = false;
            if (givingUp.load())
                break;
            taken.swap(waiting);
            // Texts lost after the last one queued are told of after it.
            if (lost > 0)
                taken.push_back({ConsoleStream::Output, {}, lost});
            lost = 0;
            writing = true;
            lock.unlock();
            writeTaken(taken, pieces, notices);
            taken.clear();
            lock.lock();
            writing = false;
        }
        writerEnded = true;
        writerIdle.notify_all();
    }

    // Each stretch of texts for one descriptor goes out in one writev; a
    // notice of lost texts goes to standard output.
    void writeTaken(const std::vector<Text>& texts, std::vector<iovec>& pieces, std::vector<std::string>& notices)
    {
        notices.clear();
        for (const auto& text : texts)
            if (text.lostBefore > 0)
                notices.push_back(lostNotice(text.lostBefore));
        auto notice = notices.begin();
        int fd = STDOUT_FILENO;
        pieces.clear();
        const auto add = [&](int to, const std::string& piece) {
            if (to != fd && !pieces.empty())
            {
                writeAll(fd, pieces, givingUp);
                pieces.clear();
            }
            fd = to;
            pieces.push_back({const_cast<char*>(piece.data()), piece.size()});
        };
        for (const auto& text : texts)
        {
            if (text.lostBefore > 0)
                add(STDOUT_FILENO, *notice++);
            if (!text.text.empty())
                add(text.stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO, text.text);
        }
        if (!pieces.empty())
            writeAll(fd, pieces, givingUp);
    }

    std::thread writer;
    std::mutex mutex;
    std::condition_variable textWaiting;
    std::condition_variable writerIdle;
    std::vector<Text> waiting;          // under mutex
    int64_t lost = 0;                   // under mutex: dropped since the last text queued
    bool writing = false;               // under mutex: the writer has texts in hand
    bool writerAsleep = false;          // under mutex: the writer waits for texts
    bool writerRunning = false;         // under mutex: texts are taken
    bool writerEnded = false;           // under mutex
    std::atomic<bool> numbersFixed{false}; // numbers on standard output print with one decimal
    std::atomic<bool> givingUp{false};  // the end calls off what is not written yet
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

ConsoleBatch::ConsoleBatch()
{
    batching = true;
}

ConsoleBatch::~ConsoleBatch()
{
    batching = false;
    console().wake();
}

void finishConsole(std::chrono::milliseconds limit)
{
    console().finish(limit);
}
