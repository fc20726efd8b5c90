#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

// The status-bar item's button: a tray icon that opens its menu as soon as
// the mouse button goes down.
class BWStatusMenuButton : public juce::SystemTrayIconComponent, public juce::SettableTooltipClient
{
public:
    BWStatusMenuButton();

    juce::PopupMenu menu;

    // Behind the icon, in place of the panel that an opaque window hides.
    static juce::Colour trayBackground() { return juce::Colours::black; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
};
