#include "BWCenteredTextFieldCell.h"

#include "TextField.h"

#include <algorithm>
#include <cmath>

juce::Rectangle<int> BWCenteredTextFieldCell::titleRectForBounds(juce::Rectangle<int> bounds, const juce::String& text) const
{
    if (text.isEmpty())
        return bounds;
    const int lineHeight = static_cast<int>(std::ceil(font.getHeight()));
    const int offset = std::max(0, static_cast<int>(std::floor((bounds.getHeight() - lineHeight) / 2.0)));
    return { bounds.getX(), bounds.getY() + offset, bounds.getWidth(), lineHeight };
}

void BWCenteredTextFieldCell::drawInteriorWithFrame(juce::Graphics& g, juce::Rectangle<int> frame, TextField& field) const
{
    const auto text = field.getText();
    if (field.isBeingEdited() || text.isEmpty())
    {
        field.paintWithoutCell(g);
        return;
    }
    g.setFont(font);
    g.setColour(textColour);
    g.drawText(text, titleRectForBounds(frame, text), juce::Justification::centred, true);
}
