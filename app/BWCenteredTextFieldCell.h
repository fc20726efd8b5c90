#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TextField;

// Draws a field's single line of text centred vertically in its frame. A line
// too wide for the frame is squeezed, down to the field's minimum horizontal
// scale, and only a line still too wide then has its tail cut.
class BWCenteredTextFieldCell
{
public:
    juce::Font font;
    juce::Colour textColour;

    // Where the text goes in `bounds`: a line of the text's own height,
    // centred vertically; all of `bounds` when there is no text.
    juce::Rectangle<int> titleRectForBounds(juce::Rectangle<int> bounds, const juce::String& text) const;

    // While the field is edited, or has no text, the field draws itself.
    void drawInteriorWithFrame(juce::Graphics& g, juce::Rectangle<int> frame, TextField& field) const;
};
