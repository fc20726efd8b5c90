#include "BeatwireSyncSettings.h"
#include "SettingsFolder.h"

#include <gtest/gtest.h>

TEST(SettingsRead, placeholder)
{
    EXPECT_EQ(BeatwireSyncSettings::readSyncStartAnchorMode(), 0);
}
