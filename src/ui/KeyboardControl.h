#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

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
    // A press counts only if it is let go over the control.
    bool releasedOver(const juce::MouseEvent& e) const;
    // A 1.5 px outline along the inside of the area, in the focus colour.
    void paintFocusRing(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize) const;

    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

private:
    void showRing(bool shown);

    bool ringShown = false;
};

// A control that acts once each time it is pressed: a click let go over it, or Enter or
// Space. It calls onClick, which its owner sets.
class PressableControl : public KeyboardControl, public juce::SettableTooltipClient
{
public:
    ~PressableControl() override;

    std::function<void()> onClick;

    void mouseUp(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;

protected:
    PressableControl();

    void press() const;
};
} // namespace feedback::ui
