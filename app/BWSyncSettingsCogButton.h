#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A borderless button drawn as an eight-toothed cog with a hole.
class BWSyncSettingsCogButton : public juce::Button
{
public:
    BWSyncSettingsCogButton();

    // The cog's outline for a button of the given size: the star and its
    // hole, in component coordinates.
    static juce::Path cogPath(juce::Rectangle<float> bounds);

    // Grey, fainter while pressed, lighter while it has the keyboard focus.
    juce::Colour cogColour() const;

    void paintButton(juce::Graphics& g, bool mouseIsOver, bool isButtonDown) override;
};
