#pragma once

#include "ui/KeyboardControl.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace feedback::ui
{
// Drop-down selector for a choice parameter: a small brushed-metal plate with
// the current choice and an arrow; a click, Enter or Space opens a menu of all choices.
class MetalSelect : public KeyboardControl
{
public:
    MetalSelect(juce::AudioParameterChoice& parameter, juce::UndoManager* undoManager);
    ~MetalSelect() override;

    float preferredWidth() const;
    int getIndex() const noexcept { return index; }

    // What a closed menu's result does: a chosen item selects its choice,
    // 0 (dismissed) changes nothing.
    void menuFinished(int result);
    // The menu as the plate opens it: one ticked item per choice.
    juce::PopupMenu buildMenu() const;
    void showMenu();

    void mouseDown(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::AudioParameterChoice& parameter;
    juce::ParameterAttachment attachment;
    int index = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MetalSelect)
};
} // namespace feedback::ui
