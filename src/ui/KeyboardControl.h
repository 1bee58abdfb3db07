#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace feedback::ui
{
// A panel control the keyboard reaches. Tab and Shift+Tab stop on it in the editor's
// reading order (the editor numbers its controls); while it has the keyboard focus it
// draws a focus ring, except when a mouse click gave it the focus, so a click leaves no
// ring behind until a key is used. A subclass handles its keys in keyPressed, calls
// keyboardUsed() for each key it acts on, draws paintFocusRing() last in paint, and
// describes itself to screen readers through createAccessibilityHandler().
class KeyboardControl : public juce::Component
{
public:
    ~KeyboardControl() override;

    bool showsFocusRing() const noexcept { return ringShown; }

    // Enter or Space: what presses a button or opens a menu from the keyboard.
    static bool isActivationKey(const juce::KeyPress& key);

protected:
    KeyboardControl();

    void keyboardUsed();
    // A 1.5 px outline along the inside of the area, in the focus colour.
    void paintFocusRing(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize) const;

    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

private:
    void showRing(bool shown);

    bool ringShown = false;
};
} // namespace feedback::ui
