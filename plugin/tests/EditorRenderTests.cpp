/*
 * Renders the editor offscreen and checks its pixels: the switch pills coloured by bridgeEnabled
 * and linkSyncEnabled, the card and readout box on the panel, the readout's choice between host
 * tempo and lastBpm, the cog's colour per button state, and the cog path's geometry. The
 * EditorRender fixture owns a GUI initialiser and a processor, and each test sets processor fields
 * before rendering. The helpers compare colours per channel within a tolerance, count matching
 * pixels in a rectangle, or compare images exactly over an area. The last test writes PNGs of the
 * panel to BEATWIRE_RENDER_DIR for a person to view.
 */
#include "EditorColours.h"
#include "EditorTestSupport.h"
#include "PluginTestHost.h"
#include "SyncSettingsCogButton.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using beatwire::testing::ScriptedPlayHead;
using beatwire::testing::renderEditor;

// Held as a literal so CardAndReadoutBoxSitOnThePanel can check it still equals kPanelBg
// brightened by 0.08.
const juce::Colour kCardFill{0xff353539};

// The cog's centre in content coordinates: bounds (242, 14, 22, 22).
constexpr int kCogCentreX = 253;
// 253 is 242 + 22 / 2 and 25 is 14 + 22 / 2.
constexpr int kCogCentreY = 25;

// Red, green and blue may each differ by up to tolerance, but alpha must match exactly, so a
// partly transparent pixel never counts as close to an opaque colour.
bool closeTo(juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    return std::abs(actual.getRed() - expected.getRed()) <= tolerance
        && std::abs(actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs(actual.getBlue() - expected.getBlue()) <= tolerance
        && actual.getAlpha() == expected.getAlpha();
}

// Scans the area half-open, with left and top included and right and bottom excluded, so a 60 by
// 28 area tests 1680 pixels; the loose default tolerance of 40 lets pixels only near the colour
// count too.
int countPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += closeTo(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// Exact ARGB equality with no tolerance, stopping at the first differing pixel; both images must
// cover the area.
bool sameArea(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Compares the bridge pill band, rows 42 to 77 and columns 16 to 263, with the band 64 rows lower
// where the sync pill sits; any difference in colour or label makes it false.
bool samePills(const juce::Image& image)
{
    for (int y = 42; y < 78; ++y)
        for (int x = 16; x < 264; ++x)
            if (image.getPixelAt(x, y) != image.getPixelAt(x, y + 64))
                return false;
    return true;
}

// Columns of a pill that hold some of its white label.
int labelWidth(const juce::Image& image, int pillTop)
{
    // The break stops a column's 36-row scan at its first near-white pixel, so each column counts
    // at most once and the result is the label's horizontal extent, not its pixel count.
    int columns = 0;
    for (int x = 16; x < 264; ++x)
        for (int y = pillTop; y < pillTop + 36; ++y)
            if (closeTo(image.getPixelAt(x, y), juce::Colours::white, 40))
            {
                ++columns;
                break;
            }
    return columns;
}

class EditorRender : public ::testing::Test
{
protected:
    // Builds a new editor per call and destroys it on return, so the image shows the processor's
    // fields as they are at that moment.
    juce::Image render()
    {
        BeatwireAudioProcessorEditor editor(processor);
        return renderEditor(editor);
    }

    // Sets both inputs the readout chooses between; the play head stays installed on the processor
    // for later renders.
    juce::Image renderReadout(double lastBpm, juce::AudioPlayHead* playHead)
    {
        processor.lastBpm = lastBpm;
        processor.setPlayHead(playHead);
        return render();
    }

    // Declared before processor, so the GUI initialiser exists while the processor is built and is
    // destroyed after it.
    juce::ScopedJuceInitialiser_GUI juce;
    BeatwireAudioProcessor processor;
    // Clear of the box's rounded corners and outline.
    const juce::Rectangle<int> readoutInside{24, 183, 232, 40};
};

TEST_F(EditorRender, PillsShowEachSwitchInItsColour)
{
    // Covers all four combinations of the two switches.
    for (const bool bridge : {true, false})
        for (const bool sync : {true, false})
        {
            processor.bridgeEnabled = bridge;
            processor.linkSyncEnabled = sync;
            const juce::Image image = render();

            // x 22 and 258 sit near the bridge pill's two ends at row 60; row 124 is the same
            // point on the sync pill, 64 rows lower.
            EXPECT_EQ(image.getPixelAt(22, 60), bridge ? kOnGreen : kOffRed) << bridge << sync;
            EXPECT_EQ(image.getPixelAt(258, 60), bridge ? kOnGreen : kOffRed) << bridge << sync;
            EXPECT_EQ(image.getPixelAt(22, 124), sync ? kOnGreen : kOffRed) << bridge << sync;
            // The white label sits in the middle of each pill.
            EXPECT_GT(countPixels(image, {110, 46, 60, 28}, juce::Colours::white), 20) << bridge << sync;
            EXPECT_GT(countPixels(image, {110, 110, 60, 28}, juce::Colours::white), 20) << bridge << sync;
            // "OFF" is the wider label; the two pills, 64 rows apart, match
            // pixel for pixel exactly when their switches do.
            const int bridgeLabel = labelWidth(image, 42);
            const int syncLabel = labelWidth(image, 106);
            // Only bridge off with sync on puts the wider label on the bridge pill; when both
            // switches match, neither strict comparison holds.
            EXPECT_EQ(bridgeLabel > syncLabel, !bridge && sync) << bridgeLabel << " " << syncLabel;
            EXPECT_EQ(bridgeLabel < syncLabel, bridge && !sync) << bridgeLabel << " " << syncLabel;
            EXPECT_EQ(samePills(image), bridge == sync) << bridge << sync;
        }
}

TEST_F(EditorRender, CardAndReadoutBoxSitOnThePanel)
{
    const juce::Image image = render();

    // Ties the literal to the panel colour, so a change to kPanelBg fails here rather than in
    // every pixel check.
    EXPECT_EQ(kPanelBg.brighter(0.08f), kCardFill);
    EXPECT_EQ(image.getPixelAt(3, 3), kPanelBg);
    EXPECT_EQ(image.getPixelAt(276, 238), kPanelBg);
    EXPECT_EQ(image.getPixelAt(12, 160), kCardFill);
    EXPECT_EQ(image.getPixelAt(140, 95), kCardFill); // between the pills
    // The card's one-point outline runs along x = 8, half in each pixel column.
    EXPECT_TRUE(closeTo(image.getPixelAt(8, 160), kCardFill.interpolatedWith(kCardStroke, 0.5f), 3));

    // Points inside the readout box near its top-left and bottom-right corners, which show the
    // box's black fill.
    EXPECT_EQ(image.getPixelAt(22, 186), juce::Colours::black);
    EXPECT_EQ(image.getPixelAt(258, 220), juce::Colours::black);
    EXPECT_EQ(image.getPixelAt(12, 200), kCardFill); // left of the box
    EXPECT_EQ(image.getPixelAt(140, 230), kCardFill); // below it

    // Captions in grey, left-aligned above each pill.
    EXPECT_GT(countPixels(image, {16, 22, 130, 18}, kCaptionGrey), 20);
    EXPECT_GT(countPixels(image, {16, 86, 60, 18}, kCaptionGrey), 10);
    // Tolerance 10 with an expected count of zero: the right of the caption row holds no caption
    // grey at all.
    EXPECT_EQ(countPixels(image, {180, 22, 60, 18}, kCaptionGrey, 10), 0);
}

TEST_F(EditorRender, ReadoutShowsTheTempoOnlyWhileTheBridgeIsOn)
{
    // The bridge starts on, so only the tempo needs setting.
    processor.lastBpm = 97.5;
    const juce::Image on = render();
    EXPECT_GT(countPixels(on, readoutInside, kLcdText), 50);

    processor.bridgeEnabled = false;
    const juce::Image off = render();
    // With the bridge off, all 232 × 40 = 9280 pixels inside the box must be exactly black.
    EXPECT_EQ(countPixels(off, readoutInside, juce::Colours::black, 0), readoutInside.getWidth() * readoutInside.getHeight());
}

TEST_F(EditorRender, ReadoutPrefersTheHostTempoAndFallsBackToTheLastOne)
{
    ScriptedPlayHead host;
    const juce::Image lastBpm128 = renderReadout(128.0, nullptr);
    const juce::Image default120 = renderReadout(120.0, nullptr);
    // The two references must differ, or every later comparison against them would pass trivially.
    ASSERT_FALSE(sameArea(lastBpm128, default120, readoutInside));

    host.position = juce::AudioPlayHead::PositionInfo();
    host.position->setBpm(128.0);
    // Host tempo 128 wins over lastBpm 90.
    EXPECT_TRUE(sameArea(renderReadout(90.0, &host), lastBpm128, readoutInside)) << "host tempo";
    host.position->setBpm(juce::nullopt);
    EXPECT_TRUE(sameArea(renderReadout(128.0, &host), lastBpm128, readoutInside)) << "position without tempo";
    host.position->setBpm(0.0);
    EXPECT_TRUE(sameArea(renderReadout(128.0, &host), lastBpm128, readoutInside)) << "zero host tempo";
    host.position.reset();
    EXPECT_TRUE(sameArea(renderReadout(128.0, &host), lastBpm128, readoutInside)) << "no position";
    // Zero and negative lastBpm both show the 120 reference.
    EXPECT_TRUE(sameArea(renderReadout(0.0, nullptr), default120, readoutInside)) << "no last tempo";
    EXPECT_TRUE(sameArea(renderReadout(-3.0, nullptr), default120, readoutInside)) << "negative last tempo";

    // One decimal, rounded.
    EXPECT_TRUE(sameArea(renderReadout(128.04, nullptr), lastBpm128, readoutInside)) << "128.04";
    // 128.04 rounds to 128.0 and matches; 128.06 rounds to 128.1 and differs.
    EXPECT_FALSE(sameArea(renderReadout(128.06, nullptr), lastBpm128, readoutInside)) << "128.06";
}

TEST_F(EditorRender, CogTakesItsColourFromTheButtonState)
{
    BeatwireAudioProcessorEditor editor(processor);
    // The same editor is repainted after each setState, so only the button state changes between
    // renders.
    auto& cog = *editor.content->cogButton;
    EXPECT_EQ(cog.getBounds(), juce::Rectangle<int>(242, 14, 22, 22));

    struct Case
    {
        juce::Button::ButtonState state;
        juce::uint32 argb;
    };
    for (const Case& c : {Case{juce::Button::buttonNormal, 0xff8e8e93},
                          Case{juce::Button::buttonOver, 0xffa0a0a5},
                          Case{juce::Button::buttonDown, 0xffababaf}})
    {
        cog.setState(c.state);
        const juce::Image image = renderEditor(editor);
        // Inside the top tooth, above the hole.
        EXPECT_EQ(image.getPixelAt(kCogCentreX, kCogCentreY - 6).getARGB(), c.argb) << c.state;
        // The hole shows the card beneath.
        EXPECT_EQ(image.getPixelAt(kCogCentreX, kCogCentreY), kCardFill) << c.state;
    }
}

TEST(CogPath, IsAnEightToothedStarWithAHole)
{
    const juce::Path cog = makeSyncSettingsCogPath(22.0f, 22.0f);
    const float notch = juce::degreesToRadians(22.5f);
    const float tooth = juce::degreesToRadians(45.0f);
    // Turns a clockwise angle from straight up and a radius into a point around the 22-point
    // square's centre (11, 11): angle 0 is the top, π/2 the right.
    const auto at = [](float angle, float radius) {
        return juce::Point<float>(11.0f + radius * std::sin(angle), 11.0f - radius * std::cos(angle));
    };

    // Each true and false pair brackets one edge from both sides, between 0.1 and 0.3 points away.
    EXPECT_TRUE(cog.contains(at(0.0f, 8.3f)));   // top tip reaches 8.4
    EXPECT_FALSE(cog.contains(at(0.0f, 8.5f)));
    EXPECT_TRUE(cog.contains(at(tooth, 8.3f)));  // tip at 45°
    EXPECT_FALSE(cog.contains(at(tooth, 8.5f)));
    EXPECT_TRUE(cog.contains(at(juce::MathConstants<float>::halfPi, 8.3f)));
    EXPECT_TRUE(cog.contains(at(notch, 5.9f)));  // notches at 6.048
    EXPECT_FALSE(cog.contains(at(notch, 6.2f)));
    EXPECT_TRUE(cog.contains(at(notch, 2.7f)));  // the hole's radius is 2.54016
    EXPECT_FALSE(cog.contains(at(notch, 2.4f)));
    // The centre lies in the hole, so it is outside the path.
    EXPECT_FALSE(cog.contains(11.0f, 11.0f));

    const juce::Rectangle<float> bounds = cog.getBounds();
    // Top tip at 11 − 8.4 = 2.6; the right tip at 90° reaches 11 + 8.4 = 19.4.
    EXPECT_NEAR(bounds.getY(), 2.6f, 1e-4f);
    EXPECT_NEAR(bounds.getRight(), 19.4f, 1e-4f);

    // A cog two points or less across has no area to draw in.
    EXPECT_TRUE(makeSyncSettingsCogPath(2.0f, 22.0f).getBounds().isEmpty());
}

TEST_F(EditorRender, PanelIsWrittenForAPersonToLookAt)
{
    processor.lastBpm = 128.0;
    processor.linkSyncEnabled = false;
    BeatwireAudioProcessorEditor editor(processor);
    editor.content->cogButton->setState(juce::Button::buttonOver);
    const juce::Image bridgeOn = renderEditor(editor);
    processor.bridgeEnabled = false;
    const juce::Image bridgeOff = renderEditor(editor);

    // Side by side, at twice the size: bridge on with sync off, then bridge off.
    juce::Image both(juce::Image::ARGB, 2 * (2 * 280 + 8), 2 * 242, true, juce::SoftwareImageType());
    {
        juce::Graphics g(both);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        g.drawImageAt(bridgeOn, 0, 0);
        // 288 is the 280-wide panel plus an 8-point gap; the scale doubles everything to fill the
        // 2 × 568 = 1136 by 484 image.
        g.drawImageAt(bridgeOff, 288, 0);
    }

    const juce::File folder(BEATWIRE_RENDER_DIR);
    ASSERT_TRUE(folder.createDirectory());
    for (const auto& [name, image] : {std::pair{"editor-panel.png", both}, std::pair{"editor-panel-1x.png", bridgeOn}})
    {
        const juce::File file = folder.getChildFile(name);
        // Deleted first, as FileOutputStream appends to a file that already exists.
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
}

} // namespace
