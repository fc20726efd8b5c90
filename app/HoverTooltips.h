#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The toolkit's tooltip window, kept only while the pointer is over one of
// the app's windows: for as long as one exists, the toolkit asks the X server
// where the pointer is ten times a second and more, and runs a timer of its
// own. The tip appears when the pointer rests on a view with a tool tip.
// Message thread only.
class HoverTooltips : private juce::MouseListener, private juce::AsyncUpdater
{
public:
    // `tooltipWindowMade` is told of each tooltip window as it is made.
    HoverTooltips(int millisecondsBeforeTipAppears, std::function<void(juce::Component&)> tooltipWindowMade);
    ~HoverTooltips() override;
    HoverTooltips(const HoverTooltips&) = delete;
    HoverTooltips& operator=(const HoverTooltips&) = delete;

    // A window of the app's own whose views may have tool tips.
    void watch(juce::Component& window);

private:
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void handleAsyncUpdate() override;
    bool pointerOverWatched() const;

    const int delayMs;
    const std::function<void(juce::Component&)> onTooltipWindowMade;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
};
