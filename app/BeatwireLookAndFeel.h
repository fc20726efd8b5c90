#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The light look of the window's controls, menus and alerts.
class BeatwireLookAndFeel : public juce::LookAndFeel_V4
{
public:
    BeatwireLookAndFeel();

    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
};
