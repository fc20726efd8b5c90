#include "SimpleWindowGUI.h"
#include "platform/RunLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The toolkit's application object: it owns the one controller and hands it
// the launch, reopen and quit events.
class BeatwireApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Beatwire"; }
    const juce::String getApplicationVersion() override { return BEATWIRE_VERSION; }

    void initialise(const juce::String&) override
    {
        gui = std::make_unique<SimpleWindowGUI>();
        gui->applicationWillFinishLaunching();
        gui->applicationDidFinishLaunching();
        quitOnTerminationSignal([this] { gui->quitApp(); });
    }

    void anotherInstanceStarted(const juce::String&) override
    {
        gui->applicationShouldHandleReopen(gui->window->isVisible());
    }

    void systemRequestedQuit() override { gui->quitApp(); }

    void shutdown() override
    {
        gui->applicationWillTerminate();
        gui.reset();
    }

private:
    std::unique_ptr<SimpleWindowGUI> gui;
};

START_JUCE_APPLICATION(BeatwireApplication)
