#include "AudioThreadSettings.h"

#include "DataFolder.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{

struct SettingPaths
{
    std::string anchor, linkSessionMode, smoothing, legacyInstantStart, legacyQuantumFixed;
};

const SettingPaths& settingPaths()
{
    static const SettingPaths paths = [] {
        const std::string folder = dataDir();
        const auto in = [&](const char* key) { return folder.empty() ? std::string{} : folder + "/" + key; };
        return SettingPaths{in("sync_start_anchor"), in("sync_link_session_mode"), in("sync_au_bpm_smoothing"),
                            in("sync_instant_start_fixed_four"), in("sync_quantum_fixed_four")};
    }();
    return paths;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What decides a setting: whether its file holds anything at all, and its
// first character that is not white space ('\0' when there is none). A file
// that is missing or cannot be read holds nothing.
struct SettingText
{
    bool empty = true;
    char decider = '\0';
};

SettingText readSettingText(const std::string& path)
{
    SettingText text;
    if (path.empty())
        return text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[128];
    for (;;)
    {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.empty = false;
        ssize_t i = 0;
        while (i < got && isBlank(chunk[i]))
            ++i;
        if (i < got)
        {
            text.decider = chunk[i];
            break;
        }
    }
    ::close(fd);
    return text;
}

bool readBool(const std::string& path, bool fallback)
{
    switch (readSettingText(path).decider)
    {
        case '\0': return fallback;
        case '1': case 'y': case 'Y': case 't': case 'T': return true;
        default: return false;
    }
}

} // namespace

namespace AudioThreadSettings
{

void prepare()
{
    settingPaths();
}

int readSyncStartAnchorMode()
{
    return readSettingText(settingPaths().anchor).decider == '1' ? 1 : 0;
}

int readLinkSessionStartMode()
{
    const SettingPaths& paths = settingPaths();
    if (paths.linkSessionMode.empty())
        return 0;
    const SettingText text = readSettingText(paths.linkSessionMode);
    if (text.empty)
    {
        // Derived from the legacy flags while the mode's own file holds nothing.
        if (readBool(paths.legacyInstantStart, false))
            return 2;
        return readBool(paths.legacyQuantumFixed, false) ? 1 : 0;
    }
    return (text.decider >= '0' && text.decider <= '2') ? text.decider - '0' : 0;
}

bool readAuBpmSmoothingEnabled()
{
    return readBool(settingPaths().smoothing, true);
}

} // namespace AudioThreadSettings
