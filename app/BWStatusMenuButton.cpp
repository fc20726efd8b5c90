#include "BWStatusMenuButton.h"

BWStatusMenuButton::BWStatusMenuButton()
{
    // Trays embed only windows of their own depth: a see-through window has
    // a deeper one, so the icon's window is made again as an opaque one.
    setOpaque(true);
    addToDesktop(0);
}

void BWStatusMenuButton::paint(juce::Graphics& g)
{
    g.fillAll(trayBackground());
    juce::SystemTrayIconComponent::paint(g);
}

void BWStatusMenuButton::mouseDown(const juce::MouseEvent& event)
{
    if (menu.getNumItems() == 0)
    {
        juce::SystemTrayIconComponent::mouseDown(event);
        return;
    }
    // The tray may have moved the icon anywhere: the pointer is the one
    // position that is sure to be on it.
    const auto pointer = event.getScreenPosition();
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({ pointer.x, pointer.y, 1, 1 }));
}
