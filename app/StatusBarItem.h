#pragma once

#include "BWStatusMenuButton.h"
#include "platform/WindowSystem.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

// The tray stand-in for a menu-bar status item: holds the button and docks it
// again whenever a tray appears or is replaced (the icon then falls back to
// the screen), since a tray takes in only the icons that ask after it has
// started. It looks when the X server tells of a new tray or of the icon's
// window being moved elsewhere, not on a clock. Message thread only.
class StatusBarItem : private juce::Timer
{
public:
    // Takes the icon as a template image: only its alpha counts, and the tray
    // shows it in the tray's own foreground colour.
    StatusBarItem(std::unique_ptr<BWStatusMenuButton> button, const juce::Image& templateIcon);
    ~StatusBarItem() override;

    BWStatusMenuButton& button() { return *statusButton; }

    // The colour the icon is drawn in: light, for the dark panels trays use.
    static juce::Colour trayForeground() { return juce::Colours::white; }

    // The tray window that hosts the icon now, 0 when none runs.
    unsigned long hostingTray() const { return dockedTray; }

private:
    void checkTray();
    void timerCallback() override;
    void dock();

    std::unique_ptr<BWStatusMenuButton> statusButton;
    juce::Image icon;
    unsigned long dockedTray = 0;
    // A tray announces itself on the root window; the icon's own window
    // tells of being taken in, let go or framed.
    XEventWatch trayEvents;
};

// The status icon as a template image of side × side points (22 at most): a
// stroked rounded square holding the letters "BW", drawn in black on
// transparent.
juce::Image BeatwireMenuBarStatusImage(float thickness);
