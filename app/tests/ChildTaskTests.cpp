#include "platform/ChildTask.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

// A child's parent-death signal is tied to the thread that forked it: a
// launch on any thread but the main one ends the app before it forks.
TEST(ChildTaskDeathTest, LaunchOffTheMainThreadEndsTheProcess)
{
    EXPECT_DEATH(
        {
            std::thread([] {
                ChildTask task("/bin/true");
                std::string reason;
                task.launch(reason);
            }).join();
        },
        "must run on the main thread");
}
