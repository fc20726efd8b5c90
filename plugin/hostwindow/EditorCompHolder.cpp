/*
 * Holds the plug-in's editor as its single child and keeps the native host view, and its
 * superview, sized to that editor. Editor size changes and parent size changes both run
 * resizeHostWindow. That method scales the editor bounds by the desktop scale and sets the frames
 * inside one window-system transaction. Hosts keep laying out their windows after showing them. So
 * the view's move into a window triggers an immediate resize plus a series of delayed ones, with
 * more of them for Logic.
 */
#include "EditorCompHolder.h"

#include "AppleHost.h"
#include "PluginContainerShrink.h"

namespace beatwire::hostwindow
{

namespace
{
// Hosts lay out and resize their plug-in windows for a while after showing
// them; Logic keeps doing so longest.
constexpr int kDeferredShrinkDelaysMs[] = {80, 200, 450, 900, 1600, 2500};
constexpr int kLogicExtraShrinkDelaysMs[] = {3500, 5000, 8000, 12000};
} // namespace

EditorCompHolder::EditorCompHolder(std::unique_ptr<juce::AudioProcessorEditor> editor, HostWindowSystem& system,
                                   HostView& view, juce::PluginHostType::HostType type)
    : windowSystem(system), pluginView(view), hostType(type)
{
    // A null editor leaves the holder empty and zero-sized, and lockFlag then reports locked.
    if (editor != nullptr)
    {
        lastEditorArea = editor->getBounds();
        setSize(editor->getWidth(), editor->getHeight());
        // Ownership passes to the component tree, and the destructor's deleteAllChildren frees the
        // editor.
        addAndMakeVisible(editor.release());
    }
}

EditorCompHolder::~EditorCompHolder()
{
    deleteAllChildren();
}

void EditorCompHolder::childBoundsChanged(juce::Component* child)
{
    if (child == nullptr)
        return;
    lastEditorArea = child->getBounds();
    setSize(child->getWidth(), child->getHeight());
    resizeHostWindow();
}

void EditorCompHolder::parentSizeChanged()
{
    resizeHostWindow();
}

Rect EditorCompHolder::hostRect() const
{
    const Rect area{(double)lastEditorArea.getX(), (double)lastEditorArea.getY(), (double)lastEditorArea.getWidth(),
                    (double)lastEditorArea.getHeight()};
    const auto scale = (double)juce::Desktop::getInstance().getGlobalScaleFactor();
    if (juce::approximatelyEqual(scale, 1.0))
        return area;
    // Example: a 400 by 300 editor at scale 1.5 gives a 600 by 450 host rect.
    return {area.x * scale, area.y * scale, area.width * scale, area.height * scale};
}

bool EditorCompHolder::lockFlag() const
{
    const auto* editor = dynamic_cast<const juce::AudioProcessorEditor*>(getChildComponent(0));
    return editor == nullptr || !editor->isResizable();
}

void EditorCompHolder::resizeHostWindow()
{
    // All frame changes go into one transaction that is committed only after every frame is set.
    // The view is redrawn after the commit.
    windowSystem.beginTransactionWithoutActions();

    const Rect host = hostRect();
    const Size size = host.size();
    // The superview, when there is one, takes the same size but keeps its own origin.
    if (HostView* auView = pluginView.superview())
        auView->setFrame(auView->frame().withSize(size));
    pluginView.setFrame(host);

    const bool lock = lockFlag();

    // Apple's hosts size their own windows around the Audio Unit view.
    if (isAppleHostType(hostType))
        fitAudioUnitView(&pluginView, size);
    else
        juceAUApplyPluginContainerShrink(windowSystem, &pluginView, size, lock);

    windowSystem.commitTransaction();
    pluginView.setNeedsDisplay();
}

void EditorCompHolder::scheduleDeferredHostWindowShrink()
{
    // The delayed calls capture a SafePointer, so a holder deleted before they fire is skipped.
    const juce::Component::SafePointer<EditorCompHolder> safeHolder(this);
    const auto schedule = [this, safeHolder](int delayMs) {
        windowSystem.callAfterDelay(delayMs, [safeHolder] {
            if (auto* holder = safeHolder.getComponent())
                holder->resizeHostWindow();
        });
    };

    for (const int delayMs : kDeferredShrinkDelaysMs)
        schedule(delayMs);
    if (hostType == juce::PluginHostType::AppleLogic)
        for (const int delayMs : kLogicExtraShrinkDelaysMs)
            schedule(delayMs);
}

void JuceUIView::viewDidMoveToWindow()
{
    HostWindow* window = view.window();
    if (window == nullptr)
        return;

    window->setAcceptsMouseMovedEvents(true);
    // Without a holder only mouse-moved events are enabled, and no resize happens.
    if (holder == nullptr)
        return;

    window->makeFirstResponder(&holder->getPluginView());

    holder->resizeHostWindow();
    holder->scheduleDeferredHostWindowShrink();
}

} // namespace beatwire::hostwindow
