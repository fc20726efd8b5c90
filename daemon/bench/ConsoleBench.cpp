// The cost of Syncwarden's console under a steady stream of tempo datagrams:
// one Syncwarden executable (given on the command line) as a child whose
// standard output goes to a pipe that is read, fed "BPM" datagrams at a fixed
// rate; prints the CPU time and context switches of the whole process per
// datagram, from /proc, and the lag from send to the datagram's DATA line on
// the console. Run it inside its own network namespace
// (scripts/bench-syncwarden-console.sh does, for two executables side by side).
// Usage: syncwarden_console_bench SYNCWARDEN [datagrams/s (1000)] [seconds (20)]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace std::chrono;

long long linkClockNowUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

// Run time (schedstat) and context switches of every thread of a process.
struct Usage
{
    long long runNs = 0;
    long long switches = 0;
};

Usage usageOf(pid_t pid)
{
    Usage usage;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
        return usage;
    while (const dirent* task = ::readdir(dir))
    {
        if (task->d_name[0] == '.')
            continue;
        const std::string path = tasks + "/" + task->d_name;
        std::ifstream schedstat(path + "/schedstat");
        long long runNs = 0;
        if (schedstat >> runNs)
            usage.runNs += runNs;
        std::ifstream status(path + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                usage.switches += std::atoll(line.c_str() + line.find(':') + 1);
    }
    ::closedir(dir);
    return usage;
}

// Reads the console as it comes; each DATA line of a tempo datagram gives the
// lag from its send time, which the datagram carries.
class Console
{
public:
    explicit Console(int fd) : fd(fd), reader([this] { read(); }) {}
    ~Console() { reader.join(); }

    long long seen() const { return dataLines.load(); }
    bool started() const { return bannerSeen.load(); }
    std::vector<long long> lagsUs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lags;
    }

private:
    void read()
    {
        std::string pending;
        char buffer[1 << 16];
        for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
        {
            const long long arrivedUs = linkClockNowUs();
            pending.append(buffer, static_cast<std::size_t>(count));
            std::size_t start = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start))
            {
                handle(pending.substr(start, end - start), arrivedUs);
                start = end + 1;
            }
            pending.erase(0, start);
        }
    }

    void handle(const std::string& line, long long arrivedUs)
    {
        static const std::string kData = ">>> DATA: 'BPM 120.00 ";
        if (line.find("Listening for plugin on port 9000") != std::string::npos)
            bannerSeen.store(true);
        const auto at = line.find(kData);
        if (at == std::string::npos)
            return;
        const long long sentUs = std::atoll(line.c_str() + at + kData.size());
        std::lock_guard<std::mutex> lock(mutex);
        lags.push_back(arrivedUs - sentUs);
        dataLines.fetch_add(1);
    }

    int fd;
    std::atomic<long long> dataLines{0};
    std::atomic<bool> bannerSeen{false};
    std::mutex mutex;
    std::vector<long long> lags; // under mutex
    std::thread reader;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s SYNCWARDEN [datagrams/s] [seconds]\n", argv[0]);
        return 2;
    }
    const double rate = argc > 2 ? std::atof(argv[2]) : 1000.0;
    const double runSeconds = argc > 3 ? std::atof(argv[3]) : 20.0;

    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return 2;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2(outPipe[1], STDOUT_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDERR_FILENO);
        ::execl(argv[1], argv[1], static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    Console console(outPipe[0]);
    for (int i = 0; i < 500 && !console.started(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    std::this_thread::sleep_for(seconds(2)); // Link settles

    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9000);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    const Usage before = usageOf(pid);
    const long long seenBefore = console.seen();
    const auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / rate));
    const long long toSend = static_cast<long long>(rate * runSeconds);
    auto next = steady_clock::now();
    for (long long sent = 0; sent < toSend; ++sent)
    {
        std::this_thread::sleep_until(next);
        next += period;
        const std::string text = "BPM 120.00 " + std::to_string(linkClockNowUs());
        ::sendto(sender, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The last datagrams' lines, or two seconds at most.
    for (int i = 0; i < 200 && console.seen() - seenBefore < toSend; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    const Usage after = usageOf(pid);
    const long long handled = console.seen() - seenBefore;

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(sender);

    auto lags = console.lagsUs();
    std::sort(lags.begin(), lags.end());
    const auto lagAt = [&](double share) {
        return lags.empty() ? 0LL : lags[std::min(lags.size() - 1, static_cast<std::size_t>(share * lags.size()))];
    };
    const double perDatagram = handled > 0 ? 1.0 / static_cast<double>(handled) : 0.0;
    std::printf("sent %lld handled %lld cpu_us_per_datagram %.1f switches_per_datagram %.2f "
                "lag_us_median %lld lag_us_p99 %lld exit %d\n",
                toSend, handled, static_cast<double>(after.runNs - before.runNs) / 1000.0 * perDatagram,
                static_cast<double>(after.switches - before.switches) * perDatagram, lagAt(0.5), lagAt(0.99),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
