/*
 * Draws a rotary control for one parameter and turns drags, wheel, double-clicks, keys and screen
 * reader input into changes of it. Handlers do not store the new position themselves: they send a
 * value in the parameter's own units through the attachment, whose callback valueChanged() updates
 * `normalised` and repaints, so host automation and undo take the same path. A drag opens a
 * gesture in mouseDown and closes it in mouseUp, while the other inputs send complete gestures.
 * The cap and shadow images come from KnobArtwork, which builds them on first use and caches them
 * by pixel size.
 */
#include "ui/MetalKnob.h"

#include "ui/UiTheme.h"

#include <cmath>

namespace feedback::ui
{
namespace
{
// 28 ticks leave 27 gaps of 10 degrees, which make up the 270 degree sweep used in paint().
constexpr int kTickCount = 28;
// Dragging 90 pixels covers half the range; with Shift the same distance covers an eighth.
constexpr float kDragPixelsPerRange = 180.0f;
constexpr float kFineDragPixelsPerRange = 720.0f;
constexpr float kWheelStep = 0.02f;
constexpr float kFineWheelStep = 0.005f;
constexpr float kKeyStep = 0.01f;
constexpr float kCoarseKeyStep = 0.1f;
// Device pixels per panel pixel that cap textures are made for.
constexpr float kTextureResolutions[] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f};
} // namespace

// What a screen reader reads and sets: the parameter's own value, shown as the bubble shows it.
class MetalKnob::AccessibleValue : public juce::AccessibilityValueInterface
{
public:
    explicit AccessibleValue(MetalKnob& owner)
        : knob(owner)
    {
    }

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override
    {
        return knob.parameter.getNormalisableRange().convertFrom0to1(knob.normalised);
    }
    juce::String getCurrentValueAsString() const override { return knob.valueText(); }
    void setValue(double newValue) override
    {
        // The reader may send any number, so it is clamped to the range and rounded to the
        // parameter's interval before it is set.
        const auto& range = knob.parameter.getNormalisableRange();
        knob.attachment.setValueAsCompleteGesture(
            range.snapToLegalValue(static_cast<float>(newValue)));
    }
    void setValueAsString(const juce::String& newValue) override
    {
        setValue(newValue.getDoubleValue());
    }
    AccessibleValueRange getRange() const override
    {
        const auto& range = knob.parameter.getNormalisableRange();
        return {{range.start, range.end}, range.interval};
    }

private:
    MetalKnob& knob;
};

const juce::Image& KnobArtwork::capTexture(int size)
{
    // Held across lookup and creation, so two callers asking for the same size cannot both build
    // it.
    const juce::ScopedLock scope(lock);
    if (auto found = textures.find(size); found != textures.end())
        return found->second;

    // Halving first keeps the downscaled photograph sharp and free of aliasing.
    auto img = theme::knobImage();
    // For a 1000 wide photograph and size 200 this gives 500, then 250, and the final rescale does
    // the rest, so that last step shrinks by no more than half.
    while (img.isValid() && img.getWidth() > 2 * size)
        img = img.rescaled(img.getWidth() / 2, img.getHeight() / 2,
                           juce::Graphics::highResamplingQuality);
    if (img.isValid())
        img = img.rescaled(size, size, juce::Graphics::highResamplingQuality);
    // An invalid image is cached too, so a photograph that fails to load is not tried again at
    // each paint. Callers have to check isValid().
    return textures.emplace(size, img).first->second;
}

const juce::Image& KnobArtwork::capShadow(int size)
{
    const juce::ScopedLock scope(lock);
    if (auto found = shadows.find(size); found != shadows.end())
        return found->second;

    const auto s = static_cast<float>(size);
    // The margin is three blur radii (3 * 0.0612 = 0.1836), room for the blur to fade out. For
    // size 100, pad is 19, the image is 138 wide and the dial's centre lies at 69. paint() repeats
    // this formula to place the image, so change both together.
    const int pad = static_cast<int>(std::ceil(0.1836f * s));
    const int side = size + 2 * pad;
    const float c = 0.5f * s + static_cast<float>(pad);

    // Light from the upper left: the shadow is a little narrower than the dial
    // and falls down and to the right of it.
    juce::Image ellipse(juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    {
        // The inner scope destroys the Graphics before the kernel reads the ellipse's pixels.
        juce::Graphics g(ellipse);
        g.setColour(juce::Colours::black.withAlpha(0.18f));
        g.fillEllipse(c - 0.3196f * s, c - 0.27455f * s, 0.714f * s, 0.6783f * s);
    }

    juce::Image blurred(juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    juce::ImageConvolutionKernel kernel(2 * pad + 1);
    kernel.createGaussianBlur(0.0612f * s);
    kernel.applyToImage(blurred, ellipse, blurred.getBounds());
    return shadows.emplace(size, blurred).first->second;
}

MetalKnob::MetalKnob(juce::RangedAudioParameter& param, juce::UndoManager* undoManager,
                     juce::String labelText, float dialDiameter, juce::Colour accentColour)
    : parameter(param)
    , attachment(
          param, [this](float value) { valueChanged(value); }, undoManager)
    , label(std::move(labelText))
    , diameter(dialDiameter)
    , accent(accentColour)
{
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
    setTitle(param.getName(64));
    // Fetches the current value through valueChanged(), since the attachment otherwise calls back
    // only on a change; without it the knob would show a stale position until then.
    attachment.sendInitialUpdate();
}

MetalKnob::~MetalKnob() = default;

juce::Rectangle<float> MetalKnob::dialBounds() const
{
    return {(static_cast<float>(getWidth()) - diameter) * 0.5f, 0.0f, diameter, diameter};
}

juce::String MetalKnob::valueText() const
{
    const auto& range = parameter.getNormalisableRange();
    const auto unit = parameter.getLabel();
    const float value = range.convertFrom0to1(normalised);

    // A unitless 0 to 1 parameter reads as a percentage, so 0.256 becomes 26%.
    if (unit.isEmpty() && juce::approximatelyEqual(range.start, 0.0f) &&
        juce::approximatelyEqual(range.end, 1.0f))
        return juce::String(juce::roundToInt(value * 100.0f)) + "%";

    // The interval sets the precision: 1 or more gives no decimals, 0.5 gives one, and 0.01 gives
    // two, as does 0, which means a continuous range.
    const int decimals = range.interval >= 1.0f ? 0 : range.interval >= 0.1f ? 1 : 2;
    const juce::String number(value, decimals, false);
    return unit.isEmpty() ? number : number + " " + unit;
}

// Sets the value without opening or closing a gesture, so it belongs between beginGesture() and
// endGesture().
void MetalKnob::setNormalisedFromGesture(float v)
{
    attachment.setValueAsPartOfGesture(
        parameter.getNormalisableRange().convertFrom0to1(juce::jlimit(0.0f, 1.0f, v)));
}

void MetalKnob::nudge(float delta)
{
    // A step too small for the parameter's resolution (the low end of a skewed range) would
    // snap back to the same value: it moves one interval instead.
    const auto& range = parameter.getNormalisableRange();
    const float current = range.convertFrom0to1(normalised);
    float target =
        range.snapToLegalValue(range.convertFrom0to1(juce::jlimit(0.0f, 1.0f, normalised + delta)));
    // With an interval of 1, a step from 0 to 0.2 snaps back to 0 and is replaced by 0 + 1 = 1. A
    // downward step at the bottom of the range stays there, because snapping clamps it. A
    // continuous range has no interval to fall back on.
    if (juce::approximatelyEqual(target, current) && range.interval > 0.0f)
        target = range.snapToLegalValue(current + std::copysign(range.interval, delta));
    attachment.setValueAsCompleteGesture(target);
    notifyGesture(false);
}

bool MetalKnob::keyPressed(const juce::KeyPress& key)
{
    // Shortcuts with Ctrl, Alt or Cmd belong to the host.
    const auto mods = key.getModifiers();
    if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    // Compares bare key codes, because comparing the KeyPress itself would reject Shift, which the
    // check above lets through.
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        nudge(kKeyStep);
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        nudge(-kKeyStep);
    else if (code == juce::KeyPress::pageUpKey)
        nudge(kCoarseKeyStep);
    else if (code == juce::KeyPress::pageDownKey)
        nudge(-kCoarseKeyStep);
    else if (code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey)
    {
        setAsCompleteGesture(code == juce::KeyPress::homeKey ? 0.0f : 1.0f);
        notifyGesture(false);
    }
    else
        return false;
    // Reached only when a key was acted on; other keys have already returned false and stay
    // available to the parent components.
    keyboardUsed();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> MetalKnob::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::slider, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces{std::make_unique<AccessibleValue>(*this)});
}

void MetalKnob::mouseDown(const juce::MouseEvent& e)
{
    // The second press of a double-click must not start a drag.
    if (e.getNumberOfClicks() > 1)
        return;
    dragging = true;
    // Together with dragStartY this is the reference for the whole drag; mouseDrag() does not
    // update either.
    dragStartValue = normalised;
    // In the knob's own pixels, so a drag covers the same fraction of the range per panel
    // pixel at every panel size and display scale.
    dragStartY = e.position.y;
    attachment.beginGesture();
    notifyGesture(true);
}

void MetalKnob::mouseDrag(const juce::MouseEvent& e)
{
    // Also skips the drag events that follow the second press of a double-click, for which no
    // gesture is open.
    if (!dragging)
        return;
    // Always measured from the start point, so Shift can change the rate
    // mid-drag without a jump.
    const float perPixel =
        1.0f / (e.mods.isShiftDown() ? kFineDragPixelsPerRange : kDragPixelsPerRange);
    // y grows downwards, so moving up raises the value: 45 pixels up from 0.5 gives 0.5 + 45 / 180
    // = 0.75. Starting from the stored origin also means that small movements are not lost to
    // interval rounding. The unclamped result can pass the ends, and the pointer must then travel
    // back over the excess before the value moves again.
    const float v = dragStartValue + (dragStartY - e.position.y) * perPixel;
    attachment.setValueAsPartOfGesture(
        parameter.getNormalisableRange().convertFrom0to1(juce::jlimit(0.0f, 1.0f, v)));
    notifyGesture(true);
}

void MetalKnob::mouseUp(const juce::MouseEvent&)
{
    // Keeps endGesture() paired with the beginGesture() in mouseDown().
    if (!dragging)
        return;
    dragging = false;
    attachment.endGesture();
    notifyGesture(false);
}

void MetalKnob::mouseDoubleClick(const juce::MouseEvent&)
{
    // getDefaultValue() is normalised while the attachment expects the parameter's own units,
    // hence the conversion.
    attachment.setValueAsCompleteGesture(
        parameter.getNormalisableRange().convertFrom0to1(parameter.getDefaultValue()));
    notifyGesture(false);
}

void MetalKnob::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    float deltaY = wheel.deltaY;
    // A purely horizontal scroll has no vertical part and must not count as a step down.
    if (juce::approximatelyEqual(deltaY, 0.0f))
        return;
    // Undoes the system's reversed scrolling, so the same physical wheel direction raises the
    // value on every setup.
    if (wheel.isReversed)
        deltaY = -deltaY;
    const float step = e.mods.isShiftDown() ? kFineWheelStep : kWheelStep;
    // Only the sign of the movement counts: each event is one fixed step, however large its delta.
    setAsCompleteGesture(normalised + (deltaY > 0.0f ? step : -step));
    notifyGesture(false);
}

void MetalKnob::paint(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

    const float width = static_cast<float>(getWidth());
    const float d = diameter;
    const float cx = (width - d) * 0.5f + d * 0.5f;
    const float cy = d * 0.5f;

    const juce::PathStrokeType activeStroke(1.4f, juce::PathStrokeType::curved,
                                            juce::PathStrokeType::rounded);
    const juce::PathStrokeType idleStroke(0.9f, juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded);
    for (int i = 0; i < kTickCount; ++i)
    {
        const float t = static_cast<float>(i) * (1.0f / 27.0f);
        // In radians, from -225 degrees (lower left) clockwise to 45 degrees (lower right), as y
        // points down.
        const float a = static_cast<float>(i) * 0.17453292f - 3.926991f;
        juce::Path tick;
        tick.startNewSubPath(cx + 0.45f * d * std::cos(a), cy + 0.45f * d * std::sin(a));
        tick.lineTo(cx + 0.495f * d * std::cos(a), cy + 0.495f * d * std::sin(a));
        // At 0.5 ticks 0 to 13 are lit, since 13/27 is 0.481 and 14/27 is 0.519. Tick 0 stays lit
        // even at the minimum.
        if (t <= normalised)
        {
            g.setColour(juce::Colours::white.withAlpha(0.5f));
            g.strokePath(tick, activeStroke, juce::AffineTransform::translation(0.0f, 0.5f));
            g.setColour(theme::tickActive);
            g.strokePath(tick, activeStroke);
        }
        else
        {
            g.setColour(accent);
            g.strokePath(tick, idleStroke);
        }
    }

    const float x0 = (width - d) * 0.5f;
    const int shadowSize = static_cast<int>(d);
    const auto& shadow = artwork->capShadow(shadowSize);
    const int pad = static_cast<int>(std::ceil(static_cast<float>(shadowSize) * 0.1836f));
    // Moving back by pad lines up the dial's box inside the shadow image with the dial on the
    // panel.
    g.drawImageAt(shadow, juce::roundToInt(x0) - pad, -pad);

    // The texture is made at twice the drawn size in device pixels, so the cap stays sharp
    // on a scaled panel and a high-resolution screen; the resolution goes up in a few steps,
    // so a window dragged through every size makes no more than a few textures.
    const float devicePixels = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Climbs to the first step that covers the display scale: 1.25 gives 1.5, and 2 gives 2.
    // Scales above 4 stay at 4. The small tolerance keeps a scale of 2.0001 from jumping to 3.
    float resolution = 1.0f;
    for (const float step : kTextureResolutions)
        if (resolution < devicePixels - 1.0e-3f)
            resolution = step;
    // 1.4824 is twice the drawn width of 0.7412 d: a dial of 100 at resolution 1.5 needs 222
    // pixels.
    const int textureSize = std::max(8, juce::roundToInt(1.4824f * d * resolution));
    const auto& texture = artwork->capTexture(textureSize);
    if (texture.isValid())
    {
        // The order matters: the cap is scaled to its drawn width, moved so that its middle lies
        // on (cx, cy), since 0.1294 + 0.3706 = 0.5, and only then turned about that point. It
        // tilts just from -8 to +8 degrees over the range; the dot below shows the full sweep.
        const auto transform =
            juce::AffineTransform::scale(0.7412f * d / static_cast<float>(texture.getWidth()))
                .translated(cx - 0.3706f * d, 0.1294f * d)
                .rotated(normalised * 0.27925268f - 0.13962634f, cx, cy);
        g.drawImageTransformed(texture, transform, false);
    }

    // The same 270 degree arc as the ticks, so the dot points at the last lit one; 0.5 gives -90
    // degrees, straight up.
    const float p = normalised * 4.712389f - 3.926991f;
    const float dotX = cx + 0.2142f * d * std::cos(p);
    const float dotY = cy + 0.2142f * d * std::sin(p);
    g.setColour(theme::indicatorDot);
    g.fillEllipse(dotX - 0.0357f * d, dotY - 0.0357f * d, 0.0714f * d, 0.0714f * d);
    g.setColour(juce::Colours::white.withAlpha(0.42f));
    g.fillEllipse(dotX - 0.0204f * d, dotY - 0.0204f * d, 0.02448f * d, 0.02448f * d);

    const auto captionFont = theme::font(10.0f, theme::Weight::Regular, 0.18f);
    if (label.isNotEmpty())
        theme::drawText(g, label.toUpperCase(), captionFont, theme::engraved,
                        {0.0f, d + 10.0f, width, 11.0f}, juce::Justification::centred);

    // The ring frames the caption: the dial fills the component's top edge.
    const float ringWidth = std::min(
        width, std::max(d * 0.5f, theme::textWidth(captionFont, label.toUpperCase())) + 14.0f);
    // The corner radius is half the height, which rounds the ends fully. The width is that of the
    // caption or half the dial, whichever is larger, plus 14, capped at the component's width.
    paintFocusRing(g, {(width - ringWidth) * 0.5f, d + 8.0f, ringWidth, 13.0f}, 6.5f);
}

void MetalKnob::valueChanged(float newValue)
{
    normalised = parameter.convertTo0to1(newValue);
    repaint();
    // There may be no handler yet, in which case nothing needs telling.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
    // Reports the new value to the listener during a drag, after `normalised` has been updated.
    if (dragging)
        notifyGesture(true);
}

void MetalKnob::setAsCompleteGesture(float v)
{
    attachment.setValueAsCompleteGesture(
        parameter.getNormalisableRange().convertFrom0to1(juce::jlimit(0.0f, 1.0f, v)));
}

// `active` is true while a drag is in progress and false once a change is complete.
void MetalKnob::notifyGesture(bool active)
{
    if (onGesture)
        onGesture(*this, active);
}
} // namespace feedback::ui
