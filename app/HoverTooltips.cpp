#include "HoverTooltips.h"

#include <utility>

// A tip as the toolkit's tooltip window shows one: drawn by the look and
// feel, placed by it beside the pointer, on top of everything and out of
// the way of keys and clicks.
class HoverTooltips::TipWindow : public juce::Component
{
public:
    TipWindow(const juce::String& tip, juce::Point<int> pointer)
        : juce::Component("tooltip")
        , text(tip)
    {
        setAlwaysOnTop(true);
        setOpaque(true);
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(pointer);
        const auto area = display != nullptr ? display->userArea : juce::Rectangle<int>(pointer, pointer);
        setBounds(getLookAndFeel().getTooltipBounds(text, pointer, area));
        addToDesktop(juce::ComponentPeer::windowHasDropShadow | juce::ComponentPeer::windowIsTemporary
                     | juce::ComponentPeer::windowIgnoresKeyPresses | juce::ComponentPeer::windowIgnoresMouseClicks);
    }

    void paint(juce::Graphics& g) override { getLookAndFeel().drawTooltip(g, text, getWidth(), getHeight()); }

private:
    const juce::String text;
};

HoverTooltips::HoverTooltips(int millisecondsBeforeTipAppears, std::function<void(juce::Component&)> tipWindowMade)
    : delayMs(millisecondsBeforeTipAppears)
    , onTipWindowMade(std::move(tipWindowMade))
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

void HoverTooltips::mouseEnter(const juce::MouseEvent& event)
{
    // Passing from one view to the next leaves one and enters the other.
    forgetPointer();
    pointerMovedOver(event);
}

void HoverTooltips::mouseMove(const juce::MouseEvent& event)
{
    // A tip stays while the pointer moves about its own view.
    if (tipWindow == nullptr || event.eventComponent != underPointer)
        pointerMovedOver(event);
}

void HoverTooltips::mouseExit(const juce::MouseEvent&)
{
    forgetPointer();
}

void HoverTooltips::pointerMovedOver(const juce::MouseEvent& event)
{
    underPointer = event.eventComponent;
    pointerOnScreen = event.getScreenPosition();
    restTimer.startTimer(delayMs);
}

void HoverTooltips::forgetPointer()
{
    restTimer.stopTimer();
    underPointer = nullptr;
    tipWindow.reset();
}

void HoverTooltips::pointerRested()
{
    restTimer.stopTimer();
    auto* view = underPointer.getComponent();
    auto* client = dynamic_cast<juce::TooltipClient*>(view);
    // A view under a menu or an alert shows no tip, nor does one being pressed.
    if (client == nullptr || view->isCurrentlyBlockedByAnotherModalComponent()
        || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;
    const auto tip = client->getTooltip();
    // The toolkit can miss the pointer leaving (another program's grab): the
    // X server is asked where it is, once.
    if (tip.isEmpty() || !view->getScreenBounds().contains(juce::Desktop::getMousePosition()))
        return;
    tipWindow = std::make_unique<TipWindow>(tip, pointerOnScreen);
    onTipWindowMade(*tipWindow);
    tipWindow->setVisible(true);
}
