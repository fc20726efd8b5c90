/*
 * Runs the app's lifecycle and supervises the Syncwarden child process. Launching builds the
 * window and the tray menu; Start launches the executable from the bundle; Stop asks it to end,
 * turns the message loop for up to three seconds, then kills it. Both daemonFinished (the
 * termination callback) and stopDaemon clear daemonTask and call updateStatus, which keeps
 * isRunning and the Start/Stop enabled states in step. Quitting runs applicationWillTerminate
 * once, in this order: monitor timer, child, any waiting drift, status mapping, tray item.
 */
#include "SimpleWindowGUI.h"

#include "ViewStyling.h"
#include "platform/LocalNetworkProbe.h"
#include "platform/ModalAlert.h"
#include "platform/RunLoop.h"

#include <StatusBlockFile.h>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace
{
// How long stopDaemon lets the message loop turn after asking Syncwarden to end, before it sends
// SIGKILL; 3.0 seconds becomes a 3000 ms deadline.
constexpr double kStopGraceSeconds = 3.0;
constexpr const char* kDaemonPathInBundle = "Contents/Resources/Syncwarden";
} // namespace

SimpleWindowGUI::SimpleWindowGUI(AppBundle appBundle)
    : bundle(std::move(appBundle))
{
    // Installed as the default so that every view, menu and alert made afterwards draws with it;
    // the destructor puts nullptr back before the lookAndFeel member itself is destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
}

SimpleWindowGUI::~SimpleWindowGUI()
{
    // Menus are dismissed and the tray item and window are destroyed while the look-and-feel is
    // still the default, so none of them is left pointing at it.
    juce::PopupMenu::dismissAllActiveMenus();
    statusItem.reset();
    window.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void SimpleWindowGUI::applicationWillFinishLaunching()
{
    // An accessory app: its window keeps out of the task bar.
    accessoryApp = true;
}

void SimpleWindowGUI::applicationDidFinishLaunching()
{
    BeatwirePingLocalNetworkForPermission();
    createWindow();
    setupMenuBar();
    activateIgnoringOtherApps();
    isRunning = false;
    // -1 marks "no descriptor", because cleanupSharedMemory closes any value >= 0 and the member
    // starts at 0.
    statusShmFd = -1;
    statusBlock = nullptr;
    driftValueEditing = false;
}

void SimpleWindowGUI::watchAppWindow(juce::Component& appWindow)
{
    repaintPacer.watch(appWindow);
    tooltips.watch(appWindow);
}

void SimpleWindowGUI::activateIgnoringOtherApps()
{
    juce::Process::makeForegroundProcess();
    if (window != nullptr && window->isVisible())
        window->toFront(true);
}

bool SimpleWindowGUI::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return false;
    menuShowWindow();
    return true;
}

bool SimpleWindowGUI::windowShouldClose()
{
    window->setVisible(false);
    return false;
}

void SimpleWindowGUI::menuShowWindow()
{
    window->setVisible(true);
    activateIgnoringOtherApps();
}

void SimpleWindowGUI::menuHideWindow()
{
    window->setVisible(false);
}

void SimpleWindowGUI::startDaemon()
{
    // A second Start while a task runs does nothing.
    if (isRunning)
        return;

    const auto path = bundle.bundlePath().getChildFile(kDaemonPathInBundle);
    if (!path.exists())
    {
        runModalAlert("Error", "Beatwire engine not found in the app bundle.");
        return;
    }

    // The new task replaces any earlier one. onTerminated is attached only after a successful
    // launch, so a failed launch leaves isRunning false and no callback.
    daemonTask = std::make_shared<ChildTask>(path.getFullPathName().toStdString());
    std::string failureReason;
    if (!daemonTask->launch(failureReason))
    {
        runModalAlert("Failed to start Beatwire", failureReason);
        return;
    }
    isRunning = true;
    updateStatus();
    daemonTask->onTerminated = [this] { daemonFinished(); };
}

void SimpleWindowGUI::stopDaemon()
{
    // Stop with no task only resets the state and the buttons.
    if (daemonTask == nullptr)
    {
        isRunning = false;
        updateStatus();
        return;
    }

    if (daemonTask->isRunning())
    {
        const pid_t pid = daemonTask->processIdentifier();
        daemonTask->terminate();
        // For example, a counter at 10000 ms gives a 13000 ms deadline. The loop then turns in
        // kRunLoopSliceMs slices until the child exits, the task is cleared, or the deadline
        // passes.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + kStopGraceSeconds * 1000.0;
        // The termination notice may clear the task while the loop turns.
        while (daemonTask != nullptr && daemonTask->isRunning() && deadline - juce::Time::getMillisecondCounterHiRes() > 0)
            runMessageLoopSlice(kRunLoopSliceMs);

        // The local shared copy keeps the task alive through waitUntilExit even if daemonFinished
        // resets the member. The pid was read before terminate and must be positive, so kill never
        // receives 0 or a negative process-group id.
        if (const auto task = daemonTask; task != nullptr && task->isRunning() && pid > 0)
        {
            ::kill(pid, SIGKILL);
            task->waitUntilExit();
        }
    }

    // Detached before the reset so that a later termination notice cannot call daemonFinished for
    // a task already stopped.
    if (daemonTask != nullptr)
        daemonTask->onTerminated = nullptr;
    daemonTask.reset();
    isRunning = false;
    updateStatus();
}

void SimpleWindowGUI::daemonFinished()
{
    isRunning = false;
    updateStatus();
    // Copied first because the modal alert turns the message loop, and during that loop Start can
    // replace daemonTask.
    const auto finished = daemonTask;
    if (finished != nullptr && finished->terminationStatus() != 0)
        runModalAlert("Beatwire stopped", "Exit code: " + juce::String(finished->terminationStatus()));
    if (finished != nullptr)
        finished->onTerminated = nullptr;
    // A task started while the alert was up is not the one that finished.
    if (daemonTask == finished)
        daemonTask.reset();
}

void SimpleWindowGUI::updateStatus()
{
    BWSetTransportStatusLabel(*statusLabel, isRunning);
    startButton->setEnabled(!isRunning);
    stopButton->setEnabled(isRunning);
}

void SimpleWindowGUI::quitApp()
{
    // The quit sequence runs while the loop still turns, so an alert it
    // raises (a Syncwarden that had to be killed) is seen, and the app ends
    // once it is dismissed. Quit pressed again meanwhile changes nothing.
    if (quitting)
        return;
    quitting = true;
    applicationWillTerminate();
    requestApplicationQuit();
}

void SimpleWindowGUI::applicationWillTerminate()
{
    if (monitorTimer != nullptr)
    {
        monitorTimer->stopTimer();
        monitorTimer.reset();
    }
    // The child is stopped first. The pending drift is written before cleanupSharedMemory, because
    // storeDriftUs needs the status block mapped.
    stopDaemon();
    // A drift still waiting for the lock has its last chance here.
    if (pendingDriftUs)
        storeDriftUs(*pendingDriftUs);
    cleanupSharedMemory();
    if (statusItem != nullptr)
        statusItem.reset();
}

void SimpleWindowGUI::cleanupSharedMemory()
{
    // Each handle is reset right after release, so a second call releases nothing twice.
    if (statusBlock != nullptr)
    {
        unmapStatusBlock(statusBlock);
        statusBlock = nullptr;
    }
    if (statusShmFd >= 0)
    {
        ::close(statusShmFd);
        statusShmFd = -1;
    }
}
