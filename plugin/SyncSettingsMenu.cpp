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
    menu.addItem(kMenuDawBarStart, "DAW bar start", true, anchorMode != 1);
    menu.addItem(kMenuNextBar, "Next bar", true, anchorMode == 1);
    menu.addSeparator();
    menu.addSectionHeader("Link session");
    menu.addItem(kMenuExternalPeers, "External peers", true, sessionMode == 0);
    menu.addItem(kMenuStartAfterFourBeats, "Start after 4 beats", true, sessionMode == 1);
    menu.addItem(kMenuStartInstantly, "Start instantly", true, sessionMode == 2);
    menu.addSeparator();
    menu.addItem(kMenuAuBpmSmoothing, "AU bpm smoothing", true, smoothing);
    return menu;
}

void applySyncSettingsMenuChoice(BeatwireAudioProcessor& processor, int itemId)
{
    switch (itemId)
    {
        case kMenuDawBarStart:
            processor.syncStartAnchorMode = BeatwireAudioProcessor::DawBarStart;
            BeatwireSyncSettings::writeSyncStartAnchorMode(0);
            break;
        case kMenuNextBar:
            processor.syncStartAnchorMode = BeatwireAudioProcessor::NextBar;
            BeatwireSyncSettings::writeSyncStartAnchorMode(1);
            break;
        case kMenuExternalPeers:
            BeatwireSyncSettings::writeLinkSessionStartMode(0);
            break;
        case kMenuStartAfterFourBeats:
            BeatwireSyncSettings::writeLinkSessionStartMode(1);
            break;
        case kMenuStartInstantly:
            BeatwireSyncSettings::writeLinkSessionStartMode(2);
            break;
        case kMenuAuBpmSmoothing:
            // Read again now: another menu may have changed it since this one opened.
            BeatwireSyncSettings::writeAuBpmSmoothingEnabled(!BeatwireSyncSettings::readAuBpmSmoothingEnabled());
            break;
        default:
            break;
    }
}
