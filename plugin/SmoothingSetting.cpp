/*
 * Reads the tempo smoothing flag from a file in the data folder on each call, using only open,
 * read and close so the audio thread never allocates. The path string is built once in a
 * function-local static, and prepareSmoothingSettingPath forces that build ahead of time. The
 * first non-blank character decides: '1', 'y', 'Y', 't' or 'T' mean on, and any other character
 * means off.
 */
#include "SmoothingSetting.h"

#include "DataFolder.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr bool kSmoothingByDefault = true;

const std::string& smoothingSettingPath()
{
    static const std::string path = [] {
        const std::string folder = dataDir();
        return folder.empty() ? std::string{} : folder + "/sync_au_bpm_smoothing";
    }();
    return path;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first character that is not white space, '\0' when there is none or the
// file cannot be read.
char decidingCharacter(int fd)
{
    char chunk[128];
    for (;;)
    {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried, not taken as the end of the file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return '\0';
        for (ssize_t i = 0; i < got; ++i)
            if (!isBlank(chunk[i]))
                return chunk[i];
    }
}

} // namespace

void prepareSmoothingSettingPath()
{
    smoothingSettingPath();
}

bool readAuBpmSmoothingEnabledWithoutAllocating()
{
    const std::string& path = smoothingSettingPath();
    if (path.empty())
        return kSmoothingByDefault;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kSmoothingByDefault;
    const char decider = decidingCharacter(fd);
    ::close(fd);
    switch (decider)
    {
        // A missing folder, a missing file, an empty file and an all-blank file all fall back to
        // the default, which is on.
        case '\0': return kSmoothingByDefault;
        case '1': case 'y': case 'Y': case 't': case 'T': return true;
        default: return false;
    }
}
