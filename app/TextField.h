#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class BWCenteredTextFieldCell;

// A one-line text view: a label that can show styled text, hand its drawing
// to a cell, report a double click, and report when typed entry ends.
// Message thread only.
class TextField : public juce::Label
{
public:
    TextField();
    ~TextField() override;

    // Styled text in place of the plain text, until plain text is set again.
    void setAttributedStringValue(const juce::AttributedString& text);
    const juce::AttributedString* attributedStringValue() const { return attributed.get(); }

    void setCell(std::unique_ptr<BWCenteredTextFieldCell> newCell);
    BWCenteredTextFieldCell* cell() const { return drawingCell.get(); }

    // Draws as the plain field would, without a cell.
    void paintWithoutCell(juce::Graphics& g);

    // A double click of the primary button.
    std::function<void()> onDoubleClick;
    // The end of typed entry (Return, Tab, or the focus moving away), after
    // the field holds its final text.
    std::function<void(TextField&)> onEditingEnded;
    // Escape: typed entry ended and what was typed is dropped.
    std::function<void(TextField&)> onEditingCancelled;

    void paint(juce::Graphics& g) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;

protected:
    void textWasChanged() override;
    juce::TextEditor* createEditorComponent() override;

private:
    void reportIfOver(bool wasEditing, const std::function<void(TextField&)>& report);

    std::unique_ptr<juce::AttributedString> attributed;
    std::unique_ptr<BWCenteredTextFieldCell> drawingCell;
    bool settingAttributedText = false;
};

// Vibrancy does not exist here: every text field already draws its own
// colours as given.
using BWNonVibrantTextField = TextField;
