#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The drift slider. A press jumps the value to the pointer; from then on the
// value follows the pointer's motion rather than its position, ten times
// finer while Shift is held, so a drift can be set to a fraction of a
// millisecond. A double click resets it to 0. Message thread only.
class FineDriftSlider : public juce::Slider
{
public:
    FineDriftSlider();

    // The slider's action: sent for every press and drag, never by setValue.
    std::function<void()> onAction;

    // The value under horizontal position `x` of the slider's own bounds: the
    // whole width spans the range.
    double valueForMouseX(double x) const;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

private:
    double boundsWidth() const;
    void setValueAndSendAction(double value);

    bool _dragging = false;
    double _lastMouseX = 0.0;
    double _lastValue = 0.0;
};
