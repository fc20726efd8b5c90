#include "AppTestSupport.h"

#include "DriftText.h"

#include <StatusBlockFile.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

// The texts in the window's black pills as the screen shows them: whole,
// squeezed if they must be, never cut short with an ellipsis, for every value
// Syncwarden or another program can put in the status block.
namespace
{
// Text in `colour`, anti-aliased over the black pill: that colour at any
// brightness. The grey of the pill's rounded ends over the card is not.
bool ink(juce::Colour pixel, juce::Colour colour)
{
    const float scale = std::max({ pixel.getFloatRed(), pixel.getFloatGreen(), pixel.getFloatBlue() })
                        / std::max({ colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue() });
    const auto near = [scale](float shown, float full) { return std::abs(shown - scale * full) < 0.08f; };
    return scale > 0.25f && near(pixel.getFloatRed(), colour.getFloatRed()) && near(pixel.getFloatGreen(), colour.getFloatGreen())
           && near(pixel.getFloatBlue(), colour.getFloatBlue());
}

std::optional<juce::Rectangle<int>> inkBounds(const juce::Image& picture, juce::Colour colour)
{
    std::optional<juce::Rectangle<int>> bounds;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (ink(picture.getPixelAt(x, y), colour))
                bounds = bounds ? bounds->getUnion({ x, y, 1, 1 }) : juce::Rectangle<int>(x, y, 1, 1);
    return bounds;
}

// How many rows the ink takes up in the last tenth of the text: the letters
// of a unit reach up to the x-height, the dots of an ellipsis stay on the
// baseline.
int tailHeight(const juce::Image& picture, juce::Colour colour, juce::Rectangle<int> text)
{
    const int width = std::max(4, text.getWidth() / 10);
    const auto tail = inkBounds(picture.getClippedImage(text.withLeft(text.getRight() - width)), colour);
    return tail ? tail->getHeight() : 0;
}

bool sameImage(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// The whole text in the label's font and colour, as wide as it comes.
juce::Image fullText(const TextField& label)
{
    const auto font = label.getFont();
    juce::Image picture(juce::Image::RGB, 400, label.getHeight(), true);
    juce::Graphics g(picture);
    g.fillAll(juce::Colours::black);
    g.setColour(label.findColour(juce::Label::textColourId));
    g.setFont(font);
    g.drawSingleLineText(label.getText(), 20, static_cast<int>((label.getHeight() + font.getAscent() - font.getDescent()) / 2));
    return picture;
}

struct BlockValues
{
    double tempo;
    int peers;
    int armed;
    double driftUs;
    bool initialised;
    const char* screenshot; // of the drift pill, or none
};

class PillText : public AppTest
{
protected:
    // The label's pill as the screen shows it holds the label's whole text.
    void expectWholeText(const TextField& label, const char* screenshot)
    {
        SCOPED_TRACE(label.getText().toStdString());
        const auto colour = label.findColour(juce::Label::textColourId);
        const auto reference = fullText(label);
        const auto whole = inkBounds(reference, colour);
        ASSERT_TRUE(whole);
        // The toolkit draws in its own time: the picture once it stays the
        // same.
        juce::Image pill;
        pumpUntil([&] {
            const auto before = pill;
            pump(50);
            pill = captureScreen(label.getScreenBounds());
            return before.isValid() && sameImage(before, pill);
        });
        const auto shown = inkBounds(pill, colour);
        if (screenshot != nullptr)
            savePng(pill.rescaled(pill.getWidth() * 4, pill.getHeight() * 4, juce::Graphics::lowResamplingQuality), screenshot);
        ASSERT_TRUE(shown) << "no text on the pill";
        EXPECT_GE(shown->getX(), 1) << "the text runs off the pill's left end";
        EXPECT_LE(shown->getRight(), pill.getWidth() - 1) << "the text runs off the pill's right end";
        EXPECT_GE(shown->getWidth(), std::min(whole->getWidth(), pill.getWidth()) * 4 / 5) << "the text is cut short";
        EXPECT_GE(tailHeight(pill, colour, *shown), tailHeight(reference, colour, *whole) - 1)
            << "the text ends in an ellipsis, not in its own last letters";
    }
};

TEST_F(PillText, EveryValueTheBlockCanHoldShowsWholeInItsPill)
{
    StatusFileFixture file;
    bundle.installScript(kWellBehavedDaemon);
    launch();
    gui->startDaemon();
    ASSERT_TRUE(standInReady());

    const BlockValues rows[] = {
        { 999.0, 99, 1, -999900.0, true, nullptr },
        { 120.0, 0, 0, 999900.0, true, nullptr },
        { 120.0, 1, 0, -100000.0, true, "drift-label-minus-100.png" },
        // Beyond what the app sets: only another program stores that.
        { 120.0, 1, 0, 150000.0, true, "drift-label-150.png" },
        { 120.0, 1, 0, 0.0, false, nullptr },
    };
    for (const auto& row : rows)
    {
        file.locked([&](SharedStatusBlock& block) {
            block.tempo = row.tempo;
            block.numPeers = row.peers;
            block.syncArmed = row.armed;
            block.driftUs = row.driftUs;
        });
        file.block().magic = row.initialised ? kStatusBlockMagic : 0;
        const auto driftText = driftLabelText(row.driftUs / 1000.0);
        ASSERT_TRUE(pumpUntil([&] {
            return row.initialised ? gui->bpmLabel->getText() == "BPM: " + juce::String(row.tempo, 1) && gui->driftLabel->getText() == driftText
                                   : gui->syncLabel->getText() == "VST Sync: Waiting...";
        })) << "the monitor did not take " << driftText;
        for (const auto* label : { gui->bpmLabel.get(), gui->peersLabel.get(), gui->syncLabel.get() })
            expectWholeText(*label, nullptr);
        expectWholeText(*gui->driftLabel, row.screenshot);
    }
    file.block().magic = kStatusBlockMagic;
    gui->stopDaemon();
}
} // namespace
