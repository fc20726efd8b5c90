#include "ModalAlert.h"

ModalAlertWindow::ModalAlertWindow(const juce::String& message, const juce::String& informative)
    : juce::AlertWindow(message, informative, juce::MessageBoxIconType::WarningIcon)
    , messageText(message)
    , informativeText(informative)
{
    addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey));
}

void runModalAlert(const juce::String& messageText, const juce::String& informativeText)
{
    ModalAlertWindow alert(messageText, informativeText);
    alert.runModalLoop();
}
