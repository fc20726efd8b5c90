/*
 * Checks how the app's views are styled: the coloured transport status line, the vertical centring
 * of metric text, the shape and colours of the settings cog, and the menu-bar status image. All
 * but the last test launch the app first and then inspect the widgets held by `gui`.
 */
#include "AppTestSupport.h"

#include "BWCenteredTextFieldCell.h"
#include "ViewStyling.h"

namespace
{
class ViewStyling : public AppTest
{
};

TEST_F(ViewStyling, TransportLineColoursTheDotAndTheWordInTheLabelsFont)
{
    launch();
    // Both states are checked in turn on the same label, so each pass must rewrite the whole
    // attributed string.
    for (const bool running : { false, true })
    {
        BWSetTransportStatusLabel(*gui->statusLabel, running);
        const auto* text = gui->statusLabel->attributedStringValue();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getText(), juce::String::fromUTF8(running ? "\u25CF Beatwire is RUNNING" : "\u25CF Beatwire is STOPPED"));
        // Returns the first attribute whose range covers `index`, or a default attribute when none
        // does, so an uncovered character fails the colour checks.
        const auto attributeAt = [text](int index) {
            for (int i = 0; i < text->getNumAttributes(); ++i)
                if (text->getAttribute(i).range.contains(index))
                    return text->getAttribute(i);
            return juce::AttributedString::Attribute();
        };
        const auto dot = running ? calibratedColour(0.22f, 0.78f, 0.36f) : calibratedColour(0.92f, 0.26f, 0.24f);
        EXPECT_EQ(attributeAt(0).colour, dot);
        // Index 2 is the first letter after the dot and its space.
        EXPECT_EQ(attributeAt(2).colour, SystemColours::label);
        EXPECT_EQ(attributeAt(text->getText().length() - 1).colour, SystemColours::label);
        for (int i = 0; i < text->getNumAttributes(); ++i)
            EXPECT_EQ(text->getAttribute(i).font, gui->statusLabel->getFont());
    }
}

TEST_F(ViewStyling, MetricTextIsCentredVerticallyUnlessEmpty)
{
    launch();
    auto* cell = gui->bpmLabel->cell();
    ASSERT_NE(cell, nullptr);
    const juce::Rectangle<int> pill(0, 0, 148, 31);
    // With an empty title the rectangle comes back as the whole pill, uncentred.
    EXPECT_EQ(cell->titleRectForBounds(pill, {}), pill);
    const auto title = cell->titleRectForBounds(pill, "BPM: --");
    const int lineHeight = title.getHeight();
    // The integer division rounds down, so with a line height of 17 the title starts at (31 - 17)
    // / 2 = 7.
    EXPECT_EQ(title, juce::Rectangle<int>(0, (31 - lineHeight) / 2, 148, lineHeight));
    // Never above the top in a field lower than its text.
    EXPECT_EQ(cell->titleRectForBounds({ 0, 0, 50, 4 }, "x").getY(), 0);
}

TEST_F(ViewStyling, CogIsAnEightToothedStarWithAHole)
{
    launch();
    const auto path = BWSyncSettingsCogButton::cogPath({ 0.0f, 0.0f, 22.0f, 22.0f });
    const juce::Point<float> centre(11.0f, 11.0f);
    EXPECT_FALSE(path.contains(centre)) << "the hole stays empty";
    EXPECT_TRUE(path.contains(centre.translated(0.0f, -4.0f))) << "between hole and teeth";
    EXPECT_TRUE(path.contains(centre.translated(0.0f, -8.2f))) << "tooth 0 points straight up (radius 8.4)";
    EXPECT_FALSE(path.contains(centre.translated(0.0f, -8.6f)));
    // Between two teeth the outline dips to the inner radius 6.048.
    const auto between = centre.getPointOnCircumference(6.3f, juce::MathConstants<float>::pi / 8);
    EXPECT_FALSE(path.contains(between));
    // 16.8 is twice the tip radius 8.4: the top and bottom teeth set the height.
    EXPECT_NEAR(path.getBounds().getHeight(), 16.8f, 0.01f);

    auto& cog = *gui->settingsCogButton;
    EXPECT_EQ(cog.cogColour(), juce::Colour::greyLevel(0.55f));
    cog.setState(juce::Button::buttonDown);
    EXPECT_EQ(cog.cogColour(), juce::Colour::greyLevel(0.55f).withAlpha(0.85f));
    // Focus may take event-loop turns to arrive, so the grab is repeated until the button reports
    // it.
    ASSERT_TRUE(pumpUntil([&] {
        cog.grabKeyboardFocus();
        return cog.hasKeyboardFocus(false);
    }));
    EXPECT_EQ(cog.cogColour(), juce::Colour::greyLevel(0.75f)) << "focus wins over pressed";
    cog.setState(juce::Button::buttonNormal);
}

TEST_F(ViewStyling, StatusIconIs22PointsWithARoundedFrameAndTheMark)
{
    // The image stays 22 by 22 whatever thickness it is given.
    for (const float thickness : { 22.0f, 24.0f, 30.0f })
    {
        const auto icon = BeatwireMenuBarStatusImage(thickness);
        EXPECT_EQ(icon.getWidth(), 22);
        EXPECT_EQ(icon.getHeight(), 22);
        EXPECT_GT(icon.getPixelAt(1, 11).getAlpha(), 100) << "the frame's left edge";
        EXPECT_EQ(icon.getPixelAt(0, 0).getAlpha(), 0) << "rounded corner";
        int markPixels = 0;
        // More than 20 opaque pixels inside the frame count as the mark.
        for (int y = 5; y < 17; ++y)
            for (int x = 4; x < 18; ++x)
                markPixels += icon.getPixelAt(x, y).getAlpha() > 100 ? 1 : 0;
        EXPECT_GT(markPixels, 20) << "the letters";
        EXPECT_EQ(icon.getPixelAt(11, 11).getRed(), 0) << "drawn in black, as a template";
    }
}
} // namespace
