/*
 * Builds the sync-settings popup from the values the settings store holds at that moment, and
 * applies a chosen item id back to the store. Alignment choices also set the processor's atomic
 * field when a processor is passed, so the choice is saved with the project. Session-mode and
 * smoothing choices only write the store. The smoothing item is a toggle, so its write inverts
 * whatever the store holds when the choice arrives.
 */
#include "SyncSettingsMenu.h"

#include "BeatwireSyncSettings.h"
#include "PluginProcessor.h"

juce::PopupMenu makeSyncSettingsMenu()
{
    const int anchorMode = BeatwireSyncSettings::readSyncStartAnchorMode();
    const int sessionMode = BeatwireSyncSettings::readLinkSessionStartMode();
    const bool smoothing = BeatwireSyncSettings::readAuBpmSmoothingEnabled();

    juce::PopupMenu menu;
    menu.addSectionHeader("Start beat alignment");
    // Any stored value other than NextBar ticks "DAW bar start", so exactly one alignment item is
    // ticked.
    menu.addItem(kMenuDawBarStart, "DAW bar start", true, anchorMode != BeatwireSyncSettings::NextBar);
    menu.addItem(kMenuNextBar, "Next bar", true, anchorMode == BeatwireSyncSettings::NextBar);
    menu.addSeparator();
    menu.addSectionHeader("Link session");
    // A stored session mode that matches none of the three leaves all three unticked.
    menu.addItem(kMenuExternalPeers, "External peers", true, sessionMode == BeatwireSyncSettings::ExternalPeers);
    menu.addItem(kMenuStartAfterFourBeats, "Start after 4 beats", true,
                 sessionMode == BeatwireSyncSettings::StartAfterFourBeats);
    menu.addItem(kMenuStartInstantly, "Start instantly", true, sessionMode == BeatwireSyncSettings::StartInstantly);
    menu.addSeparator();
    menu.addItem(kMenuAuBpmSmoothing, "AU bpm smoothing", true, smoothing);
    return menu;
}

namespace
{

void chooseStartAnchor(BeatwireAudioProcessor* processor, BeatwireAudioProcessor::SyncStartAnchorMode anchor)
{
    // With a null processor only the store changes. Otherwise the field is set before the store is
    // written.
    if (processor != nullptr)
        processor->syncStartAnchorMode = anchor;
    BeatwireSyncSettings::writeSyncStartAnchorMode(anchor);
}

} // namespace

void applySyncSettingsMenuChoice(BeatwireAudioProcessor* processor, int itemId)
{
    switch (itemId)
    {
        case kMenuDawBarStart:
            chooseStartAnchor(processor, BeatwireAudioProcessor::DawBarStart);
            break;
        case kMenuNextBar:
            chooseStartAnchor(processor, BeatwireAudioProcessor::NextBar);
            break;
        case kMenuExternalPeers:
            BeatwireSyncSettings::writeLinkSessionStartMode(BeatwireSyncSettings::ExternalPeers);
            break;
        case kMenuStartAfterFourBeats:
            BeatwireSyncSettings::writeLinkSessionStartMode(BeatwireSyncSettings::StartAfterFourBeats);
            break;
        case kMenuStartInstantly:
            BeatwireSyncSettings::writeLinkSessionStartMode(BeatwireSyncSettings::StartInstantly);
            break;
        case kMenuAuBpmSmoothing:
            // Read again now: another menu may have changed it since this one opened.
            BeatwireSyncSettings::writeAuBpmSmoothingEnabled(!BeatwireSyncSettings::readAuBpmSmoothingEnabled());
            break;
        // Id 0, from a menu closed without a choice, changes nothing, and neither does any unknown
        // id.
        default:
            break;
    }
}
