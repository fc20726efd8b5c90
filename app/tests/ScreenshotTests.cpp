#include "AppTestSupport.h"

#include <X11/Xlib.h>

// Pictures for a person to look at, under the build folder's screenshots/.
namespace
{
// The status line's dot, as the X server shows it.
juce::Colour statusDot(const juce::Image& window)
{
    return window.getPixelAt(38, 336 - 274 - 11);
}

bool redDot(const juce::Image& window)
{
    return statusDot(window).getRed() > 180 && statusDot(window).getGreen() < 120;
}

bool greenDot(const juce::Image& window)
{
    return statusDot(window).getGreen() > 150 && statusDot(window).getRed() < 120;
}

class Screenshots : public AppTest
{
protected:
    // The window once `drawn` holds for its picture: the toolkit draws in
    // its own time, so it gets a moment for what is pending first.
    juce::Image windowPicture(bool (*drawn)(const juce::Image&))
    {
        gui->window->repaint();
        pump(100);
        juce::Image picture;
        pumpUntil([&] {
            picture = captureScreen(gui->window->getScreenBounds());
            return drawn(picture);
        });
        return picture;
    }
};

TEST_F(Screenshots, WindowStoppedAndRunning)
{
    launch();
    const auto stopped = windowPicture(redDot);
    savePng(stopped, "window-stopped.png");
    EXPECT_TRUE(redDot(stopped)) << statusDot(stopped).toDisplayString(false);

    StatusFileFixture statusFile;
    statusFile.block().tempo = 124.0;
    statusFile.block().numPeers = 2;
    statusFile.block().syncArmed = 1;
    statusFile.block().driftUs = 12500.0;
    bundle.installScript(kWellBehavedDaemon);
    gui->startDaemon();
    ASSERT_TRUE(standInReady());
    ASSERT_TRUE(pumpUntil([&] { return gui->bpmLabel->getText() == "BPM: 124.0"; }));
    const auto running = windowPicture(greenDot);
    savePng(running, "window-running.png");
    EXPECT_TRUE(greenDot(running)) << statusDot(running).toDisplayString(false);
    gui->stopDaemon();
}

TEST_F(Screenshots, SettingsMenu)
{
    launch();
    gui->settingsCogButton->triggerClick();
    ASSERT_TRUE(pumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    const auto cog = gui->settingsCogButton->getScreenBounds();
    const auto area = juce::Rectangle<int>(cog.getX() - 20, cog.getY() - 10, 300, 320)
                          .constrainedWithin({ 0, 0, VirtualDisplay::kWidth, VirtualDisplay::kHeight });
    // The menu opens down and right from the cog's corner; picture it once drawn.
    const auto insideMenu = cog.getPosition() + juce::Point<int>(40, 40) - area.getPosition();
    juce::Image picture;
    EXPECT_TRUE(pumpUntil([&] {
        picture = captureScreen(area);
        return picture.getPixelAt(insideMenu.x, insideMenu.y).getBrightness() > 0.8f;
    })) << "the menu was not drawn";
    savePng(picture, "settings-menu.png");
    juce::PopupMenu::dismissAllActiveMenus();
}

TEST_F(Screenshots, TrayIcon)
{
    ASSERT_TRUE(display->startTray());
    launch();
    const auto iconWindow = reinterpret_cast<unsigned long>(gui->statusItem->button().getWindowHandle());
    // Docked once the icon sits in the panel along the bottom edge.
    ASSERT_TRUE(pumpUntil([&] { return trayIconArea(iconWindow).getY() > VirtualDisplay::kHeight - 40; }))
        << "the icon is not in the panel";
    pump(200); // lets the panel draw around the icon, for the picture only
    const auto area = trayIconArea(iconWindow);
    // Four times larger, so the 22-pixel icon can be looked at.
    const auto icon = captureScreen(area.expanded(4, 4));
    savePng(icon.rescaled(icon.getWidth() * 4, icon.getHeight() * 4, juce::Graphics::lowResamplingQuality), "tray-icon.png");
    savePng(captureScreen({ 0, VirtualDisplay::kHeight - 40, VirtualDisplay::kWidth, 40 }), "tray-panel.png");
}
} // namespace
