#pragma once

#include <juce_core/juce_core.h>

// The app's bundle folder "Beatwire.app": the executable lies in
// "Contents/MacOS", the resources in "Contents/Resources" and the bundle's
// properties in "Contents/Info.plist".
class AppBundle
{
public:
    explicit AppBundle(juce::File bundleRoot);

    // The bundle of the running executable; an executable outside any bundle
    // counts its own folder as its bundle.
    static AppBundle mainBundle();

    const juce::File& bundlePath() const { return root; }

    // The string value of `key` in the bundle's Info.plist; empty when the
    // file, the key or a string value is missing.
    juce::String infoDictionaryValue(const juce::String& key) const;

private:
    juce::File root;
};
