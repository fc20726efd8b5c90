#pragma once

#include "DataFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// Settings files in the test's own data folder, written and read directly so
// the store is checked against the bytes on disk.
namespace settings_files
{

inline std::string pathOf(const std::string& key)
{
    return dataDir() + "/" + key;
}

inline void put(const std::string& key, const std::string& content)
{
    std::filesystem::create_directories(dataDir());
    std::ofstream(pathOf(key), std::ios::binary | std::ios::trunc) << content;
}

inline void remove(const std::string& key)
{
    ::unlink(pathOf(key).c_str());
}

inline bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

inline std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `body` in a forked child (for changes of user id that cannot be
// undone) and returns its exit code.
template <typename Body>
int exitCodeInChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace settings_files
