/*
 * Keeps the flag behind the focus ring and turns clicks and keys into one press action. How the
 * focus arrived sets the flag, a key the control acts on raises it again after a click, and losing
 * the focus clears it. All changes pass through showRing, which repaints when the flag really
 * changes.
 */
#include "ui/KeyboardControl.h"

#include "ui/UiTheme.h"

namespace feedback::ui
{
KeyboardControl::KeyboardControl()
{
    setWantsKeyboardFocus(true);
}

KeyboardControl::~KeyboardControl() = default;

bool KeyboardControl::isActivationKey(const juce::KeyPress& key)
{
    return key == juce::KeyPress::returnKey || key == juce::KeyPress::spaceKey;
}

void KeyboardControl::keyboardUsed()
{
    showRing(true);
}

bool KeyboardControl::releasedOver(const juce::MouseEvent& e) const
{
    return getLocalBounds().toFloat().contains(e.position);
}

void KeyboardControl::paintFocusRing(juce::Graphics& g, juce::Rectangle<float> area,
                                     float cornerSize) const
{
    if (!ringShown)
        return;
    g.setColour(theme::focusRing);
    // Drawing is centred on the path, so an inset of half the 1.5 stroke keeps the ring within the
    // area.
    g.drawRoundedRectangle(area.reduced(0.75f), cornerSize, 1.5f);
}

void KeyboardControl::focusGained(FocusChangeType cause)
{
    showRing(cause != focusChangedByMouseClick);
}

void KeyboardControl::focusLost(FocusChangeType)
{
    showRing(false);
}

void KeyboardControl::showRing(bool shown)
{
    if (shown == ringShown)
        return;
    ringShown = shown;
    repaint();
}
PressableControl::PressableControl() = default;

PressableControl::~PressableControl() = default;

void PressableControl::mouseUp(const juce::MouseEvent& e)
{
    if (releasedOver(e))
        press();
}

bool PressableControl::keyPressed(const juce::KeyPress& key)
{
    if (!isActivationKey(key))
        return false;
    keyboardUsed();
    press();
    return true;
}

void PressableControl::press() const
{
    if (onClick)
        onClick();
}
} // namespace feedback::ui
