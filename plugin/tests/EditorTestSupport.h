#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>


namespace beatwire::testing
{

// Paints the whole editor, children included, as the host would see it.
inline juce::Image renderEditor(juce::Component& editor)
{
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    editor.paintEntireComponent(g, true);
    return image;
}

// A release of the mouse at a point of the component, pressed at another.
inline juce::MouseEvent releaseAt(juce::Component& component, juce::Point<float> position,
                                  juce::Point<float> pressedAt, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                            &component, now, pressedAt, now, clicks, false);
}

} // namespace beatwire::testing
