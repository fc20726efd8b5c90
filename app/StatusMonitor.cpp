#include "SimpleWindowGUI.h"

#include "DriftText.h"

#include <StatusBlockFile.h>
#include <StatusBlockLock.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace
{
constexpr double kMicrosPerMilli = 1000.0;
// Everything here runs on the main thread, which draws the window: it waits
// no longer than this for the block's lock. The other side holds it for
// microseconds; a lock taken longer skips this tick, and leaves a drift
// change waiting for the next one.
constexpr std::chrono::milliseconds kMainThreadLockPatience{2};

struct StatusSnapshot
{
    double tempo;
    int numPeers;
    int syncArmed;
    double driftUs;
};

juce::String formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
} // namespace

bool SimpleWindowGUI::mapStatusBlockIfNeeded()
{
    if (statusBlock != nullptr)
        return true;
    // Never created here: the file is Syncwarden's, and until it holds a
    // whole block it counts as not there yet.
    statusShmFd = openStatusFile(kStatusShmFilePath, /*create*/ false);
    if (statusShmFd < 0)
        return false;
    if (statusFileHoldsBlock(statusShmFd))
        statusBlock = mapStatusBlock(statusShmFd);
    if (statusBlock == nullptr)
    {
        ::close(statusShmFd);
        statusShmFd = -1;
        return false;
    }
    return true;
}

void SimpleWindowGUI::letGoOfReplacedStatusFile()
{
    // Syncwarden makes a new file when the path lost its own: the one mapped
    // here would show a dead tempo and swallow the drift.
    if (statusBlock == nullptr || statusPathNamesFile(kStatusShmFilePath, statusShmFd))
        return;
    unmapStatusBlock(statusBlock);
    statusBlock = nullptr;
    ::close(statusShmFd);
    statusShmFd = -1;
}

void SimpleWindowGUI::updateMonitor()
{
    const auto showMetrics = [this](const juce::String& bpm, const juce::String& peers, const juce::String& sync) {
        bpmLabel->setText(bpm, juce::dontSendNotification);
        peersLabel->setText(peers, juce::dontSendNotification);
        syncLabel->setText(sync, juce::dontSendNotification);
    };
    const auto showSliderDrift = [this] {
        if (!driftValueEditing)
            driftLabel->setText(driftLabelText(driftSlider->getValue()), juce::dontSendNotification);
    };

    letGoOfReplacedStatusFile();
    if (pendingDriftUs)
        storeDriftUs(*pendingDriftUs);
    if (!isRunning)
    {
        showMetrics("BPM: --", "Peers: 0", "VST Sync: OFF");
        showSliderDrift();
        return;
    }

    StatusSnapshot status{};
    const bool usable = mapStatusBlockIfNeeded()
                        && accessLockedStatusBlock(*statusBlock, statusShmFd, kMainThreadLockPatience, [&](const SharedStatusBlock& block) {
                               status = { block.tempo, block.numPeers, block.syncArmed, block.driftUs };
                           }) == StatusAccess::done;

    if (!usable)
    {
        showMetrics("BPM: Waiting...", "Peers: Waiting...", "VST Sync: Waiting...");
        showSliderDrift();
        return;
    }

    showMetrics(formatted("BPM: %.1f", status.tempo), "Peers: " + juce::String(status.numPeers),
                juce::String("VST Sync: ") + (status.syncArmed != 0 ? "ON" : "OFF"));
    if (driftValueEditing)
        return;
    if (pendingDriftUs)
    {
        // The block still holds the drift the user has since replaced.
        showSliderDrift();
        return;
    }
    const double driftMs = status.driftUs / kMicrosPerMilli;
    if (!std::isfinite(driftMs))
    {
        // Another program stored something that is no drift at all.
        showSliderDrift();
        return;
    }
    driftLabel->setText(driftLabelText(driftMs), juce::dontSendNotification);
    // The slider only ever holds a drift the app could have set itself.
    if (isUsableDriftMs(driftMs))
        driftSlider->setValue(driftMs, juce::dontSendNotification);
}

void SimpleWindowGUI::applyDriftMs(double milliseconds, bool updateLabel)
{
    if (std::isnan(milliseconds))
    {
        // Not a drift: nothing reaches the slider or the block.
        if (updateLabel)
            driftLabel->setText(driftLabelText(driftSlider->getValue()), juce::dontSendNotification);
        return;
    }
    const double clamped = std::clamp(milliseconds, -kDriftLimitMs, kDriftLimitMs);
    driftSlider->setValue(clamped, juce::dontSendNotification);

    storeDriftUs(clamped * kMicrosPerMilli);

    if (updateLabel)
        driftLabel->setText(driftLabelText(clamped), juce::dontSendNotification);
}

void SimpleWindowGUI::storeDriftUs(double driftUs)
{
    // A newer drift replaces one still waiting.
    pendingDriftUs.reset();
    if (!mapStatusBlockIfNeeded())
        return;
    const auto outcome
        = accessLockedStatusBlock(*statusBlock, statusShmFd, kMainThreadLockPatience,
                                [&](SharedStatusBlock& block) { block.driftUs = driftUs; });
    // Another process holds the lock for now: the user's drift is not dropped
    // but kept for the next tick.
    if (outcome == StatusAccess::lockBusy)
        pendingDriftUs = driftUs;
}

void SimpleWindowGUI::driftSliderChanged()
{
    applyDriftMs(driftSlider->getValue(), true);
}

void SimpleWindowGUI::driftLabelDoubleClick()
{
    driftValueEditing = true;
    driftLabel->setText(formatted("%.2f", driftSlider->getValue()), juce::dontSendNotification);
    // The editor takes the focus with its whole text selected, so typing
    // replaces it.
    driftLabel->showEditor();
}

void SimpleWindowGUI::controlTextDidEndEditing(TextField& field)
{
    if (&field != driftLabel.get())
        return;
    const double typed = ParseDriftMsFromString(field.getText().trim());
    driftValueEditing = false;
    applyDriftMs(std::clamp(typed, -kDriftLimitMs, kDriftLimitMs), true);
    releaseFocusAfterDriftEntry();
}

void SimpleWindowGUI::controlTextDidCancelEditing(TextField& field)
{
    if (&field != driftLabel.get())
        return;
    // Escape writes nothing: the label shows again what the monitor shows
    // for the stored drift, in place of the text the entry started from.
    driftValueEditing = false;
    updateMonitor();
    releaseFocusAfterDriftEntry();
}

void SimpleWindowGUI::releaseFocusAfterDriftEntry()
{
    juce::Component::SafePointer<StatusWindow> editedWindow(window.get());
    juce::Component::SafePointer<TextField> label(driftLabel.get());
    juce::MessageManager::callAsync([editedWindow, label] {
        if (editedWindow != nullptr)
            juce::Component::unfocusAllComponents();
        if (label != nullptr)
            label->repaint();
    });
}
