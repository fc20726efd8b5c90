#pragma once

#include "HostWindowLayer.h"

// Fits the host's containers and plug-in window around the editor's view.
// Everything here runs on the main thread, inside the caller's transaction.

namespace beatwire::hostwindow
{

// The nearest view, from the given one upward, that is the wrapper's Audio
// Unit view; null when none is.
HostView* findAudioUnitView(HostView* view);

// Gives the Audio Unit view above the plug-in view, when there is one, the
// host size at its current origin and stops it following its superview's
// size; returns it.
HostView* fitAudioUnitView(HostView* pluginView, Size hostSize);

// Adds the window, then its child windows depth first; a window already in
// the set is left where it is, and so are its children.
void juceAUCollectWindowsRecursive(HostWindow* window, OrderedWindowSet* windows);

// Shrinks every container above the plug-in view to what it holds and sets
// the content size of each window holding the view to the host size (or the
// view's larger extent), pinning it there when the lock flag is set.
void juceAUApplyPluginContainerShrink(HostWindowSystem& system, HostView* pluginView, Size hostSize,
                                      bool lockToHostSize);

} // namespace beatwire::hostwindow
