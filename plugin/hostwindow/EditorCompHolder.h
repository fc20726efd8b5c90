#pragma once

#include "HostWindowLayer.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The Audio Unit wrapper's holder of the editor and its Audio Unit view, with
// the additions that keep the host's plug-in window fitted to the editor.
// Everything here runs on the main (message) thread.

namespace beatwire::hostwindow
{

class EditorCompHolder : public juce::Component
{
  public:
    // The plug-in view is the holder's native view inside the Audio Unit view;
    // the host type is the one detected once for the host process.
    EditorCompHolder(std::unique_ptr<juce::AudioProcessorEditor> editor, HostWindowSystem& windowSystem,
                     HostView& pluginView, juce::PluginHostType::HostType hostType);
    ~EditorCompHolder() override;

    void childBoundsChanged(juce::Component* child) override;
    void parentSizeChanged() override;

    void resizeHostWindow();
    void scheduleDeferredHostWindowShrink();

    HostView& getPluginView() const { return pluginView; }

  private:
    Rect hostRect() const;
    bool lockFlag() const;

    HostWindowSystem& windowSystem;
    HostView& pluginView;
    const juce::PluginHostType::HostType hostType;
    juce::Rectangle<int> lastEditorArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditorCompHolder)
};

// The wrapper's Audio Unit view: entering a window fits the host around the
// editor at once and again over the following seconds.
class JuceUIView
{
  public:
    explicit JuceUIView(HostView& auView) : view(auView) {}

    void setHolder(EditorCompHolder* newHolder) { holder = newHolder; }
    void viewDidMoveToWindow();

  private:
    HostView& view;
    EditorCompHolder* holder = nullptr;
};

} // namespace beatwire::hostwindow
