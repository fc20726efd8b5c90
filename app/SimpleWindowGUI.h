#pragma once

#include "BWSyncSettingsCogButton.h"
#include "BeatwireLookAndFeel.h"
#include "FineDriftSlider.h"
#include "HoverTooltips.h"
#include "StatusBarItem.h"
#include "StatusWindow.h"
#include "TextField.h"
#include "platform/AppBundle.h"
#include "platform/ChildTask.h"
#include "platform/RunLoop.h"
#include "platform/RepaintPacer.h"

#include <SharedStatusBlock.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

// The app's one controller: it builds the window and the status-bar item,
// starts and stops Syncwarden from the bundle, shows the status block every
// half second and writes the drift into it, and edits the sync settings.
// Every member is touched on the message thread only.
class SimpleWindowGUI
{
    // Outlives every view, menu and alert of the app.
    BeatwireLookAndFeel lookAndFeel;

public:
    explicit SimpleWindowGUI(AppBundle bundle = AppBundle::mainBundle());
    ~SimpleWindowGUI();
    SimpleWindowGUI(const SimpleWindowGUI&) = delete;
    SimpleWindowGUI& operator=(const SimpleWindowGUI&) = delete;

    // Application lifecycle.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // The window.
    void createWindow();
    bool windowShouldClose();
    void menuShowWindow();
    void menuHideWindow();

    // Syncwarden's supervision.
    void startDaemon();
    void stopDaemon();
    void daemonFinished();
    void updateStatus();
    void quitApp();

    // Status monitor and drift.
    void updateMonitor();
    void applyDriftMs(double milliseconds, bool updateLabel);
    void driftSliderChanged();
    void driftLabelDoubleClick();
    void controlTextDidEndEditing(TextField& field);
    void controlTextDidCancelEditing(TextField& field);

    // Menus.
    void setupMenuBar();
    void showSyncSettingsMenu();
    juce::PopupMenu makeSyncSettingsMenu();
    void syncStartMenuItemChosen(int tag);
    void syncLinkSessionModeChosen(int tag);
    void syncAuBpmSmoothingToggled();

    void cleanupSharedMemory();

    const AppBundle& appBundle() const { return bundle; }

    // The views and the state, for the app's own shell and its tests.
    std::unique_ptr<StatusWindow> window;
    std::unique_ptr<StatusBarItem> statusItem;
    std::unique_ptr<TextField> statusLabel;
    std::unique_ptr<TextField> bpmLabel;
    std::unique_ptr<TextField> peersLabel;
    std::unique_ptr<TextField> syncLabel;
    std::unique_ptr<FineDriftSlider> driftSlider;
    std::unique_ptr<TextField> driftLabel;
    std::unique_ptr<juce::TextButton> startButton;
    std::unique_ptr<juce::TextButton> stopButton;
    std::unique_ptr<juce::TextButton> quitButton;
    std::unique_ptr<BWSyncSettingsCogButton> settingsCogButton;
    // Shared so that a wait on the task survives the termination notice
    // clearing this member in the middle of it.
    std::shared_ptr<ChildTask> daemonTask;
    bool isRunning = false;
    std::unique_ptr<RunLoopTimer> monitorTimer;
    int statusShmFd = 0;
    SharedStatusBlock* statusBlock = nullptr;
    bool driftValueEditing = false;
    // The user's latest drift in microseconds, while another process held
    // the block's lock when it was to be stored: stored at the next tick
    // that finds the lock free.
    std::optional<double> pendingDriftUs;

private:
    // The window's three cards: each adds its card, then the views on it.
    void addTransportCard(SidebarBackgroundView& content);
    void addMonitorCard(SidebarBackgroundView& content);
    void addDriftCard(SidebarBackgroundView& content);

    void releaseFocusAfterDriftEntry();
    bool mapStatusBlockIfNeeded();
    void storeDriftUs(double driftUs);
    void letGoOfReplacedStatusFile();
    void activateIgnoringOtherApps();
    // A window of the app's own: drawn through the pacer, with tool tips.
    void watchAppWindow(juce::Component& appWindow);

    const AppBundle bundle;
    bool accessoryApp = false;
    bool quitting = false;
    // Made before any window, as windows are drawn through it.
    RepaintPacer repaintPacer;
    HoverTooltips tooltips{ 700, [this](juce::Component& tooltipWindow) { repaintPacer.watch(tooltipWindow); } };
};
