#include "HoverTooltips.h"

#include <algorithm>
#include <utility>

HoverTooltips::HoverTooltips(int millisecondsBeforeTipAppears, std::function<void(juce::Component&)> tooltipWindowMade)
    : delayMs(millisecondsBeforeTipAppears)
    , onTooltipWindowMade(std::move(tooltipWindowMade))
{
}

HoverTooltips::~HoverTooltips()
{
    for (auto& window : watched)
        if (window != nullptr)
            window->removeMouseListener(this);
}

void HoverTooltips::watch(juce::Component& window)
{
    window.addMouseListener(this, true);
    watched.emplace_back(&window);
}

void HoverTooltips::mouseEnter(const juce::MouseEvent&)
{
    if (tooltipWindow != nullptr)
        return;
    tooltipWindow = std::make_unique<juce::TooltipWindow>(nullptr, delayMs);
    onTooltipWindowMade(*tooltipWindow);
}

void HoverTooltips::mouseExit(const juce::MouseEvent&)
{
    // Passing from one view to the next leaves one and enters the other; the
    // window goes once that is over, not inside the toolkit's mouse handling.
    triggerAsyncUpdate();
}

void HoverTooltips::handleAsyncUpdate()
{
    if (!pointerOverWatched())
        tooltipWindow.reset();
}

bool HoverTooltips::pointerOverWatched() const
{
    // The toolkit's own record of what is under the pointer, not a question
    // to the X server. Under a menu or an alert the window shows no tips, and
    // the pointer leaving the menu tells it nothing: it is entered again once
    // the menu or alert is gone.
    return std::any_of(watched.begin(), watched.end(), [](const auto& window) {
        return window != nullptr && window->isMouseOverOrDragging(true) && !window->isCurrentlyBlockedByAnotherModalComponent();
    });
}
