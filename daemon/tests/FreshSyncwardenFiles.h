#pragma once

#include <gtest/gtest.h>

// Removes what a Syncwarden test can leave behind in its namespace: the
// status file (whatever it has become: a symlink, another owner's file), the
// file tests link it to, and the settings folder with the start mode.
void removeSyncwardenFiles();

// A test that starts without those files and leaves none behind. The files go
// before any member of a derived fixture is built (a Syncwarden started as a
// member finds none) and again after all members are gone.
class FreshSyncwardenFiles : public ::testing::Test
{
protected:
    FreshSyncwardenFiles() { removeSyncwardenFiles(); }
    ~FreshSyncwardenFiles() override { removeSyncwardenFiles(); }
};
