/*
 * A button that draws itself as a cog and forwards clicks to a stored action.
 * makeSyncSettingsCogPath builds a sixteen-vertex star, alternating outer and inner radii every
 * 22.5 degrees, plus a reverse-traced circle for the hole. paintButton fills that path in grey,
 * brighter when hovered and brighter still when pressed.
 */
#include "SyncSettingsCogButton.h"

#include "EditorColours.h"

#include <algorithm>
#include <cmath>

SyncSettingsCogButton::SyncSettingsCogButton(std::function<void()> clickAction)
    : juce::Button({}), clickHandler(std::move(clickAction))
{
}

void SyncSettingsCogButton::clicked()
{
    // An empty action makes the click do nothing.
    if (clickHandler)
        clickHandler();
}

juce::Path makeSyncSettingsCogPath(float width, float height)
{
    // Sizes under 2 clamp to zero, which gives a degenerate path rather than negative radii.
    const float areaWidth = std::max(width - 2.0f, 0.0f);
    const float areaHeight = std::max(height - 2.0f, 0.0f);
    const float cx = 1.0f + areaWidth / 2.0f;
    const float cy = 1.0f + areaHeight / 2.0f;
    // Example: a 24 by 24 button leaves a 22 square, giving an outer radius of 9.24, an inner
    // radius of 6.65 and a hole of 2.79.
    const float outerRadius = 0.42f * std::min(areaWidth, areaHeight);
    const float innerRadius = 0.72f * outerRadius;

    juce::Path cog;
    for (int k = 0; k < 16; ++k)
    {
        // Clockwise on screen from straight up: tips on even vertices, notches between.
        const float angle = juce::degreesToRadians(static_cast<float>(k) * 22.5f);
        const float radius = (k % 2 == 0) ? outerRadius : innerRadius;
        const juce::Point<float> vertex{cx + radius * std::sin(angle), cy - radius * std::cos(angle)};
        if (k == 0)
            cog.startNewSubPath(vertex);
        else
            cog.lineTo(vertex);
    }
    cog.closeSubPath();

    // Traced against the star's direction, so the non-zero fill leaves it empty.
    const float holeRadius = 0.42f * innerRadius;
    cog.addCentredArc(cx, cy, holeRadius, holeRadius, 0.0f, 0.0f, -juce::MathConstants<float>::twoPi, true);
    cog.closeSubPath();
    return cog;
}

void SyncSettingsCogButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                        bool shouldDrawButtonAsDown)
{
    juce::Colour colour = kCaptionGrey;
    if (shouldDrawButtonAsDown)
        colour = kCaptionGrey.brighter(0.35f);
    else if (shouldDrawButtonAsHighlighted)
        colour = kCaptionGrey.brighter(0.2f);

    g.setColour(colour);
    g.fillPath(makeSyncSettingsCogPath(static_cast<float>(getWidth()), static_cast<float>(getHeight())));
}
