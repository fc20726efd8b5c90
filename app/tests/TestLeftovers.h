#pragma once

#include <filesystem>
#include <set>

// What a test leaves in its private /tmp and in its home there (status file,
// stand-in bundles, settings, the tray's and the window manager's files) is
// removed when the test ends, so the next test of the same process finds
// both as this one did.
class TestLeftovers
{
public:
    TestLeftovers();
    ~TestLeftovers();
    TestLeftovers(const TestLeftovers&) = delete;
    TestLeftovers& operator=(const TestLeftovers&) = delete;

private:
    std::set<std::filesystem::path> before;
};
