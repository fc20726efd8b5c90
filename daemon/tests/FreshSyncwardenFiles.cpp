/*
 * Deletes the status file, the file tests link it to and the settings folder, the folder only when
 * its path begins with /tmp/, ignoring every failure.
 */
#include "FreshSyncwardenFiles.h"

#include "DataFolder.h"
#include "SharedStatusBlock.h"

#include <filesystem>
#include <string>

#include <unistd.h>

void removeSyncwardenFiles()
{
    ::unlink(kStatusShmFilePath);
    ::unlink("/tmp/victim");
    // Only ever inside the test's private /tmp.
    const std::string settings = dataDir();
    if (settings.rfind("/tmp/", 0) == 0)
    {
        std::error_code ignored;
        std::filesystem::remove_all(settings, ignored);
    }
}
