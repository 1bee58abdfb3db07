#pragma once

#include "state/FeedbackState.h"
#include "ui/KeyboardControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace feedback::ui
{
// Lamp and caption showing what the feedback engine is doing: IDLE, LISTEN, SUSTAIN, PEAK,
// and HOLD in blue while Hold keeps a note whose string has faded.
class StatusLamp : public juce::Component
{
public:
    ~StatusLamp() override;

    void setMachineState(state::FeedbackState state);
    state::FeedbackState getMachineState() const noexcept { return machineState; }
    void setHeld(bool isHeld);
    bool isHeld() const noexcept { return held; }
    // What the lamp shows for the stored state.
    juce::String getCaption() const;
    juce::Colour getLampColour() const;
    bool isLit() const;

    void paint(juce::Graphics& g) override;

private:
    state::FeedbackState machineState = state::FeedbackState::Idle;
    bool held = false;
};

// An engraved caption with a small animated slide switch beside it, read by screen readers
// as a switch under its title; a click, Enter or Space flips it.
class SlideSwitch : public KeyboardControl, public juce::SettableTooltipClient, private juce::Timer
{
public:
    SlideSwitch(juce::String caption, const juce::String& title);
    ~SlideSwitch() override;

    // The width that fits the caption in that font beside the switch.
    static float widthFor(const juce::Font& font, const juce::String& caption);
    void setToggleState(bool on, juce::NotificationType notification);
    bool getToggleState() const noexcept { return toggleState; }
    float getKnobPosition() const noexcept { return knobPosition; }
    bool isAnimating() const noexcept { return isTimerRunning(); }
    // One 60 Hz animation step (also what the timer runs).
    void advanceAnimation();

    std::function<void(bool)> onChange;

    void mouseUp(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void timerCallback() override;
    void startAnimation();
    void flip();

    juce::String caption;
    bool toggleState = false;
    float knobPosition = 0.0f;
};

// The "ADV" switch that shows and hides the advanced controls.
class AdvToggle : public SlideSwitch
{
public:
    AdvToggle();
    ~AdvToggle() override;

    static float widthFor(const juce::Font& font);
};

// An engraved text as a clickable label (the version, the panel size); a click, Enter or
// Space presses it. Screen readers read its title and, as its value, the text.
class EngravedTextButton : public PressableControl
{
public:
    explicit EngravedTextButton(juce::String text);
    ~EngravedTextButton() override;

    float preferredWidth() const;
    const juce::String& getText() const noexcept { return text; }
    void setText(const juce::String& newText);

    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String text;
};

// Dark bubble with a knob's value, shown above the knob while it is operated.
class ValueTooltip : public juce::Component, private juce::Timer
{
public:
    ValueTooltip();
    ~ValueTooltip() override;

    // anchor is in the parent's coordinates; an inactive bubble hides after 700 ms.
    void show(const juce::String& text, juce::Rectangle<float> anchor, bool active);
    const juce::String& getText() const noexcept { return text; }
    bool isHidePending() const noexcept { return isTimerRunning(); }

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;

    juce::String text;
};
} // namespace feedback::ui
