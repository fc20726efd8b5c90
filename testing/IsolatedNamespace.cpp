#include "IsolatedNamespace.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <stdexcept>
#include <vector>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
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

// "/tmp/a" for any path below /tmp/a; empty for paths elsewhere.
std::string topUnderTmp(const std::string& path)
{
    constexpr std::string_view tmp = "/tmp/";
    if (path.compare(0, tmp.size(), tmp) != 0)
        return {};
    return path.substr(0, path.find('/', tmp.size()));
}

// A fresh tmpfs on /tmp, through which the given entries of the old /tmp (the
// build tree, when the checkout lives there) stay reachable at their paths.
void mountFreshTmpKeeping(std::vector<std::string> kept)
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

    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        fail("mounting tmpfs on /tmp");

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
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        fail("unshare (tests must run as root)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("making mounts private");
    mountFreshTmpKeeping({topUnderTmp(canonical("/proc/self/exe")), topUnderTmp(canonical("."))});
    bringLoopbackUp();
    if (::mkdir(kIsolatedHome, 0755) != 0)
        fail("creating the test home");
    setUserDatabaseHome(kIsolatedHome);
    ::setenv("HOME", kIsolatedHome, 1);
}

} // namespace beatwire::testing
