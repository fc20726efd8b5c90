#include "IsolatedNamespace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr int kReportFd = 3;
constexpr int kGoFd = 4;

// The two ways tests get isolated. Each one, run from a checkout in a
// stand-in for the machine, reports on kReportFd "ready", waits for a byte on
// kGoFd, then reports "HOME DEVICE MARKER": the user database's home, that
// folder's device, and 1 when the checkout's "marker" is reachable.
struct Isolator
{
    const char* name;
    std::function<void(const std::string& checkout)> run;
};

[[noreturn]] void probeInsideTheTestMain(const std::string& checkout)
{
    const std::string marker = checkout + "/marker";
    beatwire::testing::enterIsolatedNamespaces();
    ::dprintf(kReportFd, "ready\n");
    char go;
    if (::read(kGoFd, &go, 1) != 1)
        ::_exit(20);
    const passwd* entry = ::getpwuid(::getuid());
    struct stat home{};
    if (!entry || ::stat(entry->pw_dir, &home) != 0)
        ::_exit(21);
    ::dprintf(kReportFd, "%s %lu %d\n", entry->pw_dir, static_cast<unsigned long>(home.st_dev),
              ::access(marker.c_str(), F_OK) == 0 ? 1 : 0);
    ::_exit(0);
}

[[noreturn]] void probeInsideTheScript(const std::string& checkout)
{
    const std::string script = checkout + "/testing/isolated", marker = checkout + "/marker";
    ::execl(script.c_str(), script.c_str(), "bash", "-c",
            R"sh(echo ready >&3
               read -r -n 1 <&4
               home=$(getent passwd "$(id -u)" | cut -d: -f6)
               echo "$home $(stat -c %d "$home") $([[ -e $1 ]] && echo 1 || echo 0)" >&3)sh",
            "probe", marker.c_str(), static_cast<char*>(nullptr));
    ::_exit(22);
}

const Isolator kIsolators[] = {
    {"the test main", probeInsideTheTestMain},
    {"testing/isolated", probeInsideTheScript},
};

struct Sight
{
    std::string home;
    unsigned long device = 0;
    bool markerReachable = false;
    unsigned long machineHomeDevice = 0;
    std::string machineHome;
};

std::string readLine(int fd)
{
    std::string line;
    for (char c; ::read(fd, &c, 1) == 1 && c != '\n';)
        line += c;
    return line;
}

// Inside a child with a mount namespace of its own standing in for the
// machine: /etc is an overlay of the real one and the user's real home a
// fresh tmpfs holding a checkout ("marker" and a copy of testing/isolated),
// so the isolator can be run from a checkout under the home and /etc/passwd
// replaced under it the way a package install does, touching nothing of the
// machine's. The isolator runs with the
// checkout as working folder; `replacePasswd` replaces /etc/passwd once it is
// isolated. Returns what the isolator saw, or fails the test.
Sight runFromStandInMachine(const Isolator& isolator, bool replacePasswd)
{
    const std::string scratch = [] {
        char pattern[] = "/tmp/machine-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    int toTest[2];
    if (::pipe(toTest) != 0)
        ADD_FAILURE() << "pipe";
    const pid_t standIn = ::fork();
    if (standIn == 0)
    {
        ::close(toTest[0]);
        const auto fail = [&](const char* what) {
            ::dprintf(toTest[1], "stand-in failed: %s: %s\n", what, std::strerror(errno));
            ::_exit(1);
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("own mount namespace");
        const std::string upper = scratch + "/upper", work = scratch + "/work";
        ::mkdir(upper.c_str(), 0755);
        ::mkdir(work.c_str(), 0755);
        const std::string layers = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
        if (::mount("overlay", "/etc", "overlay", 0, layers.c_str()) != 0)
            fail("overlay on /etc");
        const passwd* entry = ::getpwuid(::getuid());
        if (!entry)
            fail("no user database entry");
        const std::string home = entry->pw_dir;
        std::stringstream script;
        script << std::ifstream(BEATWIRE_ISOLATED_SCRIPT).rdbuf();
        if (::mount("tmpfs", home.c_str(), "tmpfs", 0, "mode=0700") != 0)
            fail("tmpfs on the home");
        const std::string checkout = home + "/checkout";
        ::mkdir(checkout.c_str(), 0755);
        ::mkdir((checkout + "/testing").c_str(), 0755);
        std::ofstream(checkout + "/marker") << "kept\n";
        std::ofstream(checkout + "/testing/isolated") << script.str();
        ::chmod((checkout + "/testing/isolated").c_str(), 0755);
        struct stat homeInfo{};
        ::stat(home.c_str(), &homeInfo);
        if (::chdir(checkout.c_str()) != 0)
            fail("entering the checkout");

        int report[2], go[2];
        if (::pipe(report) != 0 || ::pipe(go) != 0)
            fail("pipes");
        const pid_t isolated = ::fork();
        if (isolated == 0)
        {
            // Moved out of the way first: a pipe end may already sit on 3 or 4.
            const int reportEnd = ::fcntl(report[1], F_DUPFD, 10), goEnd = ::fcntl(go[0], F_DUPFD, 10);
            ::dup2(reportEnd, kReportFd);
            ::dup2(goEnd, kGoFd);
            isolator.run(checkout);
        }
        ::close(report[1]);
        ::close(go[0]);
        if (readLine(report[0]) != "ready")
            fail("the isolator did not start");
        if (replacePasswd)
        {
            std::ifstream original("/etc/passwd");
            std::ofstream replacement("/etc/passwd.new");
            replacement << original.rdbuf() << "beatwire-probe:x:54329:54329::/nonexistent:/usr/sbin/nologin\n";
            replacement.close();
            if (::rename("/etc/passwd.new", "/etc/passwd") != 0)
                fail("replacing /etc/passwd");
        }
        if (::write(go[1], "g", 1) != 1)
            fail("go");
        const std::string seen = readLine(report[0]);
        int status = 0;
        ::waitpid(isolated, &status, 0);
        ::dprintf(toTest[1], "%s %lu %s\n", seen.c_str(), static_cast<unsigned long>(homeInfo.st_dev), home.c_str());
        ::_exit(0);
    }
    ::close(toTest[1]);
    std::istringstream line(readLine(toTest[0]));
    ::close(toTest[0]);
    int status = 0;
    ::waitpid(standIn, &status, 0);
    std::filesystem::remove_all(scratch);

    Sight sight;
    int reachable = 0;
    if (!(line >> sight.home >> sight.device >> reachable >> sight.machineHomeDevice >> sight.machineHome))
        ADD_FAILURE() << isolator.name << ": " << line.str();
    sight.markerReachable = reachable == 1;
    return sight;
}

TEST(HomeIsolation, TheRealHomeStaysPrivateWhenTheMachineReplacesItsUserDatabase)
{
    for (const Isolator& isolator : kIsolators)
    {
        const Sight sight = runFromStandInMachine(isolator, true);

        EXPECT_EQ(sight.home, sight.machineHome)
            << isolator.name << ": the replacement should have dropped the rewritten user database";
        EXPECT_NE(sight.device, sight.machineHomeDevice)
            << isolator.name << ": the home read after the replacement is the machine's own";
    }
}

TEST(HomeIsolation, ACheckoutUnderTheRealHomeStaysReachable)
{
    for (const Isolator& isolator : kIsolators)
    {
        const Sight sight = runFromStandInMachine(isolator, false);

        EXPECT_EQ(sight.home, beatwire::testing::kIsolatedHome) << isolator.name;
        EXPECT_TRUE(sight.markerReachable) << isolator.name;
    }
}

TEST(HomeIsolation, TheScriptLeavesWritableOnlyItsPrivateFoldersTheCheckoutAndTheWorkingFolder)
{
    // Asked without writing: access() reports a read-only file system even to root.
    FILE* out = ::popen(BEATWIRE_ISOLATED_SCRIPT " bash -c 'for path in / /etc /usr /Library \"$PWD\" /tmp \"$HOME\"; do"
                        " if [[ -w $path ]]; then echo \"$path\"; fi; done'",
                        "r");
    ASSERT_NE(out, nullptr);
    std::set<std::string> writable;
    for (std::string line = readLine(::fileno(out)); !line.empty(); line = readLine(::fileno(out)))
        writable.insert(line);
    EXPECT_EQ(::pclose(out), 0);

    const std::string working = std::filesystem::current_path().string();
    EXPECT_EQ(writable, (std::set<std::string>{working, "/tmp", beatwire::testing::kIsolatedHome}));
}

} // namespace
