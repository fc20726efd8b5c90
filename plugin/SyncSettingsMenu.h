#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class BeatwireAudioProcessor;

// Ids of the sync-settings menu; 0 is JUCE's result for a menu closed without
// a choice.
enum SyncSettingsMenuItem
{
    kMenuDawBarStart = 1,
    kMenuNextBar = 2,
    kMenuExternalPeers = 10,
    kMenuStartAfterFourBeats = 11,
    kMenuStartInstantly = 12,
    kMenuAuBpmSmoothing = 20
};

// The menu as the settings store holds it now; built anew on every click.
juce::PopupMenu makeSyncSettingsMenu();

// Writes the chosen setting back; the alignment also goes to the processor,
// so it travels with the host's project. The choice is the user's even when
// the editor, or the plug-in, has closed before the menu's answer arrives:
// the setting is written all the same, and `processor` is null once the
// processor is gone. Sends nothing and repaints nothing.
void applySyncSettingsMenuChoice(BeatwireAudioProcessor* processor, int itemId);
