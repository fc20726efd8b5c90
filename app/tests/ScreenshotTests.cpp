#include "AppTestSupport.h"

#include <X11/Xlib.h>

// Pictures for a person to look at, under the build folder's screenshots/.
namespace
{
juce::Rectangle<int> trayIconArea(unsigned long iconWindow)
{
    Display* x = XOpenDisplay(nullptr);
    Window child = 0;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(x, iconWindow, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
    XCloseDisplay(x);
    return { rootX, rootY, 22, 22 };
}

class Screenshots : public AppTest
{
protected:
    juce::Image windowPicture()
    {
        gui->window->repaint();
        pump(300);
        return captureScreen(gui->window->getScreenBounds());
    }
};

TEST_F(Screenshots, WindowStoppedAndRunning)
{
    launch();
    const auto stopped = windowPicture();
    savePng(stopped, "window-stopped.png");
    // The stopped dot is red.
    const auto dot = stopped.getPixelAt(38, 336 - 274 - 11);
    EXPECT_GT(dot.getRed(), 180);
    EXPECT_LT(dot.getGreen(), 120);

    StatusFileFixture statusFile;
    statusFile.block().tempo = 124.0;
    statusFile.block().numPeers = 2;
    statusFile.block().syncArmed = 1;
    statusFile.block().driftUs = 12500.0;
    bundle.installScript(kWellBehavedDaemon);
    gui->startDaemon();
    ASSERT_TRUE(standInReady());
    ASSERT_TRUE(pumpUntil([&] { return gui->bpmLabel->getText() == "BPM: 124.0"; }));
    const auto running = windowPicture();
    savePng(running, "window-running.png");
    const auto greenDot = running.getPixelAt(38, 336 - 274 - 11);
    EXPECT_GT(greenDot.getGreen(), 150);
    EXPECT_LT(greenDot.getRed(), 120);
    gui->stopDaemon();
}

TEST_F(Screenshots, SettingsMenu)
{
    launch();
    gui->settingsCogButton->triggerClick();
    ASSERT_TRUE(pumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    pump(400);
    const auto cog = gui->settingsCogButton->getScreenBounds();
    savePng(captureScreen(juce::Rectangle<int>(cog.getX() - 20, cog.getY() - 10, 300, 320)
                              .constrainedWithin({ 0, 0, VirtualDisplay::kWidth, VirtualDisplay::kHeight })),
            "settings-menu.png");
    juce::PopupMenu::dismissAllActiveMenus();
}

TEST_F(Screenshots, TrayIcon)
{
    ASSERT_TRUE(display->startTray());
    launch();
    const auto iconWindow = reinterpret_cast<unsigned long>(gui->statusItem->button().getWindowHandle());
    pump(1500);
    const auto area = trayIconArea(iconWindow);
    // Four times larger, so the 22-pixel icon can be looked at.
    const auto icon = captureScreen(area.expanded(4, 4));
    savePng(icon.rescaled(icon.getWidth() * 4, icon.getHeight() * 4, juce::Graphics::lowResamplingQuality), "tray-icon.png");
    savePng(captureScreen({ 0, VirtualDisplay::kHeight - 40, VirtualDisplay::kWidth, 40 }), "tray-panel.png");
    EXPECT_GT(area.getY(), VirtualDisplay::kHeight - 40) << "the icon is not in the panel";
}
} // namespace
