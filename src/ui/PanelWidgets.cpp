/*
 * Implements the panel's small widgets: a status lamp, sliding switches, a text button and a
 * bubble for values. Their setters skip unchanged values, so they can be called repeatedly without
 * needless repaints. A switch keeps its logical state apart from the knob's drawn position: the
 * state changes at once and a timer then moves the knob after it. The bubble uses its own timer to
 * hide itself. Clicks, keys and screen reader actions on a switch all lead to flip, those on the
 * text button to press.
 */
#include "ui/PanelWidgets.h"

#include "ui/UiTheme.h"

#include <cmath>
#include <utility>

namespace feedback::ui
{
namespace
{
struct LampLook
{
    juce::Colour colour;
    bool lit;
    juce::String caption;
};

// Armed still reads as listening; any value the engine never sends reads as idle. A held
// note is blue, a colour no other state uses, so it reads apart from a ringing one at once.
const LampLook& lampFor(state::FeedbackState state, bool held)
{
    // Static, so the looks are built once and the returned reference stays valid after the call.
    static const LampLook idle{juce::Colour(0xFF888888), false, "IDLE"};
    static const LampLook listen{juce::Colour(0xFFD8A040), true, "LISTEN"};
    static const LampLook sustain{juce::Colour(0xFF3AA860), true, "SUSTAIN"};
    static const LampLook hold{juce::Colour(0xFF3A8CE0), true, "HOLD"};
    static const LampLook peak{juce::Colour(0xFFC84030), true, "PEAK"};
    switch (state)
    {
    case state::FeedbackState::Listening:
    case state::FeedbackState::Armed:
        return listen;
    // Hold changes the look in these two states alone: a listening lamp stays LISTEN with the
    // switch on.
    case state::FeedbackState::Blooming:
    case state::FeedbackState::Sustaining:
        return held ? hold : sustain;
    case state::FeedbackState::Decaying:
        return peak;
    // Idle leaves the switch for the same return that catches values outside the enum. With no
    // default label, a compiler can warn when a new state is not handled here.
    case state::FeedbackState::Idle:
        break;
    }
    return idle;
}

// Nine steps take the knob from end to end, which at 60 ticks a second is 150 ms.
constexpr float kAnimationStep = 1.0f / 9.0f;
// Absorbs rounding in the accumulated position, so the last step lands on the
// end instead of leaving a sliver for one more tick.
constexpr float kAnimationSlack = 1.0e-5f;
constexpr int kAnimationHz = 60;
constexpr int kBubbleHideMs = 700;
} // namespace

StatusLamp::~StatusLamp() = default;

void StatusLamp::setMachineState(state::FeedbackState state)
{
    if (state == machineState)
        return;
    machineState = state;
    repaint();
}

void StatusLamp::setHeld(bool isHeld)
{
    if (isHeld == held)
        return;
    held = isHeld;
    repaint();
}

juce::String StatusLamp::getCaption() const
{
    return lampFor(machineState, held).caption;
}

juce::Colour StatusLamp::getLampColour() const
{
    return lampFor(machineState, held).colour;
}

bool StatusLamp::isLit() const
{
    return lampFor(machineState, held).lit;
}

void StatusLamp::paint(juce::Graphics& g)
{
    const auto& lamp = lampFor(machineState, held);
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const auto f = theme::font(10.0f, theme::Weight::Bold, 0.18f);
    const float tw = theme::textWidth(f, lamp.caption);
    // Centres lamp and caption as one group: 8 for the lamp and 9 for the gap make 17. With a
    // width of 100 and a caption of 33, left is 25, the caption runs from 42 to 75, and 25 remains
    // on both sides.
    const float left = (w - 17.0f - tw) * 0.5f;
    const float cy = h * 0.5f;

    if (lamp.lit)
    {
        // The radial gradient fades to nothing 10 from the lamp's centre, just at the rim of the
        // 20 wide ellipse, so the glow has no visible edge.
        g.setGradientFill(juce::ColourGradient(lamp.colour.withAlpha(0.55f), left + 4.0f, cy,
                                               lamp.colour.withAlpha(0.0f), left + 14.0f, cy,
                                               true));
        g.fillEllipse(left - 6.0f, cy - 10.0f, 20.0f, 20.0f);
    }

    g.setColour(lamp.colour);
    g.fillEllipse(left, cy - 4.0f, 8.0f, 8.0f);

    if (lamp.lit)
    {
        g.setColour(juce::Colours::white.withAlpha(0.4f));
        g.fillEllipse(left + 1.6f, cy - 3.5f, 4.8f, 2.2f);
    }
    else
    {
        // An unlit lamp reads as a recess in the panel.
        g.setColour(juce::Colours::black.withAlpha(0.3f));
        g.fillEllipse(left + 1.4f, cy - 3.6f, 5.2f, 2.4f);
        g.setColour(juce::Colours::white.withAlpha(0.3f));
        g.fillEllipse(left + 1.8f, cy + 1.6f, 4.4f, 1.6f);
    }

    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.drawEllipse(left, cy - 4.0f, 8.0f, 8.0f, 0.5f);

    // The box is as wide as the whole component and so runs past its right edge; with left
    // alignment the caption still starts right after the lamp.
    theme::drawText(g, lamp.caption, f, theme::engraved, {left + 17.0f, 0.0f, w, h},
                    juce::Justification::centredLeft);
}

// The caption is what paint draws, the title is the name given to screen readers.
SlideSwitch::SlideSwitch(juce::String captionText, const juce::String& title)
    : caption(std::move(captionText))
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setTitle(title);
}

SlideSwitch::~SlideSwitch() = default;

// The 43 is made of 4 before the caption, 7 between, 28 for the track and 4 after it. A caption of
// 20 gives 63: it ends at 24 and the track starts at 31. Pass the font paint uses, or the gap will
// be off.
float SlideSwitch::widthFor(const juce::Font& font, const juce::String& captionText)
{
    return theme::textWidth(font, captionText) + 43.0f;
}

// With dontSendNotification the switch jumps to its new state in silence, as suits a state that is
// merely being copied in. Any other notification type slides the knob and calls onChange before
// returning.
void SlideSwitch::setToggleState(bool on, juce::NotificationType notification)
{
    if (on == toggleState)
        return;
    toggleState = on;
    if (notification == juce::dontSendNotification)
    {
        // Places the knob at its end and drops any slide still under way.
        knobPosition = on ? 1.0f : 0.0f;
        stopTimer();
        repaint();
        return;
    }
    startAnimation();
    if (onChange)
        onChange(on);
}

// Moves the knob one tick towards the present state, so a flip in mid-slide turns it round where
// it is. From 0, eight ticks reach about 8/9; the rest is then no more than a step plus the slack,
// and the ninth tick sets exactly 1 and stops the timer.
void SlideSwitch::advanceAnimation()
{
    const float target = toggleState ? 1.0f : 0.0f;
    if (std::abs(target - knobPosition) > kAnimationStep + kAnimationSlack)
    {
        knobPosition += target > knobPosition ? kAnimationStep : -kAnimationStep;
    }
    else
    {
        knobPosition = target;
        stopTimer();
    }
    repaint();
}

void SlideSwitch::mouseUp(const juce::MouseEvent& e)
{
    // A press dragged out of the switch and released outside does nothing.
    if (releasedOver(e))
        flip();
}

bool SlideSwitch::keyPressed(const juce::KeyPress& key)
{
    if (!isActivationKey(key))
        return false;
    keyboardUsed();
    flip();
    return true;
}

// The state is switched before anyone is told, so onChange and screen readers asking for it get
// the new one.
void SlideSwitch::flip()
{
    toggleState = !toggleState;
    startAnimation();
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
    if (onChange)
        onChange(toggleState);
}

std::unique_ptr<juce::AccessibilityHandler> SlideSwitch::createAccessibilityHandler()
{
    // A switch: read as checked while it is on.
    class Switch : public juce::AccessibilityHandler
    {
    public:
        explicit Switch(SlideSwitch& owner)
            : juce::AccessibilityHandler(
                  owner, juce::AccessibilityRole::toggleButton,
                  juce::AccessibilityActions{}
                      .addAction(juce::AccessibilityActionType::toggle, [&owner] { owner.flip(); })
                      .addAction(juce::AccessibilityActionType::press, [&owner] { owner.flip(); }))
            , toggle(owner)
        {
        }
        juce::AccessibleState getCurrentState() const override
        {
            // The base class supplies general flags such as focus; checkable is added in both
            // positions, so an off switch reads as unchecked and not as a plain button.
            auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
            return toggle.getToggleState() ? state.withChecked() : state;
        }

    private:
        SlideSwitch& toggle;
    };
    return std::make_unique<Switch>(*this);
}

void SlideSwitch::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float cy = static_cast<float>(getHeight()) * 0.5f;
    // The colours follow the state and change at once, while the knob's place follows the slide.
    const bool on = toggleState;
    const float p = knobPosition;

    const auto f = theme::font(10.0f, theme::Weight::Bold, 0.16f);
    theme::drawText(g, caption, f, theme::engraved.withAlpha(on ? 1.0f : 0.65f),
                    {4.0f, 3.5f, theme::textWidth(f, caption) + 1.0f, 11.0f},
                    juce::Justification::centredLeft);

    const juce::Rectangle<float> track(w - 32.0f, cy - 7.0f, 28.0f, 14.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(on ? 0xFF8A8A80 : 0xFF7A7A76), w - 32.0f,
                                           cy - 7.0f, juce::Colour(on ? 0xFFA8A89E : 0xFF94948E),
                                           w - 32.0f, cy + 7.0f, false));
    g.fillRoundedRectangle(track, 7.0f);

    {
        // The two shading strips are square rectangles, and the pill-shaped clip rounds their
        // ends. The clip has to end with this block, or the knob's shadow and the focus ring would
        // be cut off too.
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path pill;
        pill.addRoundedRectangle(track.getX(), track.getY(), track.getWidth(), track.getHeight(),
                                 7.0f, 7.0f);
        g.reduceClipRegion(pill);
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.45f), w - 32.0f,
                                               cy - 7.0f, juce::Colours::black.withAlpha(0.0f),
                                               w - 32.0f, cy - 2.0f, false));
        g.fillRect(w - 32.0f, cy - 7.0f, 28.0f, 5.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.3f), w - 32.0f,
                                               cy + 7.0f, juce::Colours::white.withAlpha(0.0f),
                                               w - 32.0f, cy + 5.0f, false));
        g.fillRect(w - 32.0f, cy + 5.0f, 28.0f, 2.0f);
    }

    // The knob keeps 1.5 from either end of the track: at p = 0 it starts at w - 30.5 in a track
    // from w - 32, and at p = 1 it starts at w - 16.5 and, being 11 wide, ends at w - 5.5 before
    // the track's end at w - 4.
    const float tx = w - 30.5f + 14.0f * p;
    g.setColour(juce::Colours::black.withAlpha(0.16f));
    // Three translucent ellipses of shrinking size add up to a shadow that is darkest in the
    // middle and soft at the rim.
    g.fillEllipse(tx - 1.5f, cy - 6.0f, 14.0f, 14.0f);
    g.fillEllipse(tx - 1.0f, cy - 5.5f, 13.0f, 13.0f);
    g.fillEllipse(tx - 0.5f, cy - 5.0f, 12.0f, 12.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFFF0F0EE), tx + 3.85f, cy - 2.2f,
                                           juce::Colour(0xFF9A9A96), tx + 11.0f, cy + 5.5f, true));
    g.fillEllipse(tx, cy - 5.5f, 11.0f, 11.0f);

    paintFocusRing(g, getLocalBounds().toFloat(), 5.0f);
}

void SlideSwitch::timerCallback()
{
    advanceAnimation();
}

void SlideSwitch::startAnimation()
{
    // Calling this during a slide restarts the tick interval but leaves the position, so the
    // movement carries on.
    startTimerHz(kAnimationHz);
}

AdvToggle::AdvToggle()
    : SlideSwitch("ADV", "Advanced controls")
{
}

AdvToggle::~AdvToggle() = default;

float AdvToggle::widthFor(const juce::Font& font)
{
    // Must be the caption the constructor passes on, since the width is measured without an
    // instance.
    return SlideSwitch::widthFor(font, "ADV");
}

EngravedTextButton::EngravedTextButton(juce::String versionText)
    : text(std::move(versionText))
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

EngravedTextButton::~EngravedTextButton() = default;

// Adds 4 on each side of the centred text. The font has to stay the same as in paint.
float EngravedTextButton::preferredWidth() const
{
    return theme::textWidth(theme::font(10.0f, theme::Weight::Regular, 0.1f), text) + 8.0f;
}

// Leaves the bounds alone: a longer text needs a new layout from the owner, using preferredWidth.
void EngravedTextButton::setText(const juce::String& newText)
{
    if (newText == text)
        return;
    text = newText;
    repaint();
    // Comes after the text is stored, because the handler reads it from the button when asked.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
}

std::unique_ptr<juce::AccessibilityHandler> EngravedTextButton::createAccessibilityHandler()
{
    class Text : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit Text(const EngravedTextButton& owner)
            : button(owner)
        {
        }
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return button.text; }
        void setValueAsString(const juce::String&) override {}

    private:
        const EngravedTextButton& button;
    };
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions{}.addAction(juce::AccessibilityActionType::press,
                                               [this] { press(); }),
        juce::AccessibilityHandler::Interfaces{std::make_unique<Text>(*this)});
}

void EngravedTextButton::paint(juce::Graphics& g)
{
    theme::drawText(g, text, theme::font(10.0f, theme::Weight::Regular, 0.1f), theme::engraved,
                    getLocalBounds().toFloat(), juce::Justification::centred);
    paintFocusRing(g, getLocalBounds().toFloat(), 4.0f);
}

ValueTooltip::ValueTooltip()
{
    // Lets the pointer through to whatever lies beneath, so the bubble cannot interrupt a drag.
    setInterceptsMouseClicks(false, false);
    setVisible(false);
}

ValueTooltip::~ValueTooltip() = default;

// The anchor is in the parent's coordinates, as setBounds expects. For an anchor at x 100, y 50,
// width 60 and a text of 24, the bubble is 24 + 16 = 40 wide, starts at x 110 and spans y 27 to
// 44, 6 above the anchor. Each inactive call restarts the countdown, so a run of quick steps keeps
// the bubble up.
void ValueTooltip::show(const juce::String& newText, juce::Rectangle<float> anchor, bool active)
{
    text = newText;
    const float w =
        std::ceil(theme::textWidth(theme::font(10.0f, theme::Weight::Bold, 0.06f), text) + 16.0f);
    const float x = (anchor.getWidth() - w) * 0.5f + anchor.getX();
    // Rounds outwards to whole pixels, so the bubble never ends up narrower than its text needs.
    setBounds(
        juce::Rectangle<float>(x, anchor.getY() - 23.0f, w, 17.0f).getSmallestIntegerContainer());
    setVisible(true);
    repaint();

    // While a knob is held the bubble stays; after the last change it lingers briefly.
    if (active)
        stopTimer();
    else
        startTimer(kBubbleHideMs);
}

void ValueTooltip::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xFF141412).withAlpha(0.92f));
    g.fillRoundedRectangle(b, 4.0f);
    g.setColour(juce::Colours::white.withAlpha(0.1f));
    g.drawRoundedRectangle(b.getX() + 0.25f, b.getY() + 0.25f, std::max(0.0f, b.getWidth() - 0.5f),
                           std::max(0.0f, b.getHeight() - 0.5f), 4.0f, 0.5f);
    theme::drawText(g, text, theme::font(10.0f, theme::Weight::Bold, 0.06f),
                    juce::Colour(0xFFECECEA), b, juce::Justification::centred);
}

void ValueTooltip::timerCallback()
{
    // The timer repeats until stopped, and one run is enough to hide the bubble.
    stopTimer();
    setVisible(false);
}
} // namespace feedback::ui
