/*
 * Finds the per-user data folder and replaces whole files inside it. The folder comes from the
 * user database home, with HOME as the fallback. A write creates any missing parent folders, then
 * writes the text to a temporary file with a unique name beside the target. It then renames that
 * file over the target, so a reader sees either the old content or the new. When a step fails
 * after the temporary file is created, that file is removed and the target stays as it was.
 */
#include "DataFolder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr const char* kDataFolderBelowHome = "/Library/Application Support/Northvale/Beatwire";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0666; // less the umask, as a stream would create it

bool madeOrExists(const std::string& folder)
{
    return ::mkdir(folder.c_str(), kFolderMode) == 0 || errno == EEXIST;
}

// Makes each prefix that ends just before a '/', from the top down, then the whole path. The size
// check skips the empty prefix before a leading '/': "/tmp/x/y" makes "/tmp", then "/tmp/x", then
// "/tmp/x/y".
bool createFolderChain(const std::string& parent)
{
    std::string prefix;
    for (const char c : parent)
    {
        if (c == '/' && prefix.size() > 1 && !madeOrExists(prefix))
            return false;
        prefix += c;
    }
    return madeOrExists(parent);
}

bool writeAll(int fd, const std::string& text)
{
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, next, left);
        // A write cut short by a signal is retried; a write of zero bytes counts as failure, so
        // the loop cannot spin.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// A name beside the target that no other writer, in this or another
// process, is using at the same moment.
std::string temporaryPathFor(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    // The process id keeps processes apart and the counter keeps calls in this process apart, e.g.
    // "…/sync_start_anchor.tmp-412-3".
    return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// The reentrant lookup: the store is read on several threads at once, and
// getpwuid's shared result would let one thread's lookup garble another's.
std::optional<std::string> userDatabaseHome()
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    int result;
    // ERANGE means the buffer is too small; it doubles from 4096 bytes until the entry fits.
    while ((result = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (result != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

} // namespace

std::string dataDir()
{
    std::string base;
    if (const auto home = userDatabaseHome())
        base = *home;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = home;
    else
        return {};
    // An empty database home gives the folder below the root, "/Library/...".
    return base + kDataFolderBelowHome;
}

bool writeEntireFile(const std::string& path, const std::string& text)
{
    if (const auto slash = path.rfind('/'); slash != std::string::npos)
    {
        const std::string parent = path.substr(0, slash);
        // A single mkdir is enough when only the last folder is missing; the whole chain is built
        // only when that fails.
        if (!madeOrExists(parent) && !createFolderChain(parent))
            return false;
    }

    const std::string temporary = temporaryPathFor(path);
    // O_EXCL fails instead of reusing a name that already exists, and O_NOFOLLOW refuses a
    // symbolic link at that name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text);
    const bool closed = ::close(fd) == 0;
    // The rename swaps in the new content in one step. A failed write or close leaves the target
    // untouched.
    if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}
