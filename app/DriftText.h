#pragma once

#include <juce_core/juce_core.h>

// The drift the user can set, in milliseconds either way.
inline constexpr double kDriftLimitMs = 100.0;

// Reads a typed drift: the first decimal number in the text, a decimal comma
// accepted; 0 when there is none.
double ParseDriftMsFromString(const juce::String& text);

// The value of the decimal number at the start of `text` (after white
// space), or 0 when the text does not start with one.
double leadingDecimalValue(const std::string& text);

// "Drift: %.1f ms"
juce::String driftLabelText(double milliseconds);

// A drift the block and the slider may hold: a finite number within the limit.
bool isUsableDriftMs(double milliseconds);
