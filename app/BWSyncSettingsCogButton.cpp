#include "BWSyncSettingsCogButton.h"

#include <algorithm>
#include <cmath>

BWSyncSettingsCogButton::BWSyncSettingsCogButton()
    : juce::Button({})
{
    // Like a push button, a click does not take the keyboard focus; only
    // keyboard navigation lights the cog up.
    setMouseClickGrabsKeyboardFocus(false);
}

juce::Path BWSyncSettingsCogButton::cogPath(juce::Rectangle<float> bounds)
{
    const auto inset = bounds.reduced(1.0f);
    const float cx = inset.getCentreX();
    const float cy = inset.getCentreY();
    const float side = std::min(inset.getWidth(), inset.getHeight());
    const float outerRadius = 0.42f * side;
    const float innerRadius = 0.72f * outerRadius;
    const float holeRadius = 0.42f * innerRadius;

    juce::Path path;
    for (int corner = 0; corner < 16; ++corner)
    {
        const double angle = corner * juce::MathConstants<double>::pi / 8.0;
        const float radius = corner % 2 == 0 ? outerRadius : innerRadius;
        // Corner 0 stands straight above the centre; y grows downwards here.
        const juce::Point<float> point(cx + radius * static_cast<float>(std::sin(angle)),
                                       cy - radius * static_cast<float>(std::cos(angle)));
        if (corner == 0)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
    }
    path.closeSubPath();

    // The hole runs the other way round, so the non-zero rule leaves it empty.
    constexpr int holeSteps = 48;
    for (int step = 0; step <= holeSteps; ++step)
    {
        const double angle = -step * juce::MathConstants<double>::twoPi / holeSteps;
        const juce::Point<float> point(cx + holeRadius * static_cast<float>(std::sin(angle)),
                                       cy - holeRadius * static_cast<float>(std::cos(angle)));
        if (step == 0)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
    }
    path.closeSubPath();
    path.setUsingNonZeroWinding(true);
    return path;
}

juce::Colour BWSyncSettingsCogButton::cogColour() const
{
    if (hasKeyboardFocus(false))
        return juce::Colour::greyLevel(0.75f);
    const auto grey = juce::Colour::greyLevel(0.55f);
    return isDown() ? grey.withAlpha(0.85f) : grey;
}

void BWSyncSettingsCogButton::paintButton(juce::Graphics& g, bool, bool)
{
    g.setColour(cogColour());
    g.fillPath(cogPath(getLocalBounds().toFloat()));
}
