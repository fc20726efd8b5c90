#pragma once

#include "platform/AppBundle.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Item ids of the settings menu: the choices carry their tags, which their
// handlers decode; the headers are disabled and answer to nothing.
namespace SyncSettingsTag
{
inline constexpr int dawBarStart = 1;
inline constexpr int nextBar = 2;
inline constexpr int externalPeers = 10;
inline constexpr int startAfterFourBeats = 11;
inline constexpr int startInstantly = 12;
inline constexpr int auBpmSmoothing = 20;
} // namespace SyncSettingsTag

// A disabled item with `title`, no action and no shortcut.
juce::PopupMenu::Item BeatwireDisabledMenuHeader(const juce::String& title);

// "Beatwire <version>" from the bundle's short version, else its build
// version; "Beatwire ?" when it has neither.
juce::String BeatwireAppVersionMenuTitle(const AppBundle& bundle);
