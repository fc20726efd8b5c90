/*
 * A juce::Label that can draw rich text, or draw through a cell object, and that reports when an
 * in-place edit ends. setAttributedStringValue keeps the plain text in the label for editing and
 * stores the AttributedString for drawing; any later text change not made by that call drops the
 * attributed copy. Return, Tab, and focus moving to another component end an edit and call
 * onEditingEnded; Escape calls onEditingCancelled. Each report fires only when an edit was open
 * before the key and closed after it.
 */
#include "TextField.h"

#include "BWCenteredTextFieldCell.h"

TextField::TextField()
{
    setBorderSize({});
    setMinimumHorizontalScale(1.0f);
}

TextField::~TextField() = default;

void TextField::setAttributedStringValue(const juce::AttributedString& text)
{
    // The flag tells textWasChanged that this setText comes from here, so it does not discard the
    // attributed text.
    settingAttributedText = true;
    setText(text.getText(), juce::dontSendNotification);
    settingAttributedText = false;
    attributed = std::make_unique<juce::AttributedString>(text);
    repaint();
}

void TextField::setCell(std::unique_ptr<BWCenteredTextFieldCell> newCell)
{
    drawingCell = std::move(newCell);
    repaint();
}

void TextField::paintWithoutCell(juce::Graphics& g)
{
    // While editing, the label's own painting shows the editor's plain text instead of the stored
    // rich text.
    if (attributed != nullptr && !isBeingEdited())
    {
        // Copied so that the current justification is applied without changing the stored text.
        auto layoutText = *attributed;
        layoutText.setJustification(getJustificationType());
        layoutText.draw(g, getLocalBounds().toFloat());
        return;
    }
    juce::Label::paint(g);
}

void TextField::paint(juce::Graphics& g)
{
    if (drawingCell != nullptr)
        drawingCell->drawInteriorWithFrame(g, getLocalBounds(), *this);
    else
        paintWithoutCell(g);
}

void TextField::mouseDoubleClick(const juce::MouseEvent& event)
{
    // With a handler set, only a left-button double-click calls it, and the label's own
    // double-click editing is bypassed.
    if (onDoubleClick)
    {
        if (event.mods.isLeftButtonDown())
            onDoubleClick();
    }
    else
        juce::Label::mouseDoubleClick(event);
}

bool TextField::keyPressed(const juce::KeyPress& key)
{
    // The editor leaves Tab to its field: it ends the entry like Return.
    auto* editor = getCurrentTextEditor();
    if (editor != nullptr && key.isKeyCode(juce::KeyPress::tabKey))
    {
        textEditorReturnKeyPressed(*editor);
        return true;
    }
    return juce::Label::keyPressed(key);
}

void TextField::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    // Read before the base call closes the editor, so reportIfOver can tell an edit that just
    // ended from no edit at all.
    const bool wasEditing = isBeingEdited();
    juce::Label::textEditorReturnKeyPressed(editor);
    reportIfOver(wasEditing, onEditingEnded);
}

void TextField::textEditorEscapeKeyPressed(juce::TextEditor& editor)
{
    const bool wasEditing = isBeingEdited();
    juce::Label::textEditorEscapeKeyPressed(editor);
    reportIfOver(wasEditing, onEditingCancelled);
}

void TextField::textEditorFocusLost(juce::TextEditor& editor)
{
    juce::Label::textEditorFocusLost(editor);
    // Focus moving to another view ends the entry; the window merely losing
    // the focus does not. The editor is still inside its own callback here,
    // so the entry ends once that is over.
    juce::Component::SafePointer<TextField> field(this);
    // The SafePointer covers the field being deleted before the deferred check runs.
    juce::MessageManager::callAsync([field] {
        if (field == nullptr)
            return;
        auto* editor = field->getCurrentTextEditor();
        const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // A null focus (the window losing focus) or focus still on the editor keeps the edit open.
        if (editor != nullptr && focused != nullptr && focused != editor)
            field->textEditorReturnKeyPressed(*editor);
    });
}

void TextField::textWasChanged()
{
    if (!settingAttributedText)
        attributed.reset();
}

juce::TextEditor* TextField::createEditorComponent()
{
    auto* editor = juce::Label::createEditorComponent();
    // Typed text stands where the field shows its text.
    editor->setJustification(getJustificationType());
    return editor;
}

void TextField::reportIfOver(bool wasEditing, const std::function<void(TextField&)>& report)
{
    if (wasEditing && !isBeingEdited() && report)
        report(*this);
}
