#pragma once

#include "IsolatedNamespace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace beatwire::testing
{

// The user's home back at the test's own folder, for the user database and
// for HOME, and emptied: no settings file, folder or stray file is left.
inline void resetHome()
{
    setUserDatabaseHome(kIsolatedHome);
    ::setenv("HOME", kIsolatedHome, 1);
    for (const auto& entry : std::filesystem::directory_iterator(kIsolatedHome))
        std::filesystem::remove_all(entry.path());
}

// For cases that read or write settings, or move the home: each starts with
// an empty home and leaves one for the next, so a whole test binary passes
// with its cases in any order and none writes outside the test's tmpfs.
class FreshHome : public ::testing::Test
{
protected:
    void SetUp() override { resetHome(); }
    void TearDown() override { resetHome(); }
};

} // namespace beatwire::testing
