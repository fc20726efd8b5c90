/*
 * Gives the drift slider its pointer handling. mouseDown jumps the value to the pointer through
 * valueForMouseX. mouseDrag then adds each motion's share of the range to the stored value. Every
 * change goes through setValueAndSendAction, which sets the value silently and then calls
 * onAction. The _dragging flag stops drags that follow a double click or a non-primary press from
 * doing anything.
 */
#include "FineDriftSlider.h"

#include <algorithm>

namespace
{
constexpr double kShiftDragGain = 0.1;
// The width used for scaling never goes below 2, which keeps the divisions away from zero on a
// slider not yet laid out.
constexpr double kNarrowestWidth = 2.0;
} // namespace

FineDriftSlider::FineDriftSlider()
    : juce::Slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox)
{
    // With the wheel on, a wheel turn would move the value without going through onAction.
    setScrollWheelEnabled(false);
}

double FineDriftSlider::boundsWidth() const
{
    return std::max(kNarrowestWidth, static_cast<double>(getWidth()));
}

double FineDriftSlider::valueForMouseX(double x) const
{
    const double fraction = std::clamp(x / boundsWidth(), 0.0, 1.0);
    return getMinimum() + fraction * (getMaximum() - getMinimum());
}

void FineDriftSlider::setValueAndSendAction(double value)
{
    setValue(value, juce::dontSendNotification);
    if (onAction)
        onAction();
}

void FineDriftSlider::mouseDown(const juce::MouseEvent& event)
{
    // Only the primary button moves the drift; a secondary click is no press.
    if (!event.mods.isLeftButtonDown())
        return;
    if (event.getNumberOfClicks() == 2)
    {
        // The first click of the pair has already jumped the value. This second click sets 0, and
        // clearing _dragging keeps the drag that follows from moving it again.
        _dragging = false;
        setValueAndSendAction(0.0);
        return;
    }
    _dragging = true;
    _lastMouseX = event.getEventRelativeTo(this).position.x;
    _lastValue = valueForMouseX(_lastMouseX);
    setValueAndSendAction(_lastValue);
}

void FineDriftSlider::mouseDrag(const juce::MouseEvent& event)
{
    if (!_dragging)
        return;
    const double x = event.getEventRelativeTo(this).position.x;
    double dx = x - _lastMouseX;
    if (event.mods.isShiftDown())
        dx *= kShiftDragGain;
    // The change is a share of the range, not a position. On a 368 px slider spanning 200 ms, a 10
    // px drag adds about 5.43 ms, or about 0.54 ms with Shift held, and the result is clamped to
    // the range.
    _lastValue = std::clamp(_lastValue + dx / boundsWidth() * (getMaximum() - getMinimum()), getMinimum(), getMaximum());
    // The x is stored even when the value is clamped, so moving back from past an end starts
    // changing the value at once.
    _lastMouseX = x;
    setValueAndSendAction(_lastValue);
}

void FineDriftSlider::mouseUp(const juce::MouseEvent&)
{
    _dragging = false;
}
