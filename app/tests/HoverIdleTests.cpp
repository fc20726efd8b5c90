#include "RunningApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include <X11/Xlib.h>

#include <dirent.h>

// What the shipped app costs while the pointer rests on it or has just left
// it: nothing of the app may keep waking it from then on.
namespace
{
// The times all the app's threads have gone to sleep so far.
long sleepsOf(pid_t app)
{
    long sleeps = 0;
    const std::string tasks = "/proc/" + std::to_string(app) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(folder))
    {
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                sleeps += std::stol(line.substr(line.find(':') + 1));
    }
    ::closedir(folder);
    return sleeps;
}

// Wakeups a second over a few seconds. Idle, the app wakes about fifteen
// times a second; a clock of the toolkit left running makes it a hundred
// and more.
double wakeupsPerSecond(pid_t app)
{
    constexpr auto kSpan = std::chrono::seconds(3);
    const long before = sleepsOf(app);
    std::this_thread::sleep_for(kSpan);
    return static_cast<double>(sleepsOf(app) - before) / static_cast<double>(kSpan.count());
}

void xdotool(const std::string& arguments)
{
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Another program takes the pointer for a moment, as a window manager does
// to move a window or a screenshot tool to pick an area, and the pointer
// leaves the app's window meanwhile: the app is told only of the grab.
void leaveDuringAnotherProgramsGrab()
{
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(XGrabPointer(x, DefaultRootWindow(x), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                           CurrentTime),
              GrabSuccess);
    XSync(x, False);
    xdotool("mousemove 1010 10");
    XUngrabPointer(x, CurrentTime);
    XSync(x, False);
    XCloseDisplay(x);
}

struct PointerRest
{
    const char* name;
    bool onTrayIcon; // else on the window's monitor card, where no view has a tool tip
    void (*then)();  // what the pointer does after resting, if anything
};

void PrintTo(const PointerRest& rest, std::ostream* out)
{
    *out << rest.name;
}

class HoverIdle : public RunningApp, public ::testing::WithParamInterface<PointerRest>
{
};

TEST_P(HoverIdle, NothingKeepsWakingTheApp)
{
    if (GetParam().onTrayIcon)
    {
        ASSERT_TRUE(display->startTray());
        unsigned long icon = 0;
        ASSERT_TRUE(waitFor([&] { return (icon = dockedIconOf("Beatwire")) != 0; }, std::chrono::seconds(15)));
        // The icon's tip comes up meanwhile.
        xdotool("mousemove --window " + std::to_string(icon) + " 11 11");
    }
    else
        xdotool("mousemove --window " + window + " 270 200");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (GetParam().then != nullptr)
        GetParam().then();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(wakeupsPerSecond(app), 40.0);
}

INSTANTIATE_TEST_SUITE_P(Pointer, HoverIdle,
                         ::testing::Values(PointerRest{ "restingOnTheWindow", false, nullptr },
                                           PointerRest{ "restingOnTheTrayIcon", true, nullptr },
                                           PointerRest{ "goneFromTheWindowDuringAnotherProgramsGrab", false, leaveDuringAnotherProgramsGrab }),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
