#include "ViewStyling.h"

#include "BWCenteredTextFieldCell.h"

#include <cmath>

namespace
{
constexpr float kPillMinimumHorizontalScale = 0.8f;

// A layer-backed view with rounded corners, a hairline border and a
// translucent fill; the colours are fixed when the card is made.
class RoundedCard : public juce::Component
{
public:
    RoundedCard(juce::Colour fillColour, juce::Colour borderColour)
        : fill(fillColour)
        , border(borderColour)
    {
        setInterceptsMouseClicks(false, false);
    }

    void paint(juce::Graphics& g) override
    {
        constexpr float cornerRadius = 12.0f;
        constexpr float borderWidth = 0.5f;
        const auto area = getLocalBounds().toFloat();
        g.setColour(fill);
        g.fillRoundedRectangle(area, cornerRadius);
        g.setColour(border);
        g.drawRoundedRectangle(area.reduced(borderWidth / 2), cornerRadius, borderWidth);
    }

private:
    const juce::Colour fill;
    const juce::Colour border;
};
} // namespace

juce::Rectangle<int> flippedFrame(int x, int y, int width, int height, int parentHeight)
{
    return { x, parentHeight - y - height, width, height };
}

juce::Colour calibratedColour(float red, float green, float blue)
{
    return juce::Colour::fromFloatRGBA(red, green, blue, 1.0f);
}

juce::Font systemFont(float points, FontWeight weight)
{
    const auto font = juce::Font().withPointHeight(points);
    return weight == FontWeight::regular ? font : font.boldened();
}

juce::Font monospacedDigitSystemFont(float points, FontWeight weight)
{
    // The proportional system font here already sets its digits at one width.
    // Its bold face is too wide for the pills, so medium reads as regular.
    return systemFont(points, weight == FontWeight::semibold ? weight : FontWeight::regular);
}

std::unique_ptr<juce::Component> BWCardView(juce::Rectangle<int> frame)
{
    auto card = std::make_unique<RoundedCard>(SystemColours::controlBackground.withAlpha(0.55f), SystemColours::separator);
    card->setBounds(frame);
    return card;
}

void BWSetTransportStatusLabel(TextField& label, bool running)
{
    const juce::String word = running ? "Beatwire is RUNNING" : "Beatwire is STOPPED";
    const auto dotColour = running ? calibratedColour(0.22f, 0.78f, 0.36f) : calibratedColour(0.92f, 0.26f, 0.24f);
    // A label always has a font here, so there is no fallback to choose.
    const auto font = label.getFont();

    juce::AttributedString text;
    text.setWordWrap(juce::AttributedString::none);
    text.append(juce::String::fromUTF8("\u25CF"), font, dotColour);
    // The space keeps the field's own text colour.
    text.append(" ", font, label.findColour(juce::Label::textColourId));
    text.append(word, font, SystemColours::label);
    label.setAttributedStringValue(text);
}

std::unique_ptr<TextField> BWSectionCaption(const juce::String& text, juce::Rectangle<int> frame)
{
    auto caption = std::make_unique<TextField>();
    caption->setBounds(frame);
    caption->setText(text, juce::dontSendNotification);
    caption->setFont(systemFont(11, FontWeight::semibold));
    caption->setColour(juce::Label::textColourId, SystemColours::secondaryLabel);
    caption->setInterceptsMouseClicks(false, false);
    return caption;
}

void BWStyleMetricTileContent(TextField& field, const juce::Colour* colour)
{
    field.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    field.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    field.setColour(juce::Label::textColourId, colour != nullptr ? *colour : SystemColours::label);
    field.setEditable(false, false);
    field.setJustificationType(juce::Justification::centred);
    field.setFont(monospacedDigitSystemFont(13, FontWeight::medium));
}

void BWApplyCenteredMetricCell(TextField& field)
{
    // Squeezed rather than cut: "Drift: -999.9 ms" and "VST Sync: Waiting..."
    // fit whole, only larger values, which only another program can store,
    // are cut.
    field.setMinimumHorizontalScale(kPillMinimumHorizontalScale);
    const auto text = field.getText();
    auto cell = std::make_unique<BWCenteredTextFieldCell>();
    cell->font = field.getFont();
    cell->textColour = field.findColour(juce::Label::textColourId);
    field.setCell(std::move(cell));
    field.setText(text, juce::dontSendNotification);
}
