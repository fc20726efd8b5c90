#pragma once

#include <juce_graphics/juce_graphics.h>

// The status panel's palette; the settings cog shares the caption grey.
inline const juce::Colour kOnGreen{0xff2db86a};     // pill of a switch that is on
inline const juce::Colour kOffRed{0xffd14d4d};      // pill of a switch that is off
inline const juce::Colour kPanelBg{0xff25252a};     // editor and content background
inline const juce::Colour kCardStroke{0xff3d3d44};  // card and readout outlines
inline const juce::Colour kCaptionGrey{0xff8e8e93}; // captions and the cog
inline const juce::Colour kLcdText{0xff5ee0b5};     // tempo readout
