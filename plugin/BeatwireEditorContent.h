#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class BeatwireAudioProcessor;
class SyncSettingsCogButton;

// The status panel: two switch pills, the tempo readout and the settings
// cog. It keeps no state of its own: every paint reads the processor afresh,
// and a 500 ms repaint shows what the audio thread or a restore changed.
// Message thread only.
class BeatwireEditorContent : public juce::Component, private juce::Timer
{
public:
    explicit BeatwireEditorContent(BeatwireAudioProcessor& processor);
    ~BeatwireEditorContent() override;

    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void showSyncSettingsMenu();

    BeatwireAudioProcessor& processorRef;
    std::unique_ptr<SyncSettingsCogButton> cogButton;

private:
    void timerCallback() override;
    double readoutBpm() const;

    // The settings menu's window while it is shown; it hangs from the cog.
    juce::Component::SafePointer<juce::Component> openMenu;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BeatwireEditorContent)
};
