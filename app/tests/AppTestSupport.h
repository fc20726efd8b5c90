#pragma once

#include "SimpleWindowGUI.h"
#include "TestLeftovers.h"
#include "platform/ModalAlert.h"

#include <SharedStatusBlock.h>
#include <StatusBlockLock.h>
#include <VirtualDisplay.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

using beatwire::testing::installLenientXErrorHandler;
using beatwire::testing::VirtualDisplay;

// Daemon stand-ins: one that stops cleanly on SIGTERM and one that shrugs
// SIGTERM off and must be killed. Each marks the file below once its signal
// handling is in place.
inline constexpr const char* kWellBehavedDaemon = "trap 'exit 0' TERM\ntouch /tmp/stand-in-ready\nwhile :; do sleep 0.05; done";
inline constexpr const char* kStubbornDaemon = "trap '' TERM\ntouch /tmp/stand-in-ready\nwhile :; do sleep 0.05; done";
bool standInReady();

// Turns the message loop until `condition` holds; false after `timeoutMs`.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Turns the message loop for a while.
void pump(int milliseconds);

// Runs xdotool while the message loop turns, so the window takes the input
// as it comes.
void xdotool(const std::string& arguments);

// Clicks the first button where the pointer is, straight through the X
// server's test extension: the click has reached the server when this
// returns, so its moment is known.
void clickWherePointerIs();

// Answers every alert the app runs: records its texts and dismisses it, as a
// user pressing its button would.
class AlertCatcher : private juce::Timer
{
public:
    struct Alert
    {
        std::string message;
        std::string informative;
    };

    AlertCatcher();
    ~AlertCatcher() override;

    std::vector<Alert> alerts;

private:
    void timerCallback() override;
};

// A bundle folder of the test's own: "<root>/Beatwire.app" with an Info.plist
// and, when asked, a Contents/Resources/Syncwarden.
class TestBundle
{
public:
    TestBundle();
    ~TestBundle();
    TestBundle(const TestBundle&) = delete;
    TestBundle& operator=(const TestBundle&) = delete;

    juce::File root() const { return folder; }
    juce::File daemonPath() const { return folder.getChildFile("Contents/Resources/Syncwarden"); }

    // A shell script as the daemon.
    void installScript(const std::string& body, bool executable = true) const;
    void writeInfoPlist(const std::vector<std::pair<std::string, std::string>>& entries) const;

private:
    juce::File folder;
};

// One app on a display of its own: the toolkit, the controller launched as
// the app launches it, and an alert catcher. Removes what the test left in
// /tmp and in the settings folder.
class AppTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Launches the controller on `bundle`'s folder.
    void launch();

    // First, so that it sees the test's /tmp before the bundle is made there.
    TestLeftovers leftovers;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
    TestBundle bundle;
    std::unique_ptr<SimpleWindowGUI> gui;
    std::unique_ptr<AlertCatcher> alertCatcher;
};

// The status file as Syncwarden leaves it: created, initialised and mapped.
class StatusFileFixture
{
public:
    StatusFileFixture();
    ~StatusFileFixture();

    SharedStatusBlock& block() { return *mapped; }

    // Runs `access` on the block under its lock, as Syncwarden does.
    template <typename Access>
    void locked(Access&& access)
    {
        EXPECT_EQ(accessLockedStatusBlock(*mapped, fd, kStatusLockPatience, access), StatusAccess::done);
    }

private:
    int fd = -1;
    SharedStatusBlock* mapped = nullptr;
};

// Another process that takes the block's lock and holds it, as any program
// of the user can, until told to let go.
class StatusLockHolder
{
public:
    explicit StatusLockHolder(SharedStatusBlock& block);
    ~StatusLockHolder();
    StatusLockHolder(const StatusLockHolder&) = delete;
    StatusLockHolder& operator=(const StatusLockHolder&) = delete;

    // Releases the lock and waits for the holder to end.
    void letGo();

private:
    pid_t holder = -1;
    int release = -1;
};

// A UDP socket bound to `port` on all interfaces, without address reuse, so
// no one else can bind the port while it stays open; -1 when the bind fails.
int bindUdpPort(uint16_t port);

// Where the screenshots for people to look at go.
juce::File screenshotFolder();

// Where the tray icon's 22 x 22 window sits on the screen.
juce::Rectangle<int> trayIconArea(unsigned long iconWindow);

// The pixels of a screen area as the X server has them.
juce::Image captureScreen(juce::Rectangle<int> area);

// Whether two pictures have the same size and every pixel the same colour.
bool samePixels(const juce::Image& a, const juce::Image& b);

// Whether the screen shows `expected` in `area`, wherever the rendered
// picture is opaque.
bool screenShows(juce::Rectangle<int> area, const juce::Image& expected);

void savePng(const juce::Image& image, const juce::String& name);
