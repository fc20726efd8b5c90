/*
 * Builds a light look and feel on the toolkit's light colour scheme. The constructor overrides the
 * colours of buttons, combo outlines, sliders, tool tips' text editors and carets, and the drawing
 * overrides read those colours back through findColour. Button text gets a fixed system font,
 * linear sliders get a thin filled track with a round knob, and tool tips and alerts are drawn
 * over a fully filled background. Changing a colour id here therefore changes how the matching
 * control is drawn.
 */
#include "BeatwireLookAndFeel.h"

#include "ViewStyling.h"

#include <algorithm>

BeatwireLookAndFeel::BeatwireLookAndFeel()
    : juce::LookAndFeel_V4(juce::LookAndFeel_V4::getLightColourScheme())
{
    // The base constructor has already applied the light scheme, so each setColour below replaces
    // that scheme's entry.
    setColour(juce::TextButton::buttonColourId, juce::Colours::white);
    setColour(juce::TextButton::textColourOffId, SystemColours::label);
    setColour(juce::ComboBox::outlineColourId, juce::Colours::black.withAlpha(0.2f));
    setColour(juce::Slider::backgroundColourId, juce::Colours::black.withAlpha(0.12f));
    setColour(juce::Slider::trackColourId, juce::Colour(0xff3d8af7));
    setColour(juce::Slider::thumbColourId, juce::Colours::white);
    // The editor draws no box or outline of its own. Text being typed shows on whatever lies
    // behind it, such as the drift label's black pill, in the same colour that MainWindow.cpp
    // gives the drift text.
    setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::TextEditor::textColourId, calibratedColour(1.0f, 0.92f, 0.35f));
    setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff3d8af7).withAlpha(0.6f));
    setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    setColour(juce::CaretComponent::caretColourId, juce::Colours::white);
    setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
}

juce::Font BeatwireLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    // The button's height is ignored, so every text button gets the same 13-point medium font.
    return systemFont(13, FontWeight::medium);
}

void BeatwireLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // A thin track filled up to a round white knob with a hairline rim.
    const float trackHeight = 4.0f;
    const float centreY = y + height * 0.5f;
    const juce::Rectangle<float> track(static_cast<float>(x), centreY - trackHeight / 2, static_cast<float>(width), trackHeight);
    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    g.fillRoundedRectangle(track, trackHeight / 2);
    g.setColour(slider.findColour(juce::Slider::trackColourId));
    // The filled part runs from the track's left end to sliderPos, in the same coordinates as x.
    g.fillRoundedRectangle(track.withRight(sliderPos), trackHeight / 2);

    // The drift slider is 15 px high, so it gets a 14 px knob. A shorter slider gets a knob one
    // pixel less than its own height, which keeps it inside.
    const float knob = static_cast<float>(std::min(height, 15)) - 1.0f;
    const auto knobArea = juce::Rectangle<float>(knob, knob).withCentre({ sliderPos, centreY });
    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    g.fillEllipse(knobArea);
    g.setColour(juce::Colours::black.withAlpha(0.25f));
    // The stroke is centred on the ellipse's outline, so shrinking the ellipse by half the 0.5 px
    // width puts the rim's outer edge exactly on the knob's edge.
    g.drawEllipse(knobArea.reduced(0.25f), 0.5f);
}

void BeatwireLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The fill comes before the base drawing, so the rounded box is painted on top of it.
    g.fillAll(findColour(juce::TooltipWindow::backgroundColourId));
    juce::LookAndFeel_V4::drawTooltip(g, text, width, height);
}

void BeatwireLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                       juce::TextLayout& textLayout)
{
    g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));
    juce::LookAndFeel_V4::drawAlertBox(g, alert, textArea, textLayout);
}
