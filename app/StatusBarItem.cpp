#include "StatusBarItem.h"

#include "ViewStyling.h"
#include "platform/WindowSystem.h"

#include <algorithm>
#include <cmath>

namespace
{
// Time for a tray to take the icon in before it is asked again.
constexpr int kRedockAfterMs = 2000;

juce::Image tinted(const juce::Image& templateImage, juce::Colour colour)
{
    juce::Image result(juce::Image::ARGB, templateImage.getWidth(), templateImage.getHeight(), true);
    juce::Graphics g(result);
    g.setColour(colour);
    g.drawImageAt(templateImage, 0, 0, true);
    return result;
}
} // namespace

StatusBarItem::StatusBarItem(std::unique_ptr<BWStatusMenuButton> button, const juce::Image& templateIcon)
    : statusButton(std::move(button))
    , icon(tinted(templateIcon, trayForeground()))
    , trayEvents([this] { checkTray(); })
{
    // Watched before the first look, so that no tray starts unseen between.
    trayEvents.watchStructure(0);
    if (!statusButton->isOnDesktop())
        statusButton->addToDesktop(0);
    trayEvents.watchStructure(reinterpret_cast<unsigned long>(statusButton->getWindowHandle()));
    dock();
}

StatusBarItem::~StatusBarItem()
{
    stopTimer();
}

void StatusBarItem::dock()
{
    dockedTray = systemTrayOwner();
    keepFromWindowManager(*statusButton);
    advertiseXEmbedInfo(*statusButton);
    // Setting the image is what asks the tray to take the icon in.
    statusButton->setIconImage(icon, icon);
    startTimer(kRedockAfterMs);
}

void StatusBarItem::checkTray()
{
    const auto tray = systemTrayOwner();
    if (tray == 0)
        dockedTray = 0;
    // A tray restarted in between can come back under the same window id,
    // and a window manager can frame the icon after the tray let it go: an
    // icon that the tray does not hold is how either shows. A tray still
    // taking the icon in is given its time.
    else if (tray != dockedTray || (!isEmbeddedBy(*statusButton, tray) && !isTimerRunning()))
        dock();
}

void StatusBarItem::timerCallback()
{
    stopTimer();
    checkTray();
}

juce::Image BeatwireMenuBarStatusImage(float thickness)
{
    const int side = static_cast<int>(std::min(thickness, 22.0f));
    juce::Image image(juce::Image::ARGB, side, side, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::black);

    constexpr float cornerRadius = 3.5f;
    constexpr float lineWidth = 1.25f;
    g.drawRoundedRectangle(juce::Rectangle<float>(1.0f, 1.0f, side - 2.0f, side - 2.0f), cornerRadius, lineWidth);

    const auto font = systemFont(9, FontWeight::semibold);
    const float textHeight = font.getHeight();
    // Placed from the bottom edge as the design measures it, then turned to
    // top-down coordinates.
    const float bottom = std::floor((side - textHeight) / 2.0f) - 0.5f;
    g.setFont(font);
    g.drawText("BW", juce::Rectangle<float>(0.0f, side - bottom - textHeight, static_cast<float>(side), textHeight),
               juce::Justification::centred, false);
    return image;
}
