/*
 * Isolates the process before Google Test starts, then runs all tests.
 */
#include "IsolatedNamespace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try
    {
        beatwire::testing::enterIsolatedNamespaces();
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "cannot isolate the test: %s\n", error.what());
        // Exit code 2 tells failed isolation apart from failing tests.
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
