#pragma once

#include "TestLeftovers.h"

#include <VirtualDisplay.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

// The shipped executable as a user runs it: its own process, its own event
// loop, clicked through the X server with xdotool.

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// What a shell command prints on its standard output.
std::string commandOutput(const std::string& command);

// A 22 x 22 window of the application class `name` that some other window
// has taken in (its parent is not the root window); 0 when there is none.
unsigned long dockedIconOf(const char* name);

// The first child process of `parent`, -1 when it has none.
pid_t childOf(pid_t parent);

std::string builtExecutable();

// Starts the executable with the test's environment, its standard error
// into `standardError` unless that is empty; -1 when it cannot.
pid_t spawnProcess(const std::string& executable, const std::string& standardError = {});

// The visible window titled exactly `title`, as xdotool names it; empty when
// there is none.
std::string visibleWindowTitled(const std::string& title);

class RunningApp : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts `executable` (the shipped app unless told otherwise), ending an
    // app started before, and waits for its window.
    void launch(const std::string& executable = builtExecutable());

    // A bundle of the test's own around a copy of the shipped executable, so
    // its Syncwarden can be a stand-in.
    static std::string bundleWithDaemonScript(const std::string& script);

    // Clicks at a point of the window's content, given from its top left. The
    // pointer arrives first: the toolkit takes a press only from a pointer it
    // has seen come in.
    void click(int x, int y);

    // Presses the docked tray icon until its status menu is on the screen,
    // then clicks the item titled `title`, as a user with a mouse does: keys
    // reach a menu only through a window of the app that has the keyboard
    // focus, which nothing guarantees here.
    void chooseFromStatusMenu(unsigned long icon, const std::string& title);

    // Presses Quit until the app has ended: a press the toolkit drops is
    // pressed again. The app's exit status, or -1 when it never ended.
    int quitAndExitStatus(std::chrono::milliseconds timeoutPerPress);

    // The app's exit status (128 + the signal for a signalled end), or -1
    // when it has not ended within `timeout`.
    int exitStatusWithin(std::chrono::milliseconds timeout);

    // Presses Start until Syncwarden runs: a click that lands while the window
    // is still being mapped is lost, a second Start changes nothing.
    pid_t startDaemon();

    // First, so that it sees the test's /tmp before anything is made there.
    TestLeftovers leftovers;

    static constexpr int kStartX = 32 + 74;
    static constexpr int kStopX = 192 + 74;
    static constexpr int kQuitX = 352 + 74;
    static constexpr int kButtonsY = 78 + 12;

    std::unique_ptr<beatwire::testing::VirtualDisplay> display;
    pid_t app = -1;
    // The Syncwarden that `startDaemon` saw last; ended at the test's end
    // should the app have left it behind.
    pid_t daemon = -1;
    // The app's window, as xdotool names it.
    std::string window;
    // Where the app's standard error goes; inherited when empty.
    std::string appStandardError;

private:
    void endApp();
};
