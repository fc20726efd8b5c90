#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "platform/RepaintPacer.h"

#include "platform/WindowSystem.h"

#include <algorithm>
#include <functional>
#include <utility>

// The pacer takes over work that the toolkit's X11 windows do by themselves.
#if JUCE_MAJOR_VERSION != 7 || JUCE_MINOR_VERSION != 0 || JUCE_BUILDNUMBER != 5
#error "RepaintPacer.cpp is written against JUCE 7.0.5's X11 windows. Check that a window still takes its repaint timer's rate from its display and starts no timer for a rate below zero, that the timer still does no more than processPendingPaintsForWindow, getNumPaintsPendingForWindow and performAnyPendingRepaintsNow do here, and that a CachedComponentImage still hears of every repaint asked for in its window; then change the version here."
#endif

namespace
{
constexpr int kFrameIntervalMs = 1000 / 60;

// The toolkit reads a display's refresh rate below zero as no rate at all,
// and then starts no repaint timer for a window made on that display.
constexpr double kNoRefreshRate = -1.0;

juce::Displays& displays()
{
    // The toolkit owns the list as a changeable object and hands it out only
    // as a constant one.
    return const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
}

// Refreshing the displays (a screen added, the scale changed) brings their
// rates back.
void switchOffRefreshTimers()
{
    for (auto& display : displays().displays)
        display.verticalFrequencyHz = kNoRefreshRate;
}

// What the toolkit's timer does for one window on each tick; true while a
// picture handed to the server has not been taken in yet.
bool handOverPendingRepaints(juce::ComponentPeer& peer)
{
    auto* x11 = juce::XWindowSystem::getInstanceWithoutCreating();
    if (x11 == nullptr)
        return false;
    const auto window = reinterpret_cast<::Window>(peer.getNativeHandle());
    x11->processPendingPaintsForWindow(window);
    if (x11->getNumPaintsPendingForWindow(window) > 0)
        return true;
    peer.performAnyPendingRepaintsNow();
    return x11->getNumPaintsPendingForWindow(window) > 0;
}
} // namespace

// Sits where a component keeps its cached picture: the toolkit tells it of
// every repaint asked for anywhere inside the window, and then repaints as
// usual. A window on the desktop is drawn by its peer, never through it.
class RepaintPacer::RepaintHook : public juce::CachedComponentImage
{
public:
    explicit RepaintHook(std::function<void()> repaintAsked)
        : onRepaintAsked(std::move(repaintAsked))
    {
    }

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        onRepaintAsked();
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        onRepaintAsked();
        return true;
    }
    void releaseResources() override {}

private:
    const std::function<void()> onRepaintAsked;
};

RepaintPacer::RepaintPacer()
    // The toolkit takes exposures on its own connection and only marks the
    // area for a tick that no longer comes by itself.
    : exposures(std::make_unique<XEventWatch>([this] { kick(); }))
{
    for (const auto& display : displays().displays)
        refreshRates.push_back(display.verticalFrequencyHz);
    switchOffRefreshTimers();
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

RepaintPacer::~RepaintPacer()
{
    frames.stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    for (auto& entry : watched)
        if (auto* window = entry.window.getComponent())
        {
            window->setCachedComponentImage(nullptr);
            window->removeMouseListener(this);
        }
    // Windows made from now on start their timers again.
    auto& list = displays().displays;
    if (list.size() == static_cast<int>(refreshRates.size()))
        for (int i = 0; i < list.size(); ++i)
            list.getReference(i).verticalFrequencyHz = refreshRates[static_cast<size_t>(i)];
}

void RepaintPacer::watch(juce::Component& window)
{
    window.setCachedComponentImage(new RepaintHook([this] { kick(); }));
    window.addMouseListener(this, true);
    watched.push_back({ &window, 0 });
    followExposures();
    kick();
}

void RepaintPacer::followExposures()
{
    watched.erase(std::remove_if(watched.begin(), watched.end(), [](const auto& entry) { return entry.window == nullptr; }),
                  watched.end());
    // A window gets its X window when it goes on the desktop, and a new one
    // each time it goes there again.
    for (auto& entry : watched)
        if (auto* peer = entry.window->getPeer())
        {
            const auto handle = reinterpret_cast<unsigned long>(peer->getNativeHandle());
            if (handle != entry.exposureWindow)
                exposures->watchExposures(handle);
            entry.exposureWindow = handle;
        }
}

void RepaintPacer::kick()
{
    kicked = true;
    if (!frames.isTimerRunning())
        frames.startTimer(kFrameIntervalMs);
}

void RepaintPacer::handOver()
{
    switchOffRefreshTimers();
    followExposures();
    // A repaint asked for while the repaints are handed over keeps it going.
    kicked = false;

    bool handingOver = false;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer(i))
            handingOver = handOverPendingRepaints(*peer) || handingOver;

    // Menus and alerts are the toolkit's own windows, which nothing here
    // watches.
    const bool menuOrAlertUp = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    if (!kicked && !handingOver && !menuOrAlertUp)
        frames.stopTimer();
}
