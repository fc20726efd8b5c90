#include "AppTestSupport.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// What the app draws with nothing going on: no clock drives its drawing, so
// each of these reaches the screen only because something asked for it; and
// tool tips, whose machinery exists only while the pointer is over the app.
namespace
{
void xdotool(const std::string& arguments)
{
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Off every window of the app; the tray panel runs along the bottom.
void pointerAway()
{
    xdotool("mousemove 1010 10");
}

// An alert as the screen shows it once drawn: mostly the light face of the
// toolkit's light scheme, with dark text on it. An undrawn one shows what
// was there before.
bool drawnLightWithText(const juce::Image& picture)
{
    int light = 0;
    int dark = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const float brightness = picture.getPixelAt(x, y).getBrightness();
            light += brightness > 0.75f ? 1 : 0;
            dark += brightness < 0.35f ? 1 : 0;
        }
    return light > picture.getWidth() * picture.getHeight() / 2 && dark > 10;
}

// The app's tip windows go by the name the toolkit gives its own.
juce::Component* tooltipShowing()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* tip = desktop.getComponent(i); tip->getName() == "tooltip" && tip->isVisible())
            return tip;
    return nullptr;
}

// The status line's dot, at its place in the window, is red while stopped.
bool redDotShown(SimpleWindowGUI& gui)
{
    const auto window = gui.window->getScreenBounds();
    const auto dot = captureScreen({ window.getX() + 38, window.getY() + 336 - 274 - 11, 1, 1 }).getPixelAt(0, 0);
    return dot.getRed() > 180 && dot.getGreen() < 120;
}

class IdleDrawing : public AppTest
{
};

TEST_F(IdleDrawing, ToolTipsShowWhereThePointerRestsAndGoWhenItLeaves)
{
    ASSERT_TRUE(display->startTray());
    launch();
    const auto iconWindow = reinterpret_cast<unsigned long>(gui->statusItem->button().getWindowHandle());
    ASSERT_TRUE(pumpUntil([&] { return trayIconArea(iconWindow).getCentreY() > VirtualDisplay::kHeight - 40; }))
        << "the icon is not in the panel";

    struct Rest
    {
        const char* where;
        std::function<juce::Point<int>()> point;
        const char* tip;
    };
    const Rest rests[] = {
        { "the cog", [&] { return gui->settingsCogButton->getScreenBounds().getCentre(); }, "Sync start settings" },
        { "the tray icon", [&] { return trayIconArea(iconWindow).getCentre(); }, "Beatwire" },
    };
    for (const auto& rest : rests)
    {
        SCOPED_TRACE(rest.where);
        pointerAway();
        pump(300);
        const auto point = rest.point();
        xdotool("mousemove " + std::to_string(point.x) + " " + std::to_string(point.y));
        juce::Component* tip = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (tip = tooltipShowing()) != nullptr; }, 5000)) << "no tip appeared";
        const auto expected = tip->getLookAndFeel().getTooltipBounds(rest.tip, {}, { 0, 0, 1024, 768 });
        EXPECT_EQ(tip->getWidth(), expected.getWidth()) << "a tip of another text";
        EXPECT_LT(tip->getScreenBounds().getCentre().getDistanceFrom(point), 100) << "the tip is not by the pointer";
        // An undrawn window shows what was there before.
        EXPECT_TRUE(pumpUntil([&] {
            auto* shown = tooltipShowing();
            return shown != nullptr
                   && screenShows(shown->getScreenBounds(), shown->createComponentSnapshot(shown->getLocalBounds()));
        })) << "the tip's window is not drawn";

        pointerAway();
        EXPECT_TRUE(pumpUntil([] { return tooltipShowing() == nullptr; })) << "the tip stayed";
    }
}

TEST_F(IdleDrawing, AnAlertThatComesWhileNothingElseHappensIsDrawn)
{
    // The stand-in fails a moment after its start, when the pointer has
    // long left the window.
    bundle.installScript("sleep 1.5\nexit 3");
    launch();
    // Looked at from inside the alert's own loop, then dismissed.
    class AlertPicture : private juce::Timer
    {
    public:
        AlertPicture() { startTimer(20); }
        ~AlertPicture() override { stopTimer(); }
        juce::Image picture;
        bool seen = false;

    private:
        void timerCallback() override
        {
            auto* alert = dynamic_cast<ModalAlertWindow*>(juce::Component::getCurrentlyModalComponent());
            if (alert == nullptr)
                return;
            if (!seen)
                firstSeen = juce::Time::getMillisecondCounter();
            seen = true;
            picture = captureScreen(alert->getScreenBounds());
            if (drawnLightWithText(picture) || juce::Time::getMillisecondCounter() - firstSeen > 3000)
                alert->exitModalState(1);
        }
        juce::uint32 firstSeen = 0;
    };
    alertCatcher.reset();
    AlertPicture alert;

    gui->startDaemon();
    pointerAway();
    ASSERT_TRUE(pumpUntil([&] { return alert.seen && !gui->isRunning; })) << "no alert";
    EXPECT_TRUE(drawnLightWithText(alert.picture)) << "the alert is not drawn";
}

TEST_F(IdleDrawing, TheWindowIsDrawnAgainWhereAnotherWindowUncoversIt)
{
    launch();
    pointerAway();
    ASSERT_TRUE(pumpUntil([&] { return redDotShown(*gui); }));

    const auto window = gui->window->getScreenBounds();
    const auto geometry = "200x100+" + std::to_string(window.getX()) + "+" + std::to_string(window.getY());
    const char* const arguments[] = { "xmessage", "-geometry", geometry.c_str(), "cover", nullptr };
    pid_t cover = -1;
    ASSERT_EQ(::posix_spawnp(&cover, "xmessage", nullptr, nullptr, const_cast<char* const*>(arguments), environ), 0);
    EXPECT_TRUE(pumpUntil([&] { return !redDotShown(*gui); })) << "the other window never covered the dot";
    ::kill(cover, SIGTERM);
    ::waitpid(cover, nullptr, 0);
    EXPECT_TRUE(pumpUntil([&] { return redDotShown(*gui); })) << "the uncovered part stays undrawn";
}
} // namespace
