#include "BWCenteredTextFieldCell.h"

#include "TextField.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kEndClearance = 4;
} // namespace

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
    // A line too long for the frame is squeezed as far as the field allows,
    // and only then cut short; it keeps clear of the pill's rounded ends.
    const auto line = titleRectForBounds(frame, text).reduced(kEndClearance, 0);
    g.drawFittedText(text, line, juce::Justification::centred, 1, field.getMinimumHorizontalScale());
}
