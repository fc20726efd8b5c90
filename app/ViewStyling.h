#pragma once

#include "TextField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The window is laid out in points with the origin at the bottom left, as the
// app's design gives it; components want the top left.
juce::Rectangle<int> flippedFrame(int x, int y, int width, int height, int parentHeight);

// The light system colours the window is drawn with.
namespace SystemColours
{
inline const juce::Colour label = juce::Colours::black.withAlpha(0.85f);
inline const juce::Colour secondaryLabel = juce::Colours::black.withAlpha(0.5f);
inline const juce::Colour tertiaryLabel = juce::Colours::black.withAlpha(0.26f);
inline const juce::Colour separator = juce::Colours::black.withAlpha(0.1f);
inline const juce::Colour controlBackground = juce::Colours::white;
// Stands in for the translucent sidebar material, which nothing here can show.
inline const juce::Colour sidebar = juce::Colour(0xffe4e4e7);
} // namespace SystemColours

// Calibrated RGB with alpha 1, as the design gives colours.
juce::Colour calibratedColour(float red, float green, float blue);

enum class FontWeight
{
    regular,
    medium,
    semibold
};

// The proportional system font at a size in points; medium and heavier read
// as bold, the only heavier face here.
juce::Font systemFont(float points, FontWeight weight);

// The system font with digits of one width, so changing numbers do not
// shift the text around.
juce::Font monospacedDigitSystemFont(float points, FontWeight weight);

std::unique_ptr<juce::Component> BWCardView(juce::Rectangle<int> frame);
void BWSetTransportStatusLabel(TextField& label, bool running);
std::unique_ptr<TextField> BWSectionCaption(const juce::String& text, juce::Rectangle<int> frame);
void BWStyleMetricTileContent(TextField& field, const juce::Colour* colour);
void BWApplyCenteredMetricCell(TextField& field);
