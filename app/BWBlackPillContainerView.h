#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A black rounded pill behind one metric label.
class BWBlackPillContainerView : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        constexpr float cornerRadius = 8.0f;
        g.setColour(juce::Colours::black);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), cornerRadius);
    }
};
