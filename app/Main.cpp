#include "SimpleWindowGUI.h"
#include "platform/ReopenChannel.h"
#include "platform/RunLoop.h"

#include <MappingFaultGuard.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The toolkit's application object: it owns the one controller and hands it
// the launch, reopen and quit events. A second launch only brings the running
// instance forward.
class BeatwireApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Beatwire"; }
    const juce::String getApplicationVersion() override { return BEATWIRE_VERSION; }

    void initialise(const juce::String&) override
    {
        // The status block is only ever touched on this thread.
        unblockBusErrors();
        if (ReopenChannel::knockOnRunningInstance())
        {
            requestApplicationQuit();
            return;
        }
        gui = std::make_unique<SimpleWindowGUI>();
        gui->applicationWillFinishLaunching();
        gui->applicationDidFinishLaunching();
        // No one is there to answer an alert: the loop stops first, and the
        // quit sequence in shutdown reports on standard error.
        quitOnTerminationSignal([] { requestApplicationQuit(); });
        reopenChannel = std::make_unique<ReopenChannel>([this] { reopen(); });
    }

    void systemRequestedQuit() override
    {
        if (gui != nullptr)
            gui->quitApp();
        else
            requestApplicationQuit();
    }

    void shutdown() override
    {
        reopenChannel.reset();
        if (gui == nullptr)
            return;
        // After Quit the sequence has run already and finds nothing left.
        gui->applicationWillTerminate();
        gui.reset();
    }

private:
    void reopen()
    {
        // A window the window manager has minimised still counts as visible
        // to the toolkit, though it is not on the screen.
        const auto& window = *gui->window;
        gui->applicationShouldHandleReopen(window.isVisible() && !window.isMinimised());
    }

    std::unique_ptr<SimpleWindowGUI> gui;
    std::unique_ptr<ReopenChannel> reopenChannel;
};

START_JUCE_APPLICATION(BeatwireApplication)
