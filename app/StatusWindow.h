#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The fixed-size status window: a title bar with only a close button and a
// content area that cannot be resized.
class StatusWindow : public juce::DocumentWindow
{
public:
    StatusWindow(const juce::String& title, int contentWidth, int contentHeight, bool appearsOnTaskbar);

    // Asked when the user closes the window; the window closes only on true.
    std::function<bool()> onCloseRequest;

    void closeButtonPressed() override;
    void paint(juce::Graphics& g) override;
    int getDesktopWindowStyleFlags() const override;

private:
    void moved() override;
    void resized() override;
    void visibilityChanged() override;

    const bool onTaskbar;
};

// The window's content: a plain stand-in for the sidebar material behind the
// cards, owning the views that no one else holds.
class SidebarBackgroundView : public juce::Component
{
public:
    juce::OwnedArray<juce::Component> heldViews;

    void paint(juce::Graphics& g) override;
};
