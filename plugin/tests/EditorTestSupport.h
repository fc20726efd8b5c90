#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>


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

// Deferred layout runs queued by the editor, which the test then runs as time
// would pass.
class QueuedLayoutRuns
{
public:
    QueuedLayoutRuns()
    {
        setDeferredLayoutScheduler([this](int delayMs, std::function<void()> run) {
            runs.push_back({delayMs, std::move(run)});
        });
    }
    ~QueuedLayoutRuns() { setDeferredLayoutScheduler({}); }

    std::vector<int> delays() const
    {
        std::vector<int> result;
        for (const auto& run : runs)
            result.push_back(run.delayMs);
        return result;
    }

    // Runs those due by `nowMs` and keeps the rest.
    void runUntil(int nowMs)
    {
        std::vector<Run> later;
        for (auto& run : runs)
            if (run.delayMs <= nowMs)
                run.call();
            else
                later.push_back(std::move(run));
        runs = std::move(later);
    }

    void clear() { runs.clear(); }

private:
    struct Run
    {
        int delayMs;
        std::function<void()> call;
    };
    std::vector<Run> runs;
};

} // namespace beatwire::testing
