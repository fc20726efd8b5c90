#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The small self-drawn cog in the panel's top right corner; a click opens the
// sync-settings menu.
class SyncSettingsCogButton : public juce::Button
{
public:
    explicit SyncSettingsCogButton(std::function<void()> clickAction);

    using juce::Button::clicked;
    void clicked() override;
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::function<void()> clickHandler;
};

// An eight-toothed star with a round hole, filling a button of this size
// less one point on every side.
juce::Path makeSyncSettingsCogPath(float width, float height);
