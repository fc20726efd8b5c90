#pragma once

#include "platform/RunLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

class XEventWatch;

// Hands the app's pending repaints to the X server when something is due to
// be drawn, and only then.
//
// The toolkit gives every window here a timer at the display's refresh rate
// (100 Hz when the server names none) that hands its pending repaints over;
// the timer runs for as long as the window exists, whether anything is to be
// drawn or not, and so wakes an idle app hundreds of times a second. While a
// pacer exists, windows made from then on start no such timer (a window
// takes the rate from its display and reads a rate below zero as none), and
// the pacer does that work instead, for every window of the app, at 60 Hz:
// from the moment a watched window asks to be repainted, the X server
// exposes part of one, the pointer enters or presses in one or the keyboard
// focus moves, for as long as a menu or an alert is up, and until what was
// drawn has reached the server.
//
// Message thread only. Make it before the app's first window.
class RepaintPacer : private juce::FocusChangeListener, private juce::MouseListener
{
public:
    RepaintPacer();
    ~RepaintPacer() override;
    RepaintPacer(const RepaintPacer&) = delete;
    RepaintPacer& operator=(const RepaintPacer&) = delete;

    // A window of the app's own: its repaints, exposures and the pointer in
    // it set the pacer going. Watched for as long as it exists.
    void watch(juce::Component& window);

private:
    class RepaintHook;

    void kick();
    void handOver();
    void globalFocusChanged(juce::Component*) override { kick(); }
    // A press can open a menu, which draws nothing in the window itself.
    void mouseEnter(const juce::MouseEvent&) override { kick(); }
    void mouseDown(const juce::MouseEvent&) override { kick(); }
    void mouseUp(const juce::MouseEvent&) override { kick(); }

    struct Watched
    {
        juce::Component::SafePointer<juce::Component> window;
        // The X window whose exposures are asked for, 0 for none yet.
        unsigned long exposureWindow;
    };

    void followExposures();

    std::vector<Watched> watched;
    RunLoopTimer frames{ [this] { handOver(); } };
    std::unique_ptr<XEventWatch> exposures;
    // The displays' own, put back when the pacer goes.
    std::vector<std::optional<double>> refreshRates;
    bool kicked = false;
};
