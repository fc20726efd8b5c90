#include "TestLeftovers.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace
{
// Only folders of the test's own: /tmp is a private tmpfs, and the home is
// swept only when it lies there too.
std::vector<std::filesystem::path> sweptFolders()
{
    std::vector<std::filesystem::path> folders{ "/tmp" };
    const char* home = std::getenv("HOME");
    if (home != nullptr && std::string(home).rfind("/tmp/", 0) == 0)
        folders.emplace_back(home);
    return folders;
}

std::set<std::filesystem::path> entriesNow()
{
    std::set<std::filesystem::path> entries;
    std::error_code error;
    for (const auto& folder : sweptFolders())
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            entries.insert(entry.path());
    return entries;
}
} // namespace

TestLeftovers::TestLeftovers()
    : before(entriesNow())
{
}

TestLeftovers::~TestLeftovers()
{
    std::error_code error;
    for (const auto& entry : entriesNow())
        if (before.count(entry) == 0)
            std::filesystem::remove_all(entry, error);
}
