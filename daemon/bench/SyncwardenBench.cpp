// Syncwarden under measurement, as a real process whose console output goes
// to a pipe that is read:
//  (a) command datagram to commit visible in a second Link peer, for "BPM"
//      and "START_SYNC", next to the same change committed directly through
//      the Link API by a third peer (the floor);
//  (b) 16 plug-ins' tempo datagrams, one per 512-frame block at 48 kHz each,
//      for a while: received against sent, listener lag, CPU and memory.
// Run it inside its own network namespace (scripts/bench-syncwarden.sh does).

#include <ableton/Link.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace std::chrono;
using Clock = steady_clock;

// Both the send stamp written into each tempo datagram and the arrival time of each console line
// come from this function, so subtracting one from the other gives a lag on a single clock. For
// example, tv_sec 5 and tv_nsec 250'000'999 give 5'250'000 µs, with the sub-microsecond part
// dropped.
microseconds linkClockNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return microseconds{now.tv_sec * 1'000'000LL + now.tv_nsec / 1000};
}

// Syncwarden as a child; its standard output is read line by line.
class DaemonUnderTest
{
public:
    // The pipe is created close-on-exec, so only the child's dup2'd standard output keeps its
    // write end across exec. Standard error goes to /dev/null. A failed exec ends the child with
    // 127, which stop() then returns. A pipe failure ends the whole bench with exit code 2.
    DaemonUnderTest()
    {
        int outPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0)
            std::exit(2);
        pid = ::fork();
        // fork returns 0 only in the child, and the child never leaves this block: it either
        // becomes Syncwarden or calls _exit.
        if (pid == 0)
        {
            ::dup2(outPipe[1], STDOUT_FILENO);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDERR_FILENO);
            ::execl(SYNCWARDEN_PATH, SYNCWARDEN_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(outPipe[1]);
        // The parent has already closed the write end at this point. Once the child exits, read on
        // this end therefore returns 0 and the reader thread ends.
        outFd = outPipe[0];
        // The thread is started only after outFd is assigned, because readLines reads from it
        // straight away.
        reader = std::thread([this] { readLines(); });
    }

    // join returns only when read on the pipe hits end of file or an error. In main that happens
    // after stop() has reaped the child.
    ~DaemonUnderTest()
    {
        reader.join();
        ::close(outFd);
    }

    pid_t processId() const { return pid; }

    // Polls every 5 ms against the text collected so far. That text grows only until counting
    // starts, so only lines printed before the load phase can match.
    bool waitForLine(const std::string& text, seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (startUpText.find(text) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    // Each tempo datagram carries its send time; its DATA line's arrival here
    // gives the lag from send to listener.
    void startCountingTempoDatagrams() { counting.store(true); }
    long long tempoDatagramsSeen() const { return tempoSeen.load(); }
    // Returns a copy taken under the lock, so the reader thread can keep appending while the
    // caller sorts it.
    std::vector<double> takeLagsUs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lagsUs;
    }

    // Sends SIGTERM and blocks until the child is reaped. It returns the exit status of a normal
    // exit, or -1 if a signal ended the process.
    int stop()
    {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // One arrival time is taken per read, so every line completed by the same chunk shares it. A
    // trailing partial line stays in pending until a later read finishes it. For example, a chunk
    // "A\nB" handles "A" and keeps "B".
    void readLines()
    {
        std::string pending;
        char buffer[1 << 16];
        for (;;)
        {
            const ssize_t count = ::read(outFd, buffer, sizeof buffer);
            if (count <= 0)
                return;
            const auto arrivedUs = linkClockNow().count();
            pending.append(buffer, static_cast<std::size_t>(count));
            std::size_t lineStart = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', lineStart))
            {
                handleLine(pending.substr(lineStart, end - lineStart), arrivedUs);
                lineStart = end + 1;
            }
            pending.erase(0, lineStart);
        }
    }

    void handleLine(const std::string& line, long long arrivedUs)
    {
        // The one-second status line has no line end of its own, so the line
        // after it may be joined to it: look anywhere in the line.
        static const std::string kPacket = ">>> PACKET #";
        // The number right after the marker is Syncwarden's own running count; atoll stops at the
        // first non-digit.
        if (const auto at = line.find(kPacket); at != std::string::npos)
            lastPacketNumber.store(std::atoll(line.c_str() + at + kPacket.size()));
        // These hold the arrival time of the most recent matching line. They are never reset, so
        // committedAfter has to wait for a value newer than its own send time.
        if (line.find(">>> Link session tempo updated") != std::string::npos)
            tempoCommitLineUs.store(arrivedUs);
        else if (line.find(">>> Link session STARTED") != std::string::npos)
            startCommitLineUs.store(arrivedUs);
        if (!counting.load())
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Start-up text stops growing once it has reached 1<<20 characters; the last line
            // appended may take it somewhat past that.
            if (startUpText.size() < 1 << 20)
                startUpText += line + "\n";
            return;
        }
        // Once counting has started, only tempo DATA lines are of interest. The digits after this
        // prefix are the sender's stamp in microseconds, as produced by linkClockNow.
        static const std::string kTempoData = ">>> DATA: 'BPM 120.00 ";
        const auto at = line.find(kTempoData);
        if (at == std::string::npos)
            return;
        const long long sentUs = std::atoll(line.c_str() + at + kTempoData.size());
        tempoSeen.fetch_add(1);
        std::lock_guard<std::mutex> lock(mutex);
        lagsUs.push_back(static_cast<double>(arrivedUs - sentUs));
    }

    pid_t pid = -1;
    int outFd = -1;
    std::thread reader;
    std::mutex mutex;
    std::string startUpText;     // under mutex
    std::vector<double> lagsUs;  // under mutex
    // Switched on once by startCountingTempoDatagrams and never cleared, so the start-up capture
    // and the lag collection never overlap.
    std::atomic<bool> counting{false};

public:
    // When the line that follows a tempo or start commit was last read, on Link's clock.
    std::atomic<long long> tempoCommitLineUs{0};
    std::atomic<long long> lastPacketNumber{0}; // Syncwarden's own count of datagrams
    std::atomic<long long> startCommitLineUs{0};

private:
    std::atomic<long long> tempoSeen{0};
};

// Each instance owns its own UDP socket, addressed to loopback port 9000. send reports true only
// when the whole datagram was accepted in one sendto call.
class CommandSocket
{
public:
    CommandSocket()
        : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(9000);
    }
    ~CommandSocket() { ::close(fd); }

    bool send(const std::string& text) const
    {
        return ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address)
               == static_cast<ssize_t>(text.size());
    }

private:
    int fd;
    sockaddr_in address{};
};

// Over the values that were measured: a change not seen in time is NaN and
// would break the sort's ordering.
double percentile(std::vector<double> values, double fraction)
{
    // Removing the NaNs first means that unseen changes count toward neither the rank nor the
    // value.
    values.erase(std::remove_if(values.begin(), values.end(), [](double value) { return std::isnan(value); }),
                 values.end());
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // The result is the element at rank ceil(fraction·n), counted from 1. With n = 100 and 0.99,
    // the index is 99 − 1 = 98. With n = 7 and 0.5, it is ceil(3.5) − 1 = 3, the fourth smallest.
    // A fraction of 1.0 gives the largest value, and min keeps the index inside the vector.
    const auto index = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Time from `change` until `visible` holds in the observer, in microseconds.
double timeUntilVisible(const std::function<void()>& change, const std::function<bool()>& visible)
{
    // The clock starts before change() runs, so the measured time includes the send itself. The
    // loop spins without sleeping to keep timing resolution fine, and after 2 s it gives up with
    // NaN.
    const auto start = Clock::now();
    change();
    while (!visible())
    {
        if (Clock::now() - start > seconds(2))
            return NAN;
    }
    return duration<double, std::micro>(Clock::now() - start).count();
}

void printLatencyRow(const char* what, const std::vector<double>& syncwarden, const std::vector<double>& floor)
{
    const auto unseen = [](const std::vector<double>& values) {
        return std::count_if(values.begin(), values.end(), [](double value) { return std::isnan(value); });
    };
    // The last column is the median via Syncwarden minus the floor's median. It is NaN if either
    // side has no measured values.
    std::printf("%-12s %10.0f %10.0f %12.0f %12.0f %14.0f", what, percentile(syncwarden, 0.5),
                percentile(syncwarden, 0.99), percentile(floor, 0.5), percentile(floor, 0.99),
                percentile(syncwarden, 0.5) - percentile(floor, 0.5));
    if (unseen(syncwarden) + unseen(floor) > 0)
        std::printf("  not seen within 2 s: %ld, floor %ld", static_cast<long>(unseen(syncwarden)),
                    static_cast<long>(unseen(floor)));
    std::printf("\n");
}

// Two extra Link peers run inside this process. Each waits, for up to 10 s, until it counts two
// peers: the other local one and Syncwarden. After that deadline the measurement goes ahead
// regardless, following one more second of settling.
void measureLatency(DaemonUnderTest& daemon, int samples)
{
    CommandSocket socket;
    ableton::Link observer(120.0);
    ableton::Link direct(120.0);
    for (auto* peer : {&observer, &direct})
    {
        peer->enableStartStopSync(true);
        peer->enable(true);
    }
    const auto deadline = Clock::now() + seconds(10);
    while ((observer.numPeers() < 2 || direct.numPeers() < 2) && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(seconds(1));

    const auto observedTempoIs = [&](double bpm) {
        // Each call builds a predicate that holds its own copy of bpm, so a later change to bpm
        // does not move a target that is already being waited on. A match is within 1e-3 BPM.
        return [&observer, bpm] { return std::abs(observer.captureAppSessionState().tempo() - bpm) < 1e-3; };
    };
    const auto observedPlayingIs = [&](bool playing) {
        return [&observer, playing] { return observer.captureAppSessionState().isPlaying() == playing; };
    };
    // Spaced wider than Link's 50 ms broadcast limit, and irregularly so that
    // no measurement locks onto Link's periodic broadcasts.
    unsigned seed = 12345;
    // Each pause lasts between 100 and 249 ms, drawn from the same seed as the shuffle below.
    const auto pause = [&seed] { std::this_thread::sleep_for(milliseconds(100 + rand_r(&seed) % 150)); };

    std::vector<double> tempoViaSyncwarden, tempoDirect, startViaSyncwarden, startDirect;
    std::vector<double> tempoCommitted, startCommitted;
    // Send to Syncwarden's own log line after its commit, read from the pipe.
    const auto committedAfter = [](const std::atomic<long long>& lineUs, long long sentUs) {
        // Yields until a line newer than the send has arrived, or 2 s have passed. Without such a
        // line, the result is the difference to the stale or zero stamp, which is then negative.
        const auto deadline = Clock::now() + seconds(2);
        while (lineUs.load() < sentUs && Clock::now() < deadline)
            std::this_thread::yield();
        return static_cast<double>(lineUs.load() - sentUs);
    };
    // The floor makes the same changes as Syncwarden's handlers, directly.
    const auto commitDirect = [&](auto change) {
        // Captures direct's app state, lets the change edit it using direct's clock time, and
        // commits it.
        auto state = direct.captureAppSessionState();
        change(state, direct.clock().micros());
        direct.commitAppSessionState(state);
    };
    double bpm = 100.0;
    // Four measurements share bpm, so each tempo measurement, whichever side it is on, targets a
    // value the observer does not yet show.
    const std::function<void()> measurements[] = {
        [&] {
            // Each step raises bpm by 1, wrapping from 140 back to 100. A step therefore always
            // differs from the current session tempo, and the observer's predicate cannot already
            // hold.
            bpm = bpm >= 140.0 ? 100.0 : bpm + 1.0;
            char text[64];
            std::snprintf(text, sizeof text, "BPM %.2f", bpm);
            const long long sentUs = linkClockNow().count();
            tempoViaSyncwarden.push_back(timeUntilVisible([&] { socket.send(text); }, observedTempoIs(bpm)));
            tempoCommitted.push_back(committedAfter(daemon.tempoCommitLineUs, sentUs));
        },
        [&] {
            bpm = bpm >= 140.0 ? 100.0 : bpm + 1.0;
            tempoDirect.push_back(timeUntilVisible(
                [&] { commitDirect([&](auto& state, microseconds now) { state.setTempo(bpm, now); }); },
                observedTempoIs(bpm)));
        },
        [&] {
            const long long sentUs = linkClockNow().count();
            // The following stop is sent but not recorded. It returns the session to stopped, so
            // the next start is again a visible change.
            startViaSyncwarden.push_back(timeUntilVisible([&] { socket.send("START_SYNC"); }, observedPlayingIs(true)));
            startCommitted.push_back(committedAfter(daemon.startCommitLineUs, sentUs));
            pause();
            timeUntilVisible([&] { socket.send("STOP_SYNC"); }, observedPlayingIs(false));
        },
        [&] {
            startDirect.push_back(timeUntilVisible(
                [&] {
                    commitDirect([&](auto& state, microseconds now) {
                        state.setTempo(bpm, now);
                        // Starts playing at now, requesting beat 0 at that time with a quantum of
                        // 4.
                        state.setIsPlayingAndRequestBeatAtTime(true, now, 0.0, 4.0);
                    });
                },
                observedPlayingIs(true)));
            pause();
            timeUntilVisible([&] { commitDirect([](auto& state, microseconds now) { state.setIsPlaying(false, now); }); },
                             observedPlayingIs(false));
        },
    };
    // A fresh order every round, so neither side always follows the same change.
    int order[] = {0, 1, 2, 3};
    // A Fisher–Yates shuffle of the four indices each round. Because the seed is fixed, every run
    // gets the same sequence of orders and pauses.
    for (int i = 0; i < samples; ++i)
    {
        for (int j = 3; j > 0; --j)
            std::swap(order[j], order[rand_r(&seed) % (j + 1)]);
        for (const int which : order)
        {
            measurements[which]();
            pause();
        }
    }

    std::printf("\n(a) command to commit visible in a second peer, %d samples each, microseconds\n", samples);
    std::printf("%-12s %10s %10s %12s %12s %14s\n", "command", "median", "p99", "floor median", "floor p99",
                "added (median)");
    printLatencyRow("BPM", tempoViaSyncwarden, tempoDirect);
    printLatencyRow("START_SYNC", startViaSyncwarden, startDirect);
    std::printf("send to Syncwarden's line after its commit, read from the pipe: BPM median %.0f p99 %.0f; "
                "START_SYNC median %.0f p99 %.0f\n",
                percentile(tempoCommitted, 0.5), percentile(tempoCommitted, 0.99), percentile(startCommitted, 0.5),
                percentile(startCommitted, 0.99));
    // Both peers leave the session before the load phase begins.
    observer.enable(false);
    direct.enable(false);
}

// seconds is the wall time since the load phase began. cpuSeconds is user plus system time. rssKiB
// is VmRSS.
struct ProcessSample
{
    double seconds;
    double cpuSeconds;
    long rssKiB;
};

ProcessSample sampleProcess(pid_t pid, Clock::time_point since)
{
    ProcessSample sample{duration<double>(Clock::now() - since).count(), 0.0, 0};
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Parsing starts after the last ')', because the command name may contain spaces or
    // parentheses. The first field after it is field 3, which makes utime field 14 and stime field
    // 15, both in clock ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    sample.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            sample.rssKiB = std::atol(line.c_str() + 6);
    return sample;
}

// UDP receive errors of this network namespace: InErrors and RcvbufErrors.
long long udpReceiveErrors()
{
    // /proc/net/snmp comes as header and value line pairs. The first pair whose header starts with
    // "Udp:" is split word by word, and names and numbers are matched by position. If there is no
    // such pair the result is -1.
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header) && std::getline(snmp, values))
    {
        if (header.rfind("Udp:", 0) != 0)
            continue;
        std::istringstream names(header), numbers(values);
        std::string name, number;
        long long errors = 0;
        while (names >> name && numbers >> number)
            if (name == "InErrors" || name == "RcvbufErrors")
                errors += std::atoll(number.c_str());
        return errors;
    }
    return -1;
}

// Drops the kernel counted for the socket on 127.0.0.1:9000 (port 2328 hex).
long long receiveDropsOnPort9000()
{
    std::ifstream udp("/proc/net/udp");
    std::string line;
    std::getline(udp, line);
    // The header line has already been skipped. The last whitespace-separated field of the
    // matching line is the drops column, so the loop keeps overwriting drops until it reaches that
    // field. The result is -1 if no socket is bound to that address.
    while (std::getline(udp, line))
    {
        if (line.find(":2328 ") == std::string::npos || line.find(" 0100007F:2328 ") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string field;
        long long drops = 0;
        for (int i = 0; fields >> field; ++i)
            drops = std::atoll(field.c_str());
        return drops;
    }
    return -1;
}

void measureLoad(DaemonUnderTest& daemon, int senders, int seconds)
{
    // 512 / 48000 s is 10'666.7 µs, rounded up here. That gives about 93.75 datagrams per second
    // for each sender, so 16 senders make about 1500 per second.
    constexpr auto kBlock = microseconds(10'667); // 512 frames at 48 kHz
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the latency phase's last lines come through
    daemon.startCountingTempoDatagrams();
    const long long dropsBefore = receiveDropsOnPort9000();
    const long long errorsBefore = udpReceiveErrors();
    // The counts taken here are baselines. The report shows only the increase over the run, apart
    // from the drops before it, which are printed as a baseline.
    const long long packetsBefore = daemon.lastPacketNumber.load();
    std::atomic<long long> sent{0};
    std::atomic<long long> sendFailures{0};
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(seconds);

    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender)
    {
        threads.emplace_back([&, sender] {
            CommandSocket socket; // one per plug-in, as its tempo sender keeps one
            // Staggers the senders across one block: sender k of n starts k/n of a block after
            // begin. For example, sender 8 of 16 starts after 5'333 µs.
            auto next = begin + kBlock * sender / senders;
            char text[64];
            while (next < end)
            {
                std::this_thread::sleep_until(next);
                std::snprintf(text, sizeof text, "BPM 120.00 %lld", static_cast<long long>(linkClockNow().count()));
                if (socket.send(text))
                    sent.fetch_add(1);
                else
                    sendFailures.fetch_add(1);
                next += kBlock;
            }
        });
    }

    std::vector<ProcessSample> samples;
    while (Clock::now() < end)
    {
        // Samples are taken once per second on this thread. One more is taken after the senders
        // have joined, so the final interval ends where sending stopped.
        samples.push_back(sampleProcess(daemon.processId(), begin));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    for (auto& thread : threads)
        thread.join();
    samples.push_back(sampleProcess(daemon.processId(), begin));

    // Let the listener drain what is still queued.
    const auto drainDeadline = Clock::now() + std::chrono::seconds(10);
    // Waits up to 10 s for the DATA lines to catch up with the count of datagrams sent.
    while (daemon.tempoDatagramsSeen() < sent.load() && Clock::now() < drainDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long dropsAfter = receiveDropsOnPort9000();
    const long long errorsAfter = udpReceiveErrors();
    const auto lags = daemon.takeLagsUs();

    std::printf("\n(b) %d senders x %.2f datagrams/s = %.0f/s for %d s\n", senders, 1e6 / kBlock.count(),
                senders * 1e6 / kBlock.count(), seconds);
    // "lost" is the number sent minus the DATA lines read. Syncwarden's own packet count, the
    // socket's drops and the namespace-wide UDP errors are shown alongside, each as an increase
    // over the run.
    std::printf("sent %lld (send failures %lld), tempo DATA lines read %lld, Syncwarden's packet count +%lld, "
                "lost %lld; socket drops %lld (before %lld), UDP receive errors +%lld\n",
                sent.load(), sendFailures.load(), daemon.tempoDatagramsSeen(),
                daemon.lastPacketNumber.load() - packetsBefore, sent.load() - daemon.tempoDatagramsSeen(),
                dropsAfter - dropsBefore, dropsBefore, errorsAfter - errorsBefore);
    std::printf("listener lag, send to DATA line read from the pipe (us): median %.0f  p99 %.0f  p99.9 %.0f  max %.0f\n",
                percentile(lags, 0.5), percentile(lags, 0.99), percentile(lags, 0.999), percentile(lags, 1.0));
    std::printf("%8s %12s %10s\n", "time s", "CPU % (1 core)", "RSS KiB");
    // Each row is the CPU time over the wall time between neighbouring samples, as a percentage of
    // one core; for example 0.12 CPU seconds over 1.0 s gives 12.0. Only the first interval, every
    // tenth, and the last are printed.
    for (std::size_t i = 1; i < samples.size(); ++i)
    {
        if (i % 10 != 0 && i != 1 && i + 1 != samples.size())
            continue;
        const double cpu = 100.0 * (samples[i].cpuSeconds - samples[i - 1].cpuSeconds)
                           / (samples[i].seconds - samples[i - 1].seconds);
        std::printf("%8.0f %12.1f %10ld\n", samples[i].seconds, cpu, samples[i].rssKiB);
    }
    // Measured from the first sample to the last, so this covers the whole load phase, including
    // the final partial second.
    const double totalCpu = 100.0 * (samples.back().cpuSeconds - samples.front().cpuSeconds)
                            / (samples.back().seconds - samples.front().seconds);
    std::printf("mean CPU over the run %.1f %% of one core; RSS first %ld KiB, last %ld KiB\n", totalCpu,
                samples.front().rssKiB, samples.back().rssKiB);
}

} // namespace

int main(int argc, char** argv)
{
    // The optional arguments are the number of latency samples per kind and the load duration in
    // seconds. atoi turns anything that is not a number into 0.
    const int samples = argc > 1 ? std::atoi(argv[1]) : 100;
    const int loadSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int senders = 16;

    DaemonUnderTest daemon;
    // The first "STATUS WRITTEN" line, within 10 s, is taken as the sign that Syncwarden has
    // started.
    if (!daemon.waitForLine(">>> STATUS WRITTEN: ", std::chrono::seconds(10)))
    {
        std::fprintf(stderr, "Syncwarden did not start\n");
        return 1;
    }
    measureLatency(daemon, samples);
    measureLoad(daemon, senders, loadSeconds);
    const int exitCode = daemon.stop();
    std::printf("\nSyncwarden exit code after SIGTERM: %d\n", exitCode);
    // The bench succeeds only if Syncwarden exited normally with status 0 after SIGTERM.
    return exitCode == 0 ? 0 : 1;
}
