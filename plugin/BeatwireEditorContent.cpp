/*
 * Draws the plugin editor's panel: the bridge and sync on/off pills, a BPM readout and a cog that
 * opens the sync settings menu. A 500 ms timer repaints it so processor state changes show without
 * events. Clicks in a pill flip the matching processor setting, using the same rectangles that
 * paint draws. The menu's choice reaches the processor through a weak reference, and the open menu
 * is remembered so the destructor can close it.
 */
#include "BeatwireEditorContent.h"

#include "BeatwireSyncSettings.h"
#include "EditorColours.h"
#include "PluginProcessor.h"
#include "SyncSettingsCogButton.h"
#include "SyncSettingsMenu.h"

#include <algorithm>

namespace
{
// Repaints twice a second, enough for the readout to follow the host's tempo.
constexpr int kRepaintIntervalMs = 500;
constexpr float kPillLeft = 16.0f;
constexpr float kBridgePillTop = 42.0f;
constexpr float kSyncPillTop = 106.0f;
constexpr float kPillHeight = 36.0f;

juce::Font captionFont() { return juce::Font(16.25f, juce::Font::plain); }
juce::Font pillFont() { return juce::Font(18.0f, juce::Font::bold); }
juce::Font readoutFont() { return juce::Font(23.0f, juce::Font::bold); }

void drawPill(juce::Graphics& g, juce::Rectangle<float> pill, bool on)
{
    g.setColour(on ? kOnGreen : kOffRed);
    g.fillRoundedRectangle(pill, 8.0f);
    g.setColour(juce::Colours::white);
    g.setFont(pillFont());
    g.drawText(on ? "ON" : "OFF", pill, juce::Justification::centred, true);
}

void drawCaption(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
{
    g.setColour(kCaptionGrey);
    g.setFont(captionFont());
    g.drawText(text, area, juce::Justification::centredLeft, true);
}
} // namespace

BeatwireEditorContent::BeatwireEditorContent(BeatwireAudioProcessor& processor)
    : processorRef(processor)
{
    // Opaque is right since paint fills every pixel with the panel colour first.
    setOpaque(true);
    startTimer(kRepaintIntervalMs);

    cogButton = std::make_unique<SyncSettingsCogButton>([this] { showSyncSettingsMenu(); });
    cogButton->setVisible(true);
    addChildComponent(cogButton.get());
}

BeatwireEditorContent::~BeatwireEditorContent()
{
    // JUCE leaves a menu open when the component it hangs from goes away;
    // closed here, it answers 0 like any menu dismissed without a choice. A
    // menu that has already answered is left to hand its choice on.
    if (openMenu != nullptr && openMenu->isCurrentlyModal(false))
        juce::PopupMenu::dismissAllActiveMenus();
    // The cog goes before the timer stops, while the component is still whole.
    cogButton.reset();
    stopTimer();
}

void BeatwireEditorContent::timerCallback()
{
    repaint();
}

void BeatwireEditorContent::resized()
{
    // The cog sits 38 px from the right edge: width 300 gives x 262; any width under 54 pins it at
    // x 16.
    cogButton->setBounds(std::max(getWidth(), 54) - 38, 14, 22, 22);
    cogButton->setVisible(true);
}

double BeatwireEditorContent::readoutBpm() const
{
    const double last = processorRef.lastBpm;
    // A lastBpm of 0 or below falls back to the initial tempo.
    const double fallback = last > 0.0 ? last : BeatwireSyncSettings::kInitialTempoBpm;

    double value = fallback;
    if (auto* playHead = processorRef.getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto hostBpm = position->getBpm(); hostBpm && *hostBpm > 0.0)
                value = *hostBpm;

    // A host that reports 0 or no tempo leaves the fallback; for example, host 128.0 wins over a
    // lastBpm of 120.0.
    return value > 0.0 ? value : BeatwireSyncSettings::kInitialTempoBpm;
}

void BeatwireEditorContent::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    // Pills span the width less 16 px on each side and never go negative.
    const float pillWidth = std::max(w - 32.0f, 0.0f);

    g.fillAll(kPanelBg);

    const juce::Rectangle<float> card{8.0f, 8.0f, std::max(w - 16.0f, 0.0f), std::max(h - 16.0f, 0.0f)};
    g.setColour(kPanelBg.brighter(0.08f));
    g.fillRoundedRectangle(card, 10.0f);
    g.setColour(kCardStroke);
    g.drawRoundedRectangle(card, 10.0f, 1.0f);

    const bool bridgeOn = processorRef.bridgeEnabled;
    drawCaption(g, {16.0f, 22.0f, w - 32.0f, 18.0f}, "Beatwire Bridge");
    drawPill(g, {kPillLeft, kBridgePillTop, pillWidth, kPillHeight}, bridgeOn);
    drawCaption(g, {16.0f, 86.0f, w - 32.0f, 18.0f}, "SYNC");
    drawPill(g, {kPillLeft, kSyncPillTop, pillWidth, kPillHeight}, processorRef.linkSyncEnabled);

    // The readout sits 62 px above the bottom: height 200 puts it at y 138; below 78 it stays at y
    // 16.
    const juce::Rectangle<float> readout{16.0f, std::max(h, 78.0f) - 62.0f, pillWidth, 46.0f};
    g.setColour(juce::Colours::black);
    g.fillRoundedRectangle(readout, 8.0f);
    g.setColour(kCardStroke);
    g.drawRoundedRectangle(readout, 8.0f, 0.8f);

    g.setFont(readoutFont());
    // The readout box is always drawn, but the BPM only while the bridge is on.
    if (bridgeOn)
    {
        g.setColour(kLcdText);
        g.drawText(juce::String::formatted("%.1f BPM", readoutBpm()), readout, juce::Justification::centred, true);
    }
}

void BeatwireEditorContent::mouseUp(const juce::MouseEvent& event)
{
    const juce::Point<float> p = event.position;
    const float pillWidth = std::max(static_cast<float>(getWidth()) - 32.0f, 0.0f);

    // The same rectangles that paint draws, so a click lands on what the user sees.
    if (juce::Rectangle<float>{kPillLeft, kBridgePillTop, pillWidth, kPillHeight}.contains(p))
    {
        processorRef.setBridgeEnabled(!processorRef.bridgeEnabled);
        repaint();
    }
    else if (juce::Rectangle<float>{kPillLeft, kSyncPillTop, pillWidth, kPillHeight}.contains(p))
    {
        processorRef.enableLinkSync(!processorRef.linkSyncEnabled);
        repaint();
    }
}

void BeatwireEditorContent::showSyncSettingsMenu()
{
    const auto options = juce::PopupMenu::Options().withTargetComponent(cogButton.get()).withMinimumWidth(300);

    // JUCE answers 0 when the cog, and with it the menu, goes away before a
    // choice. A choice made just before the editor closes still arrives, after
    // the editor (and perhaps the processor) is gone: it is written all the same.
    const juce::WeakReference<BeatwireAudioProcessor> processor(&processorRef);
    makeSyncSettingsMenu().showMenuAsync(options, [processor](int itemId) {
        // After the processor is gone, get() on the weak reference returns nullptr.
        applySyncSettingsMenuChoice(processor.get(), itemId);
    });
    // The menu has just entered the modal state, in front of everything else.
    openMenu = juce::Component::getCurrentlyModalComponent();
}
