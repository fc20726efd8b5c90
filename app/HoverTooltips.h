#pragma once

#include "platform/RunLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// Tool tips for the app's windows: a view's tip appears where the pointer
// has rested on it for a while, and goes when the pointer moves to another
// view, leaves the window, presses or scrolls. Driven by the pointer events
// of the watched windows alone. The toolkit's own tooltip window asks the X
// server where the pointer is ten to fifty times a second for as long as it
// exists, and keeps doing so when the toolkit misses the pointer leaving
// (while another program holds a pointer grab, say). Message thread only.
class HoverTooltips : private juce::MouseListener
{
public:
    // `tipWindowMade` is told of each tip window as it is made.
    HoverTooltips(int millisecondsBeforeTipAppears, std::function<void(juce::Component&)> tipWindowMade);
    ~HoverTooltips() override;
    HoverTooltips(const HoverTooltips&) = delete;
    HoverTooltips& operator=(const HoverTooltips&) = delete;

    // A window of the app's own whose views may have tool tips.
    void watch(juce::Component& window);

private:
    class TipWindow;

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent&) override { forgetPointer(); }
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { forgetPointer(); }

    void pointerMovedOver(const juce::MouseEvent& event);
    void forgetPointer();
    void pointerRested();

    const int delayMs;
    const std::function<void(juce::Component&)> onTipWindowMade;
    std::vector<juce::Component::SafePointer<juce::Component>> watched;
    // The view the pointer was last seen over, and where on the screen.
    juce::Component::SafePointer<juce::Component> underPointer;
    juce::Point<int> pointerOnScreen;
    // Fires once, when the pointer has rested long enough.
    RunLoopTimer restTimer{ [this] { pointerRested(); } };
    std::unique_ptr<TipWindow> tipWindow;
};
