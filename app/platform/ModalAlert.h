#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An alert with a message text, an informative text and the one default
// button, run modally on the message thread. Like the app's window, it keeps
// out of the task bar and the pager.
class ModalAlertWindow : public juce::AlertWindow
{
public:
    ModalAlertWindow(const juce::String& messageText, const juce::String& informativeText);

    const juce::String& getMessageText() const { return messageText; }
    const juce::String& getInformativeText() const { return informativeText; }

    void visibilityChanged() override;

private:
    const juce::String messageText;
    const juce::String informativeText;
};

// Shows the alert and returns when the user has dismissed it. Once the app
// is quitting (a quit by a signal has no one to dismiss an alert), the texts
// go to standard error instead.
void runModalAlert(const juce::String& messageText, const juce::String& informativeText);
