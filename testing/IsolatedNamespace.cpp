#include "IsolatedNamespace.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace beatwire::testing
{
namespace
{

constexpr const char* kPasswdCopy = "/tmp/.isolated-passwd";

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket for lo");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
                    && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    if (!ok)
        fail("bringing lo up");
}

// Field 6 (home) of the current user's passwd line replaced by `home`.
std::string passwdWithHome(const std::string& original, const std::string& home)
{
    const std::string uidField = std::to_string(::getuid());
    std::istringstream in(original);
    std::ostringstream out;
    for (std::string line; std::getline(in, line);)
    {
        std::vector<std::string> fields;
        std::string::size_type from = 0;
        for (auto colon = line.find(':'); colon != std::string::npos; colon = line.find(':', from))
        {
            fields.push_back(line.substr(from, colon - from));
            from = colon + 1;
        }
        fields.push_back(line.substr(from));
        if (fields.size() == 7 && fields[2] == uidField)
        {
            fields[5] = home;
            line.clear();
            for (std::size_t i = 0; i < fields.size(); ++i)
                line += (i ? ":" : "") + fields[i];
        }
        out << line << '\n';
    }
    return out.str();
}

std::string readWholeFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string canonical(const char* path)
{
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? resolved : "";
}

// "/tmp/a" for any path below /tmp/a (folder "/tmp"); empty for paths elsewhere.
std::string topEntryBelow(const std::string& folder, const std::string& path)
{
    const std::string prefix = folder + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return {};
    return path.substr(0, path.find('/', prefix.size()));
}

// The current user's home in the machine's own user database, resolved; empty
// when it has none worth hiding: no entry, "/", not a folder, or inside /tmp,
// which is private already.
std::string realHomeToHide()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    const std::string home = canonical(found->pw_dir);
    struct stat info{};
    if (home.empty() || home == "/" || home == "/tmp" || !topEntryBelow("/tmp", home).empty()
        || ::stat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return home;
}

// A fresh tmpfs on `folder`, through which the given entries of the old one
// (the build tree, when the checkout lives there) stay reachable at their paths.
void mountFreshTmpfsKeeping(const std::string& folder, const std::string& options, std::vector<std::string> kept)
{
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    kept.erase(std::remove(kept.begin(), kept.end(), std::string{}), kept.end());

    std::vector<int> handles;
    for (const auto& path : kept)
        if (const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC); fd >= 0)
            handles.push_back(fd);
        else
            fail("opening " + path + " to keep it");

    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        fail("mounting tmpfs on " + folder);

    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        struct stat info{};
        ::fstat(handles[i], &info);
        const bool madeMountPoint = S_ISDIR(info.st_mode)
                                        ? ::mkdir(kept[i].c_str(), 0755) == 0
                                        : ::close(::open(kept[i].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0;
        const std::string source = "/proc/self/fd/" + std::to_string(handles[i]);
        if (!madeMountPoint || ::mount(source.c_str(), kept[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            fail("keeping " + kept[i]);
        ::close(handles[i]);
    }
}

} // namespace

void setUserDatabaseHome(const std::string& home)
{
    // Unmounting first lets this be called again; the original shows through.
    ::umount2("/etc/passwd", MNT_DETACH);
    const std::string rewritten = passwdWithHome(readWholeFile("/etc/passwd"), home);
    {
        std::ofstream out(kPasswdCopy, std::ios::binary | std::ios::trunc);
        out << rewritten;
        if (!out.flush())
            fail("writing the passwd copy");
    }
    ::chmod(kPasswdCopy, 0644);
    if (::mount(kPasswdCopy, "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
        fail("bind-mounting the passwd copy");
}

void enterIsolatedNamespaces()
{
    // Its own System V IPC too: the toolkit draws through shared memory
    // segments, which a process killed mid-test would otherwise leave on the
    // machine for good, until none can be made.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWIPC) != 0)
        fail("unshare (tests must run as root)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("making mounts private");
    const std::string exe = canonical("/proc/self/exe");
    const std::string workingFolder = canonical(".");
    // The user database's own home gets a private tmpfs too: when the machine
    // replaces /etc/passwd during a run, the kernel drops the bind mount below,
    // and the home the test then reads must still be private.
    const std::string realHome = realHomeToHide();
    mountFreshTmpfsKeeping("/tmp", "mode=1777", {topEntryBelow("/tmp", exe), topEntryBelow("/tmp", workingFolder)});
    if (!realHome.empty())
    {
        struct stat info{};
        ::stat(realHome.c_str(), &info);
        char options[32];
        std::snprintf(options, sizeof options, "mode=%o", static_cast<unsigned>(info.st_mode & 07777));
        mountFreshTmpfsKeeping(realHome, options,
                               {topEntryBelow(realHome, exe), topEntryBelow(realHome, workingFolder)});
    }
    bringLoopbackUp();
    if (::mkdir(kIsolatedHome, 0755) != 0)
        fail("creating the test home");
    setUserDatabaseHome(kIsolatedHome);
    ::setenv("HOME", kIsolatedHome, 1);
}

} // namespace beatwire::testing
