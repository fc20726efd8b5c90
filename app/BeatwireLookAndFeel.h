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

    // Tool tips and alerts are opaque windows with rounded boxes: the corners
    // the boxes leave are filled too, or they show whatever the window's
    // buffer held before.
    void drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) override;
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;
};
