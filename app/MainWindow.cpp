/*
 * Builds the status window and its content: a sidebar view holding a transport card, a monitor
 * card and a drift card, each with its controls. Frames are given with y counted upward, converted
 * by flippedFrame against the content height, so the help line at y 14 sits below the drift card
 * at 41. Views the GUI keeps as members are added as children only. Decorations go into the
 * content's heldViews, which keeps them. Each control's callback leads back into a SimpleWindowGUI
 * method, and a timer started last calls updateMonitor every half second.
 */
#include "SimpleWindowGUI.h"

#include "BWBlackPillContainerView.h"
#include "BWCenteredTextFieldCell.h"
#include "DriftText.h"
#include "ViewStyling.h"

namespace
{
constexpr int kContentWidth = 540;
constexpr int kContentHeight = 336;
constexpr int kMonitorIntervalMs = 500;
constexpr int kFirstOriginX = 200;
constexpr int kFirstOriginY = 200;

// Every frame is flipped against the content's 336 px height, so the content must keep that height
// for the layout to hold.
juce::Rectangle<int> frame(int x, int y, int width, int height)
{
    return flippedFrame(x, y, width, height, kContentHeight);
}

// Adds `view` to the content, which keeps it.
void hold(SidebarBackgroundView& content, std::unique_ptr<juce::Component> view)
{
    // The view is added as a child while the unique_ptr still owns it, and only then is ownership
    // handed to heldViews.
    content.addAndMakeVisible(view.get());
    content.heldViews.add(view.release());
}

// A pill with its metric label filling it.
void addMetricPill(SidebarBackgroundView& content, juce::Rectangle<int> pillFrame, TextField& label,
                   const juce::String& text, juce::Colour colour)
{
    // The pill belongs to the content. The label stays owned by the GUI's member and becomes the
    // pill's child, so its bounds are local to the pill.
    auto* pill = content.heldViews.add(std::make_unique<BWBlackPillContainerView>());
    pill->setBounds(pillFrame);
    content.addAndMakeVisible(pill);
    label.setBounds(pill->getLocalBounds());
    label.setText(text, juce::dontSendNotification);
    BWStyleMetricTileContent(label, &colour);
    BWApplyCenteredMetricCell(label);
    pill->addAndMakeVisible(label);
}

// A click that came and went before its pressed look was drawn, or one from
// the keyboard, is flashed: the toolkit then runs a 100 ms timer until it
// draws the button enabled again. Start and Stop disable themselves with
// their click, and would keep that timer running for good.
class PushButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

private:
    void enablementChanged() override
    {
        juce::TextButton::enablementChanged();
        // A disabled button is not drawn pressed either: end the flash as
        // the toolkit does for a button that is hidden.
        if (!isEnabled())
            juce::Button::visibilityChanged();
    }
};

std::unique_ptr<juce::TextButton> makeButton(const juce::String& title, juce::Rectangle<int> buttonFrame, std::function<void()> action)
{
    // Start, Stop and Quit are all made as PushButton, so each one gets the flash ending.
    auto button = std::make_unique<PushButton>(title);
    button->setBounds(buttonFrame);
    button->onClick = std::move(action);
    return button;
}
} // namespace

void SimpleWindowGUI::createWindow()
{
    window = std::make_unique<StatusWindow>("Beatwire", kContentWidth, kContentHeight, !accessoryApp);
    // Whatever windowShouldClose returns decides whether the window closes.
    window->onCloseRequest = [this] { return windowShouldClose(); };
    watchAppWindow(*window);

    auto content = std::make_unique<SidebarBackgroundView>();
    content->setSize(kContentWidth, kContentHeight);
    // Children added later draw on top, and each card function adds its card first, so the card
    // stays behind its own controls.
    addTransportCard(*content);
    addMonitorCard(*content);
    addDriftCard(*content);
    // The window takes the content and sizes itself to fit it, so the centring below uses the
    // content's 540 by 336.
    window->setContentOwned(content.release(), true);

    // Centring needs a screen; on a display where the toolkit finds none the
    // window keeps its first origin.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        window->centreWithSize(window->getWidth(), window->getHeight());
    else
        window->setTopLeftPosition(kFirstOriginX, kFirstOriginY);
    window->setVisible(true);
    // Brings the window forward and gives it keyboard focus.
    window->toFront(true);

    // Started only after the window and all its views exist.
    monitorTimer = std::make_unique<RunLoopTimer>([this] { updateMonitor(); });
    monitorTimer->startTimer(kMonitorIntervalMs);
}

void SimpleWindowGUI::addTransportCard(SidebarBackgroundView& content)
{
    hold(content, BWCardView(frame(24, 231, 492, 70)));

    statusLabel = std::make_unique<TextField>();
    statusLabel->setBounds(frame(32, 274, 476, 22));
    statusLabel->setFont(systemFont(17, FontWeight::semibold));
    statusLabel->setColour(juce::Label::textColourId, SystemColours::label);
    // Clicks pass through the label. This matters because its frame, 32 to 508, overlaps the cog
    // at 494 to 516. The cog is added later, so it sits on top and receives those clicks.
    statusLabel->setInterceptsMouseClicks(false, false);
    BWSetTransportStatusLabel(*statusLabel, false);
    content.addAndMakeVisible(*statusLabel);

    settingsCogButton = std::make_unique<BWSyncSettingsCogButton>();
    settingsCogButton->setBounds(frame(494, 274, 22, 22));
    settingsCogButton->onClick = [this] { showSyncSettingsMenu(); };
    settingsCogButton->setTooltip("Sync start settings");
    content.addAndMakeVisible(*settingsCogButton);

    // Three 148 px columns at x 32, 192 and 352, 12 px apart. The metric pills use the same
    // columns.
    startButton = makeButton("Start Beatwire", frame(32, 234, 148, 24), [this] { startDaemon(); });
    stopButton = makeButton("Stop Beatwire", frame(192, 234, 148, 24), [this] { stopDaemon(); });
    quitButton = makeButton("Quit", frame(352, 234, 148, 24), [this] { quitApp(); });
    // Stop starts disabled, before anything has been started.
    stopButton->setEnabled(false);
    content.addAndMakeVisible(*startButton);
    content.addAndMakeVisible(*stopButton);
    content.addAndMakeVisible(*quitButton);
}

void SimpleWindowGUI::addMonitorCard(SidebarBackgroundView& content)
{
    hold(content, BWCardView(frame(24, 139, 492, 84)));
    hold(content, BWSectionCaption("BEATWIRE MONITOR", frame(32, 204, 400, 13)));

    bpmLabel = std::make_unique<BWNonVibrantTextField>();
    peersLabel = std::make_unique<BWNonVibrantTextField>();
    syncLabel = std::make_unique<BWNonVibrantTextField>();
    addMetricPill(content, frame(32, 147, 148, 31), *bpmLabel, "BPM: --", calibratedColour(0.35f, 0.92f, 0.55f));
    addMetricPill(content, frame(192, 147, 148, 31), *peersLabel, "Peers: 0", calibratedColour(0.55f, 0.82f, 1.0f));
    addMetricPill(content, frame(352, 147, 148, 31), *syncLabel, "VST Sync: OFF", calibratedColour(1.0f, 0.65f, 0.25f));
}

void SimpleWindowGUI::addDriftCard(SidebarBackgroundView& content)
{
    hold(content, BWCardView(frame(24, 41, 492, 90)));
    hold(content, BWSectionCaption(juce::String::fromUTF8("DRIFT \u2014 START / STOP timing"), frame(32, 108, 440, 13)));

    // The pill sits to the right of the slider, which ends at x 400.
    auto* driftPill = content.heldViews.add(std::make_unique<BWBlackPillContainerView>());
    driftPill->setBounds(frame(412, 56, 96, 22));
    content.addAndMakeVisible(driftPill);
    const auto driftColour = calibratedColour(1.0f, 0.92f, 0.35f);
    driftLabel = std::make_unique<BWNonVibrantTextField>();
    driftLabel->setBounds(driftPill->getLocalBounds());
    driftLabel->setText(driftLabelText(0.0), juce::dontSendNotification);
    driftLabel->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    driftLabel->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    driftLabel->setColour(juce::Label::textColourId, driftColour);
    // The editor takes these for typed entry, on the same black pill.
    driftLabel->setColour(juce::Label::textWhenEditingColourId, driftColour);
    driftLabel->setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    driftLabel->setColour(juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    // The label does not start editing from its own clicks. Its double click goes to
    // driftLabelDoubleClick instead.
    driftLabel->setEditable(false, false);
    driftLabel->setJustificationType(juce::Justification::centred);
    driftLabel->setFont(monospacedDigitSystemFont(12, FontWeight::medium));
    BWApplyCenteredMetricCell(*driftLabel);
    driftLabel->onEditingEnded = [this](TextField& field) { controlTextDidEndEditing(field); };
    driftLabel->onEditingCancelled = [this](TextField& field) { controlTextDidCancelEditing(field); };
    driftLabel->onDoubleClick = [this] { driftLabelDoubleClick(); };
    driftPill->addAndMakeVisible(*driftLabel);

    driftSlider = std::make_unique<FineDriftSlider>();
    driftSlider->setBounds(frame(32, 59, 368, 15));
    // An interval of 0 lets the value take any fraction, so fine drags are not rounded, while the
    // label shows one decimal.
    driftSlider->setRange(-kDriftLimitMs, kDriftLimitMs, 0.0);
    // Set without a notification, so the starting 0 matches the label's "Drift: 0.0 ms" without
    // running driftSliderChanged.
    driftSlider->setValue(0.0, juce::dontSendNotification);
    driftSlider->onAction = [this] { driftSliderChanged(); };
    content.addAndMakeVisible(*driftSlider);

    // The help line below the card.
    auto help = std::make_unique<TextField>();
    help->setBounds(frame(32, 14, 476, 21));
    help->setText(juce::String::fromUTF8("Drift: hold \u21E7 for fine drag \u00B7 double-click value to type \u00B7 "
                                         "double-click slider to reset to 0 ms"),
                  juce::dontSendNotification);
    help->setFont(systemFont(11, FontWeight::regular));
    // The font here runs wider than the one the line was written for.
    help->setMinimumHorizontalScale(0.8f);
    help->setColour(juce::Label::textColourId, SystemColours::tertiaryLabel);
    // A plain caption, so clicks pass through it to the content.
    help->setInterceptsMouseClicks(false, false);
    hold(content, std::move(help));
}
