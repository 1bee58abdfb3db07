/*
 * Drives a MetalKnob by calling its mouse handlers directly and checks what comes out: the
 * parameter's value, begin and end messages to the host, the onGesture callback, the readout text
 * and the painted pixels. MetalKnobInput holds one parameter, its knob and two logs, and the drag
 * and wheel suites inherit it. Values travel both ways, since a test sets the parameter and reads
 * the knob, or moves the knob and reads the parameter. With no window to deliver events, each test
 * has to send press, drag and release in the order it wants. The painting tests render into an
 * image over white and compare brightness at computed points.
 */
#include "UiTestSupport.h"

#include "plugin/PluginProcessor.h"
#include "ui/MetalKnob.h"
#include "ui/UiTheme.h"

#include <gtest/gtest.h>

#include <vector>

namespace feedback::ui
{
namespace
{
using test::mouseEvent;

// Counts the host-facing gesture messages of one parameter.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override {}
    // Both branches are int members, so the conditional yields the counter itself and a single
    // increment serves either one.
    void parameterGestureChanged(int, bool starting) override { (starting ? begins : ends)++; }
    int begins = 0;
    int ends = 0;
};

struct ValueTextCase
{
    // Becomes the suffix of the test's name, so it must be unique in the list and hold letters,
    // digits or underscores.
    const char* name;
    juce::NormalisableRange<float> range;
    const char* label;
    float value;
    const char* expected;
};

class MetalKnobValueText : public ::testing::TestWithParam<ValueTextCase>
{
};

// The parameter starts at the bottom of its range and is then set through convertTo0to1, so a
// skewed range such as 0.05 to 8 s is also checked through its skew and back.
TEST_P(MetalKnobValueText, FollowsRangeIntervalAndUnit)
{
    const auto& c = GetParam();
    test::ParameterHost host;
    auto& parameter = host.addFloat("p", c.range, c.range.start, c.label);
    parameter.setValueNotifyingHost(c.range.convertTo0to1(c.value));
    MetalKnob knob(parameter, nullptr, "Knob", 56.0f, theme::tickIdleDim);
    EXPECT_EQ(knob.valueText(), juce::String(c.expected));
}

// An unlabelled 0..1 range reads as a percentage, so 0.237 gives 23.7 and shows 24%, while the
// same range labelled x shows 0.50 x. Otherwise the interval picks the decimals: 0.1 and 0.5 give
// one, 0.01 and a continuous range give two, and 1 gives none.
INSTANTIATE_TEST_SUITE_P(
    MetalKnob, MetalKnobValueText,
    ::testing::Values(
        ValueTextCase{"percentRoundsToNearest", {0.0f, 1.0f}, "", 0.237f, "24%"},
        ValueTextCase{"percentAtZero", {0.0f, 1.0f, 0.01f}, "", 0.0f, "0%"},
        ValueTextCase{"percentAtFull", {0.0f, 1.0f, 0.01f}, "", 1.0f, "100%"},
        ValueTextCase{"unitRangeWithLabelIsNotPercent", {0.0f, 1.0f, 0.01f}, "x", 0.5f, "0.50 x"},
        ValueTextCase{"tenthsWithUnit", {-18.0f, 6.0f, 0.1f}, "dB", -3.0f, "-3.0 dB"},
        ValueTextCase{"halvesShowOneDecimal", {-60.0f, -20.0f, 0.5f}, "dB", -40.0f, "-40.0 dB"},
        ValueTextCase{"exactTenthIsOneDecimal", {0.0f, 10.0f, 0.1f}, "", 2.5f, "2.5"},
        ValueTextCase{"hundredthsWithoutUnit", {0.0f, 4.0f, 0.01f}, "", 1.5f, "1.50"},
        ValueTextCase{"skewedSeconds", {0.05f, 8.0f, 0.01f, 0.4f}, "s", 1.5f, "1.50 s"},
        ValueTextCase{"continuousRangeShowsTwoDecimals", {0.0f, 2.0f}, "", 1.25f, "1.25"},
        ValueTextCase{"wholeStepsShowShortForm", {0.0f, 100.0f, 1.0f}, "Hz", 42.0f, "42 Hz"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Nothing is set before reading, so these texts also pin the processor's default values; changing
// a default there means changing it here.
TEST(MetalKnobValueText, RealParametersReadAsOnThePanel)
{
    plugin::PluginProcessor processor;
    const std::pair<const char*, const char*> cases[] = {{"mix", "50%"},
                                                         {"attack", "1.50 s"},
                                                         {"release", "1.20 s"},
                                                         {"output_gain", "0.0 dB"},
                                                         {"growl", "35%"}};
    for (auto [id, expected] : cases)
    {
        MetalKnob knob(*processor.apvts.getParameter(id), nullptr, id, 56.0f, theme::tickIdleDim);
        EXPECT_EQ(knob.valueText(), juce::String(expected)) << id;
    }
}

// A knob on a continuous 0..1 parameter, so normalised values are exact.
class MetalKnobInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        knob.setBounds(100, 50, 180, 77);
        // The callback gets the knob's address and a reference to the gestures vector, so it can
        // check who called and record each flag in order.
        knob.onGesture = [expected = &knob, &seen = gestures](MetalKnob& k, bool active)
        {
            EXPECT_EQ(&k, expected);
            seen.push_back(active);
        };
        parameter.addListener(&log);
    }
    // The log is declared last and so destroyed before the parameter's host; it has to be
    // unregistered before that happens.
    void TearDown() override { parameter.removeListener(&log); }

    void setNormalised(float v) { parameter.setValueNotifyingHost(v); }

    // Presses at the start point without shift, then sends one drag event for the whole distance.
    // Up is negative y, so 90 pixels up from y 30 ends at y -60. The button stays held, and a test
    // that wants the gesture closed must send mouseUp itself.
    void drag(float startValue, float pixelsUp, bool shift)
    {
        setNormalised(startValue);
        const juce::Point<float> start{90.0f, 30.0f};
        knob.mouseDown(mouseEvent(knob, start, {}, 1, start));
        const auto mods =
            shift ? juce::ModifierKeys(juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        knob.mouseDrag(mouseEvent(knob, start.translated(0.0f, -pixelsUp), mods, 1, start));
    }

    // Declaration order matters here: the parameter comes from the host and the knob is built on
    // the parameter, so they must be initialised in this order and destroyed in reverse.
    test::ParameterHost host;
    juce::AudioParameterFloat& parameter = host.addFloat("p", {0.0f, 1.0f}, 0.4f);
    MetalKnob knob{parameter, nullptr, "Mix", 56.0f, theme::tickIdleDim};
    std::vector<bool> gestures;
    GestureLog log;
};

TEST_F(MetalKnobInput, StartsAtTheParameterValueAndFollowsIt)
{
    EXPECT_FLOAT_EQ(knob.getNormalised(), 0.4f);
    setNormalised(0.8f);
    EXPECT_FLOAT_EQ(knob.getNormalised(), 0.8f);
    EXPECT_TRUE(gestures.empty()) << "changes from the host are no user gestures";
}

// EditorScaleTests.cpp has a different struct of this name; both sit in unnamed namespaces, which
// keeps them apart when the two files are compiled separately.
struct DragCase
{
    float start;
    float pixelsUp;
    bool shift;
    float expected;
};

class MetalKnobDrag : public MetalKnobInput, public ::testing::WithParamInterface<DragCase>
{
};

TEST_P(MetalKnobDrag, SweepsTheRangeOverOneHundredEightyPixels)
{
    const auto c = GetParam();
    drag(c.start, c.pixelsUp, c.shift);
    // Knob and parameter are compared while the button is still down, so the value must reach the
    // parameter during the drag and not on release.
    EXPECT_NEAR(knob.getNormalised(), c.expected, 1e-5f);
    EXPECT_NEAR(parameter.get(), c.expected, 1e-5f);
    EXPECT_TRUE(knob.isDragging());
    knob.mouseUp(mouseEvent(knob, {90.0f, 30.0f - c.pixelsUp}));
    EXPECT_FALSE(knob.isDragging());
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    ASSERT_FALSE(gestures.empty());
    EXPECT_TRUE(gestures.front());
    EXPECT_FALSE(gestures.back());
}

INSTANTIATE_TEST_SUITE_P(
    MetalKnob, MetalKnobDrag,
    ::testing::Values(DragCase{0.25f, 90.0f, false, 0.75f}, DragCase{0.25f, 400.0f, false, 1.0f},
                      DragCase{0.25f, 90.0f, true, 0.375f}, DragCase{0.5f, -45.0f, false, 0.25f},
                      DragCase{0.5f, -500.0f, false, 0.0f}, DragCase{0.5f, -72.0f, true, 0.4f}));

TEST_F(MetalKnobInput, ShiftMidDragChangesTheRateWithoutAJump)
{
    drag(0.25f, 90.0f, true);
    EXPECT_NEAR(knob.getNormalised(), 0.375f, 1e-5f);
    // The pointer is where the last event left it, but shift is now up. The value is worked out
    // from the press and the current modifiers: 0.25 + 90 / 180 = 0.75.
    knob.mouseDrag(mouseEvent(knob, {90.0f, 30.0f - 90.0f}, {}, 1, {90.0f, 30.0f}));
    EXPECT_NEAR(knob.getNormalised(), 0.75f, 1e-5f);
}

TEST_F(MetalKnobInput, DragWithoutPressAndReleaseWithoutPressDoNothing)
{
    knob.mouseDrag(mouseEvent(knob, {90.0f, 0.0f}));
    knob.mouseUp(mouseEvent(knob, {90.0f, 0.0f}));
    EXPECT_FLOAT_EQ(knob.getNormalised(), 0.4f);
    EXPECT_EQ(log.begins + log.ends, 0);
    EXPECT_TRUE(gestures.empty());
}

TEST_F(MetalKnobInput, ReadoutFollowsValueChangesDuringADrag)
{
    knob.mouseDown(mouseEvent(knob, {90.0f, 30.0f}));
    // The press reports a gesture of its own; clearing it leaves just what the outside change
    // causes. Without a held button the same change reports nothing, as
    // StartsAtTheParameterValueAndFollowsIt checks.
    gestures.clear();
    setNormalised(0.9f); // automation while the knob is held
    EXPECT_EQ(gestures, std::vector<bool>{true});
}

TEST_F(MetalKnobInput, DoubleClickResetsToTheDefault)
{
    setNormalised(0.9f);
    const juce::Point<float> at{90.0f, 30.0f};
    // The order follows JUCE's delivery of a double-click: press, release, press with a click
    // count of 2, release, then mouseDoubleClick.
    knob.mouseDown(mouseEvent(knob, at, {}, 1));
    knob.mouseUp(mouseEvent(knob, at, {}, 1));
    knob.mouseDown(mouseEvent(knob, at, {}, 2)); // second press of the double-click
    EXPECT_FALSE(knob.isDragging());
    knob.mouseUp(mouseEvent(knob, at, {}, 2));
    knob.mouseDoubleClick(mouseEvent(knob, at, {}, 2));
    EXPECT_FLOAT_EQ(knob.getNormalised(), 0.4f);
    EXPECT_FALSE(knob.isDragging());
    // One begin and end pair comes from the first click and one from the reset. The second press
    // starts no drag, so it must not add a third.
    EXPECT_EQ(log.begins, 2);
    EXPECT_EQ(log.ends, 2);
    EXPECT_FALSE(gestures.back());
}

TEST(MetalKnobReset, SkewedRealParameterReturnsToItsDefault)
{
    plugin::PluginProcessor processor;
    auto& attack = *processor.apvts.getParameter("attack");
    MetalKnob knob(attack, nullptr, "Attack", 56.0f, theme::tickIdleDim);
    // Moves the value off its default first, since otherwise the reset could do nothing and still
    // pass.
    attack.setValueNotifyingHost(0.9f);
    knob.mouseDoubleClick(mouseEvent(knob, {10.0f, 10.0f}, {}, 2));
    EXPECT_NEAR(attack.convertFrom0to1(attack.getValue()), 1.5f, 1e-4f);
    EXPECT_EQ(knob.valueText(), "1.50 s");
}

struct WheelCase
{
    float deltaX;
    float deltaY;
    bool reversed;
    bool shift;
    float start;
    float expected;
};

class MetalKnobWheel : public MetalKnobInput, public ::testing::WithParamInterface<WheelCase>
{
};

TEST_P(MetalKnobWheel, StepsByTheSignOfTheVerticalDelta)
{
    const auto c = GetParam();
    setNormalised(c.start);
    // The empty braces zero the fields the cases don't set, so no stray flag reaches the knob.
    juce::MouseWheelDetails wheel{};
    wheel.deltaX = c.deltaX;
    wheel.deltaY = c.deltaY;
    wheel.isReversed = c.reversed;
    const auto mods =
        c.shift ? juce::ModifierKeys(juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
    knob.mouseWheelMove(mouseEvent(knob, {90.0f, 30.0f}, mods), wheel);
    EXPECT_NEAR(knob.getNormalised(), c.expected, 1e-6f);
    // A purely horizontal wheel move must leave the value alone and open no gesture.
    const bool moved = !juce::approximatelyEqual(c.deltaY, 0.0f);
    // A wheel step reports a single false with no true before it, unlike a drag, which starts with
    // true.
    EXPECT_EQ(gestures, moved ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(log.begins, moved ? 1 : 0);
}

// A step is 0.02 whatever the size of the delta, so 0.3 and 9.0 both take 0.5 to 0.52. Shift cuts
// it to 0.005, isReversed flips the sign, and 0.99 + 0.02 stops at 1.
INSTANTIATE_TEST_SUITE_P(MetalKnob, MetalKnobWheel,
                         ::testing::Values(WheelCase{0.0f, 0.3f, false, false, 0.5f, 0.52f},
                                           WheelCase{0.0f, -0.7f, false, false, 0.5f, 0.48f},
                                           WheelCase{0.0f, 9.0f, false, false, 0.5f, 0.52f},
                                           WheelCase{0.0f, 0.3f, true, false, 0.5f, 0.48f},
                                           WheelCase{0.0f, -0.3f, true, false, 0.5f, 0.52f},
                                           WheelCase{0.0f, 0.3f, false, true, 0.5f, 0.505f},
                                           WheelCase{0.0f, 0.3f, false, false, 0.99f, 1.0f},
                                           WheelCase{0.0f, -0.3f, false, false, 0.01f, 0.0f},
                                           WheelCase{0.8f, 0.0f, false, false, 0.5f, 0.5f}));

TEST_F(MetalKnobInput, FiftyWheelStepsSweepTheRange)
{
    setNormalised(0.0f);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 1.0f;
    // 49 steps of 0.02 reach 0.98, still short of the end; the fiftieth arrives there, give or
    // take float rounding.
    for (int i = 0; i < 49; ++i)
        knob.mouseWheelMove(mouseEvent(knob, {90.0f, 30.0f}), wheel);
    EXPECT_LT(knob.getNormalised(), 1.0f);
    knob.mouseWheelMove(mouseEvent(knob, {90.0f, 30.0f}), wheel);
    EXPECT_NEAR(knob.getNormalised(), 1.0f, 1e-5f);
}

TEST_F(MetalKnobInput, NudgeAndGestureSettersClampToTheRange)
{
    // From the default 0.4 this gives 0.5; the next nudge would give 2.5 and is held at 1. Each
    // nudge is a complete gesture, hence two begins.
    knob.nudge(0.1f);
    EXPECT_NEAR(knob.getNormalised(), 0.5f, 1e-6f);
    EXPECT_EQ(gestures, std::vector<bool>{false});
    knob.nudge(2.0f);
    EXPECT_FLOAT_EQ(knob.getNormalised(), 1.0f);
    EXPECT_EQ(log.begins, 2);

    knob.setNormalisedFromGesture(-0.5f);
    EXPECT_FLOAT_EQ(knob.getNormalised(), 0.0f);
}

TEST(MetalKnobGeometry, DialSitsCentredAtTheTop)
{
    test::ParameterHost host;
    auto& parameter = host.addFloat("p", {0.0f, 1.0f}, 0.5f);
    MetalKnob knob(parameter, nullptr, "Feedback", 84.0f, theme::tickIdle);
    knob.setBounds(1, 175, 225, 105);
    // The dial is given in the knob's own coordinates, so the position 1, 175 plays no part: x is
    // (225 - 84) / 2 = 70.5.
    EXPECT_EQ(knob.dialBounds(), juce::Rectangle<float>(70.5f, 0.0f, 84.0f, 84.0f));
    EXPECT_EQ(knob.getMouseCursor(), juce::MouseCursor::UpDownResizeCursor);
}

// Renders a knob over white.
juce::Image renderKnob(MetalKnob& knob)
{
    // A software image keeps its pixels in ordinary memory, so getPixelAt reads what was drawn
    // without depending on a native image type.
    juce::Image image(juce::Image::ARGB, knob.getWidth(), knob.getHeight(), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    knob.paintEntireComponent(g, false);
    return image;
}

class MetalKnobPainting : public ::testing::Test
{
protected:
    void SetUp() override { knob.setBounds(0, 0, 120, 105); }

    // The pixel in the middle of tick i.
    juce::Colour tickPixel(const juce::Image& image, int i) const
    {
        // Ticks are 10 degrees apart starting at -225 degrees. With y pointing down, tick 0 lies
        // lower left, at pixel (31, 70), and tick 27 lies lower right at 45 degrees, a sweep of
        // 270 degrees.
        const float a = static_cast<float>(i) * 0.17453292f - 3.926991f;
        // The centre of an 84-pixel dial in the 120-pixel-wide knob set up above; changing those
        // bounds or the diameter means changing these numbers.
        const float cx = 60.0f, cy = 42.0f, r = 0.4725f * 84.0f;
        return image.getPixelAt(static_cast<int>(cx + r * std::cos(a)),
                                static_cast<int>(cy + r * std::sin(a)));
    }

    test::ParameterHost host;
    juce::AudioParameterFloat& parameter = host.addFloat("p", {0.0f, 1.0f}, 0.0f);
    MetalKnob knob{parameter, nullptr, "Feedback", 84.0f, theme::tickIdle};
};

TEST_F(MetalKnobPainting, TicksUpToTheValueAreDrawnActive)
{
    // 28 ticks make 27 gaps, so this value falls exactly on tick 1: ticks 0 and 1 must be active
    // and tick 2 idle.
    parameter.setValueNotifyingHost(1.0f / 27.0f);
    const auto image = renderKnob(knob);
    test::writeSnapshot(image, "knob-one-tick");
    const float first = tickPixel(image, 0).getBrightness();
    const float second = tickPixel(image, 1).getBrightness();
    const float third = tickPixel(image, 2).getBrightness();
    const float last = tickPixel(image, 27).getBrightness();
    EXPECT_LT(first, third - 0.1f);
    EXPECT_LT(second, third - 0.1f) << "a tick exactly at the value is active";
    EXPECT_NEAR(third, last, 0.05f);
    EXPECT_LT(third, 0.9f) << "idle ticks are drawn in the accent colour";
}

TEST_F(MetalKnobPainting, CapShadowDotAndCaptionAreDrawn)
{
    parameter.setValueNotifyingHost(0.5f);
    const auto image = renderKnob(knob);
    test::writeSnapshot(image, "knob-half");

    // The cap covers the dial's middle with metal, not the white behind it.
    for (auto [x, y] : {std::pair{60, 50}, {48, 42}, {72, 42}, {60, 62}})
    {
        // The upper bound rules out the white background and the lower one rules out anything as
        // dark as the pointer dot, which is tested against the same 0.25.
        const auto p = image.getPixelAt(x, y);
        EXPECT_LT(p.getBrightness(), 0.97f) << x << "," << y;
        EXPECT_GT(p.getBrightness(), 0.25f) << x << "," << y;
    }
    // At half travel the pointer dot points straight up.
    const float dotY = 42.0f - 0.2142f * 84.0f;
    // dotY is 42 - 17.99 = 24.01, so the pixel read is (61, 25).
    const auto dot = image.getPixelAt(61, static_cast<int>(dotY) + 1);
    EXPECT_LT(dot.getBrightness(), 0.25f);
    // The drop shadow darkens the white just outside the cap, lower right more than upper left.
    EXPECT_LT(image.getPixelAt(60 + 24, 42 + 24).getBrightness(),
              image.getPixelAt(60 - 24, 42 - 24).getBrightness());

    // Rows 94 to 104 lie below the 84-pixel dial. One pixel darker than 0.6 is enough, so the
    // check doesn't depend on the font's exact shapes.
    bool captionInk = false;
    for (int y = 94; y < 105; ++y)
        for (int x = 0; x < 120; ++x)
            captionInk = captionInk || image.getPixelAt(x, y).getBrightness() < 0.6f;
    EXPECT_TRUE(captionInk);
}

TEST(MetalKnobPaintingLabel, EmptyLabelDrawsNoCaption)
{
    test::ParameterHost host;
    auto& parameter = host.addFloat("p", {0.0f, 1.0f}, 0.5f);
    MetalKnob knob(parameter, nullptr, "", 56.0f, theme::tickIdleDim);
    knob.setBounds(0, 0, 100, 77);
    const auto image = renderKnob(knob);
    for (int y = 66; y < 77; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(image.getPixelAt(x, y), juce::Colours::white) << x << "," << y;
}

TEST(KnobArtwork, TexturesAndShadowsAreMadeOncePerSize)
{
    juce::SharedResourcePointer<KnobArtwork> artwork;
    // This reference is used again after a texture of another size is requested, so the store must
    // keep existing images in place when it adds one.
    const auto& texture = artwork->capTexture(83);
    EXPECT_EQ(texture.getWidth(), 83);
    EXPECT_EQ(texture.getHeight(), 83);
    // Comparing addresses shows that the second request returns the stored image and not an equal
    // copy.
    EXPECT_EQ(&artwork->capTexture(83), &texture);
    EXPECT_EQ(artwork->capTexture(125).getWidth(), 125);
    // The cap is round in a square image: opaque in the middle, transparent at the corner.
    EXPECT_EQ(texture.getPixelAt(41, 41).getAlpha(), 255);
    EXPECT_EQ(texture.getPixelAt(0, 0).getAlpha(), 0);

    // The shadow image is larger than the dial, 11 pixels on each side at 56 and 16 at 84.
    for (auto [size, side] : {std::pair{56, 78}, {84, 116}})
    {
        const auto& shadow = artwork->capShadow(size);
        EXPECT_EQ(shadow.getWidth(), side);
        EXPECT_EQ(shadow.getHeight(), side);
        EXPECT_EQ(&artwork->capShadow(size), &shadow);
        // Light from the upper left: the shadow sits lower right of the dial centre.
        const int c = side / 2;
        // For size 56 the centre is 39 and the offset 14, so pixel (53, 53) must be more opaque
        // than (25, 25).
        const int off = size / 4;
        EXPECT_GT(shadow.getPixelAt(c + off, c + off).getAlpha(),
                  shadow.getPixelAt(c - off, c - off).getAlpha());
        EXPECT_EQ(shadow.getPixelAt(0, 0).getAlpha(), 0);
        // 0.18 of 255 is 45.9, so 47 leaves about one level for rounding.
        EXPECT_LE(shadow.getPixelAt(c, c).getAlpha(), 47); // black at 0.18 at most
    }
}
} // namespace
} // namespace feedback::ui
