#include "ModalAlert.h"

#include "RunLoop.h"
#include "WindowSystem.h"

#include <cstdio>

ModalAlertWindow::ModalAlertWindow(const juce::String& message, const juce::String& informative)
    : juce::AlertWindow(message, informative, juce::MessageBoxIconType::WarningIcon)
    , messageText(message)
    , informativeText(informative)
{
    addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey));
}

void ModalAlertWindow::visibilityChanged()
{
    // Before the toolkit's own handling, which maps the window at once.
    if (isVisible())
        keepOutOfTaskbarAndPager(*this);
    juce::AlertWindow::visibilityChanged();
}

void runModalAlert(const juce::String& messageText, const juce::String& informativeText)
{
    // Once the app is quitting its loop turns no more, and an alert would end
    // unseen: the texts go to standard error instead.
    const auto& messages = *juce::MessageManager::getInstance();
    if (!messages.hasStopMessageBeenSent())
    {
        ModalAlertWindow alert(messageText, informativeText);
        runModalLoop(alert);
        if (!messages.hasStopMessageBeenSent())
            return;
    }
    std::fprintf(stderr, "%s: %s\n", messageText.toRawUTF8(), informativeText.toRawUTF8());
    std::fflush(stderr);
}
