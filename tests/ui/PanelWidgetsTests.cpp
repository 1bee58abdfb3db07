/*
 * Checks the lamp, the animated switch, the text button and the value bubble on their own, with no
 * editor around them. Each test sets a widget's bounds or shows it, drives it through setters,
 * synthetic mouse releases or hand-made animation ticks, and then reads both its getters and its
 * painted pixels. Painted checks go through renderOver, whose image inkedColumns and
 * columnsInColour reduce to columns that can be measured. Bounds have to be set before rendering,
 * because the image takes its size from the widget. Where a widget's own timer is under test,
 * pumpUntil lets it run instead of the test ticking by hand.
 */
#include "UiTestSupport.h"

#include "settings/Identity.h"
#include "ui/PanelWidgets.h"
#include "ui/UiTheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace feedback::ui
{
namespace
{
using test::mouseEvent;

// Paints the component over a flat colour, so every pixel that differs from that colour was drawn
// by the component. The component needs a non-empty size but no window.
juce::Image renderOver(juce::Component& c, juce::Colour background)
{
    // A software image keeps its pixels in ordinary memory, so they can be read back without a
    // native graphics backend.
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(background);
    c.paintEntireComponent(g, false);
    return image;
}

// The runs of columns, left to right, in which some pixel differs from the background.
std::vector<juce::Range<int>> inkedColumns(const juce::Image& image, juce::Colour background)
{
    std::vector<juce::Range<int>> runs;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        bool inked = false;
        // The scan of a column ends at its first differing pixel; one is enough to count it as
        // inked.
        for (int y = 0; y < image.getHeight() && !inked; ++y)
            inked = image.getPixelAt(x, y) != background;
        if (!inked)
            continue;
        // Ranges are half-open, so a run ending at x is touched by column x and grows. Inked
        // columns 3, 4 and 7 give the runs [3, 5) and [7, 8).
        if (!runs.empty() && runs.back().getEnd() == x)
            runs.back().setEnd(x + 1);
        else
            runs.emplace_back(x, x + 1);
    }
    return runs;
}

// The columns of a row drawn in exactly that colour.
std::vector<int> columnsInColour(const juce::Image& image, int y, juce::Colour colour)
{
    // The match is exact, so antialiased edge pixels drop out. The result may have gaps; a caller
    // that needs one solid run has to compare the span with the count.
    std::vector<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt(x, y) == colour)
            columns.push_back(x);
    return columns;
}

// Opaque, so that an untouched pixel reads back as exactly this colour and the equality tests in
// the helpers hold.
const juce::Colour kPanel(0xFFC4C4C0);

using state::FeedbackState;

// One engine state and the look it must produce. Several states may share a look.
struct LampCase
{
    FeedbackState state;
    const char* caption;
    juce::uint32 colour;
    bool lit;
};

class StatusLampStates : public ::testing::TestWithParam<LampCase>
{
};

// Checks the getters first and then the same facts in the pixels, so a lamp that reports one
// colour but paints another fails.
TEST_P(StatusLampStates, MapEngineStatesToCaptionAndColour)
{
    const auto c = GetParam();
    StatusLamp lamp;
    lamp.setBounds(0, 0, 225, 11);
    lamp.setMachineState(c.state);
    EXPECT_EQ(lamp.getMachineState(), c.state);
    EXPECT_EQ(lamp.getCaption(), c.caption);
    EXPECT_EQ(lamp.getLampColour(), juce::Colour(c.colour));
    EXPECT_EQ(lamp.isLit(), c.lit);

    // The dot's body, below its glint, is a run of pixels in the lamp colour, about as wide
    // as the 8 px dot.
    const auto image = renderOver(lamp, kPanel);
    // Row 6 of the 11 rows crosses the dot below its glint. Its soft edges do not match exactly,
    // which is why between 4 and 8 columns are accepted for an 8 px dot.
    const auto dot = columnsInColour(image, 6, juce::Colour(c.colour));
    ASSERT_GE(dot.size(), 4u);
    ASSERT_LE(dot.size(), 8u);
    EXPECT_EQ(dot.back() - dot.front() + 1, static_cast<int>(dot.size())) << "one solid run";

    // Dot and caption form one group centred in the lamp: the dot's left edge and the
    // caption's last inked column lie the same distance from the middle (within 2 px).
    const auto ink = inkedColumns(image, kPanel);
    ASSERT_FALSE(ink.empty());
    // Only the right end comes from the ink. A lit lamp's glow also inks columns left of the dot,
    // so the first run would give the wrong left edge for the group.
    const int captionEnd = ink.back().getEnd();
    EXPECT_GT(captionEnd, dot.back() + 10) << "the caption is drawn right of the dot";
    // The 1 taken off adds the dot's soft edge column back. With the first solid column at 81 and
    // the caption ending at 145, the middle is (80 + 145) / 2 = 112.5, exactly half of 225.
    EXPECT_NEAR(0.5 * (dot.front() - 1 + captionEnd), 225.0 / 2.0, 2.0);

    // A lit lamp glows onto the panel left of the dot; an unlit one leaves the panel bare.
    const auto beside = image.getPixelAt(dot.front() - 4, 5);
    // Four columns left of the first solid one lies beyond the dot's own edge, so only a glow can
    // change this pixel.
    EXPECT_EQ(beside != kPanel, c.lit) << beside.toDisplayString(true);
}

// Listening and Armed share a look, as do Blooming and Sustaining, so for these pairs only the
// getMachineState check tells the states apart.
INSTANTIATE_TEST_SUITE_P(
    PanelWidgets, StatusLampStates,
    ::testing::Values(LampCase{FeedbackState::Idle, "IDLE", 0xFF888888, false},
                      LampCase{FeedbackState::Listening, "LISTEN", 0xFFD8A040, true},
                      LampCase{FeedbackState::Armed, "LISTEN", 0xFFD8A040, true},
                      LampCase{FeedbackState::Blooming, "SUSTAIN", 0xFF3AA860, true},
                      LampCase{FeedbackState::Sustaining, "SUSTAIN", 0xFF3AA860, true},
                      LampCase{FeedbackState::Decaying, "PEAK", 0xFFC84030, true},
                      // Values the engine never sends.
                      LampCase{static_cast<FeedbackState>(6), "IDLE", 0xFF888888, false},
                      LampCase{static_cast<FeedbackState>(7), "IDLE", 0xFF888888, false},
                      LampCase{static_cast<FeedbackState>(255), "IDLE", 0xFF888888, false}));

// Held by Hold, a blooming or sustaining note shows HOLD in a blue of its own, lit, with
// its dot drawn in that blue; the other states look as ever, and letting go gives the
// state's own look back.
TEST(StatusLamp, AHeldNoteShowsHoldInBlue)
{
    StatusLamp lamp;
    lamp.setBounds(0, 0, 225, 11);
    // Held is set once, before the states, so it has to survive each state change that follows.
    lamp.setHeld(true);
    const auto blue = juce::Colour(0xFF3A8CE0);
    for (const auto s : {FeedbackState::Blooming, FeedbackState::Sustaining})
    {
        lamp.setMachineState(s);
        EXPECT_EQ(lamp.getCaption(), "HOLD");
        EXPECT_EQ(lamp.getLampColour(), blue);
        EXPECT_TRUE(lamp.isLit());
        const auto dot = columnsInColour(renderOver(lamp, kPanel), 6, blue);
        EXPECT_GE(dot.size(), 4u);
    }
    const juce::uint32 others[] = {0xFF3AA860, 0xFFD8A040, 0xFF3AA860, 0xFFC84030, 0xFF888888};
    for (const auto c : others)
        EXPECT_NE(blue, juce::Colour(c)) << "the held blue must read apart from every state";
    // Still held here: a decaying note keeps its own caption, since Hold changes only the two
    // sustaining looks.
    lamp.setMachineState(FeedbackState::Decaying);
    EXPECT_EQ(lamp.getCaption(), "PEAK");
    lamp.setMachineState(FeedbackState::Sustaining);
    // No state is sent after letting go, so the return to SUSTAIN must come from setHeld itself.
    lamp.setHeld(false);
    EXPECT_EQ(lamp.getCaption(), "SUSTAIN");
    EXPECT_EQ(lamp.getLampColour(), juce::Colour(0xFF3AA860));
}

// Counts repaint requests through a cached image that stands in for the lamp's drawing. Each real
// change of state or of held must ask for one repaint, and a repeated value for none.
TEST(StatusLamp, RepaintsOnlyWhenTheStateChanges)
{
    StatusLamp lamp;
    lamp.setBounds(0, 0, 225, 11);
    int repaints = 0;
    // The lamp takes ownership of the counter, so the raw new is not leaked.
    lamp.setCachedComponentImage(new test::RepaintCounter(repaints));
    // JUCE drops repaint requests of an invisible component, so the lamp must be visible for
    // anything to be counted. Attaching the counter and showing the lamp ask for repaints
    // themselves, hence the reset to zero.
    lamp.setVisible(true);
    repaints = 0;

    // A new lamp is expected to be Idle already, so this is a repeat and not a change.
    lamp.setMachineState(FeedbackState::Idle);
    EXPECT_EQ(repaints, 0);
    lamp.setMachineState(FeedbackState::Sustaining);
    EXPECT_EQ(repaints, 1);
    lamp.setMachineState(FeedbackState::Sustaining);
    EXPECT_EQ(repaints, 1);
    lamp.setMachineState(FeedbackState::Blooming); // same look, but a different state
    EXPECT_EQ(repaints, 2);
    lamp.setHeld(true);
    EXPECT_EQ(repaints, 3);
    lamp.setHeld(true);
    EXPECT_EQ(repaints, 3);
}

// A 70 x 18 switch that starts off, with each onChange value recorded in order. Tests that do not
// run the message loop get no timer callbacks, so the ticks they make by hand are the only ones.
class AdvToggleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        toggle.setBounds(0, 0, 70, 18);
        toggle.onChange = [this](bool on) { changes.push_back(on); };
    }

    // Ticks the animation by hand and returns how many ticks it took. The cap of 100 turns an
    // animation that never settles into a failed count instead of a hang.
    int ticksUntilStill()
    {
        int ticks = 0;
        while (toggle.isAnimating() && ticks < 100)
        {
            toggle.advanceAnimation();
            ++ticks;
        }
        return ticks;
    }

    AdvToggle toggle;
    std::vector<bool> changes;
};

// At the width it asks for, the control shows its whole caption and its whole 28 px track
// side by side: the caption looks exactly as it does with room to spare, the track ends
// inside the control, and the two sit close together.
TEST_F(AdvToggleTest, ItsWidthFitsTheCaptionBesideTheSwitch)
{
    EXPECT_EQ(toggle.getMouseCursor(), juce::MouseCursor::PointingHandCursor);
    // The width is worked out for this font, so the fit below holds only while the control draws
    // its caption in the same one.
    const auto f = theme::font(10.0f, theme::Weight::Bold, 0.16f);
    const int width = static_cast<int>(std::ceil(AdvToggle::widthFor(f)));
    for (const bool on : {false, true})
    {
        SCOPED_TRACE(on ? "on" : "off");
        // A silent set puts the thumb in place at once, so both renders show a finished state and
        // not a moment of the animation.
        toggle.setToggleState(on, juce::dontSendNotification);
        toggle.setBounds(0, 0, width, 18);
        const auto fitted = renderOver(toggle, kPanel);
        toggle.setBounds(0, 0, width + 60, 18);
        const auto roomy = renderOver(toggle, kPanel);

        const auto ink = inkedColumns(fitted, kPanel);
        ASSERT_GE(ink.size(), 2u) << "a caption and a track";
        // Gaps between letters split the caption into several runs. The last run is the track, and
        // the one before it ends the caption.
        const auto track = ink.back();
        EXPECT_NEAR(track.getLength(), 28, 2);
        EXPECT_LT(track.getEnd(), width) << "the track ends inside the control";
        const int captionEnd = ink[ink.size() - 2].getEnd();
        EXPECT_GE(ink.front().getStart(), 1) << "the caption starts inside the control";
        EXPECT_GE(track.getStart() - captionEnd, 2) << "caption and track do not touch";
        EXPECT_LE(track.getStart() - captionEnd, 12) << "no wide gap between them";
        // Only the caption's columns are compared, because the track may lie elsewhere in the
        // wider control. A clipped or squeezed letter would differ from the roomy render.
        for (int x = 0; x < captionEnd; ++x)
            for (int y = 0; y < 18; ++y)
                ASSERT_EQ(fitted.getPixelAt(x, y), roomy.getPixelAt(x, y)) << x << ", " << y;
    }
}

TEST_F(AdvToggleTest, SilentSetJumpsIntoPlaceWithoutCallback)
{
    toggle.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(toggle.getToggleState());
    EXPECT_FLOAT_EQ(toggle.getKnobPosition(), 1.0f);
    EXPECT_FALSE(toggle.isAnimating());
    EXPECT_TRUE(changes.empty());

    // The thumb is drawn at the right end at once: brighter there than at the left.
    const auto image = renderOver(toggle, kPanel);
    // Columns 57 and 44 of the 70: the first lies under a thumb at the right end, the second on
    // the track it has left.
    EXPECT_GT(image.getPixelAt(70 - 13, 8).getBrightness(),
              image.getPixelAt(70 - 26, 8).getBrightness() + 0.1f);
}

TEST_F(AdvToggleTest, NotifyingSetAnimatesAndCalls)
{
    toggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(toggle.isAnimating());
    // The callback has already run, but the thumb has not moved: it leaves 0 with the first tick,
    // not with the set.
    EXPECT_FLOAT_EQ(toggle.getKnobPosition(), 0.0f);
    toggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(changes.size(), 1u) << "setting the same state again does nothing";
}

// The travel from 0 to 1 is nine equal steps of 1/9, each strictly forward, and must end on 1
// without a tenth tick for a rounding remainder.
TEST_F(AdvToggleTest, FullTravelTakesNineTicks)
{
    toggle.mouseUp(mouseEvent(toggle, {50.0f, 9.0f}));
    EXPECT_EQ(changes, std::vector<bool>{true});
    float previous = toggle.getKnobPosition();
    std::vector<float> positions;
    while (toggle.isAnimating() && positions.size() < 100)
    {
        toggle.advanceAnimation();
        positions.push_back(toggle.getKnobPosition());
        EXPECT_GT(positions.back(), previous);
        previous = positions.back();
    }
    EXPECT_EQ(positions.size(), 9u);
    EXPECT_FLOAT_EQ(toggle.getKnobPosition(), 1.0f);
}

TEST_F(AdvToggleTest, ClickWhileMovingReversesFromTheCurrentPosition)
{
    toggle.mouseUp(mouseEvent(toggle, {50.0f, 9.0f}));
    for (int i = 0; i < 4; ++i)
        toggle.advanceAnimation();
    const float midway = toggle.getKnobPosition();
    EXPECT_NEAR(midway, 4.0f / 9.0f, 1e-5f);

    // The second click turns the direction but keeps the position: from 4/9 the next tick gives
    // 3/9, and three more reach 0. A jump to either end would break the count.
    toggle.mouseUp(mouseEvent(toggle, {50.0f, 9.0f}));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    toggle.advanceAnimation();
    EXPECT_NEAR(toggle.getKnobPosition(), 3.0f / 9.0f, 1e-5f);
    EXPECT_EQ(ticksUntilStill(), 3);
    EXPECT_FLOAT_EQ(toggle.getKnobPosition(), 0.0f);
}

TEST_F(AdvToggleTest, AnimationRunsOnItsOwnTimer)
{
    toggle.mouseUp(mouseEvent(toggle, {50.0f, 9.0f}));
    EXPECT_TRUE(test::pumpUntil([this] { return !toggle.isAnimating(); }));
    EXPECT_FLOAT_EQ(toggle.getKnobPosition(), 1.0f);
}

// The bounds are half-open: x = 70 and y = 18 are already outside the 70 x 18 control, while (0,
// 0) is inside.
TEST_F(AdvToggleTest, ReleaseOutsideDoesNothing)
{
    for (auto p : {juce::Point<float>{70.0f, 9.0f},
                   {-0.5f, 9.0f},
                   {30.0f, 18.0f},
                   {30.0f, -1.0f},
                   {200.0f, 40.0f}})
        toggle.mouseUp(mouseEvent(toggle, p));
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(toggle.getToggleState());
    EXPECT_FALSE(toggle.isAnimating());

    toggle.mouseUp(mouseEvent(toggle, {0.0f, 0.0f}));
    EXPECT_EQ(changes, std::vector<bool>{true}) << "the top-left corner is inside";
}

TEST(EngravedTextButton, ClicksOnlyWhenReleasedInside)
{
    const juce::String text = juce::String("v") + identity::kVersion;
    EngravedTextButton button(text);
    button.setBounds(0, 0, 40, 16);
    EXPECT_EQ(button.getText(), text);
    EXPECT_EQ(button.getMouseCursor(), juce::MouseCursor::PointingHandCursor);
    button.mouseUp(mouseEvent(button, {10.0f, 8.0f})); // no callback set yet: nothing happens

    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };
    for (auto p : {juce::Point<float>{40.0f, 8.0f}, {10.0f, 16.0f}, {-1.0f, 2.0f}})
        button.mouseUp(mouseEvent(button, p));
    EXPECT_EQ(clicks, 0);
    // Half a pixel inside the far corner still counts, while 40 and 16 themselves do not.
    button.mouseUp(mouseEvent(button, {39.5f, 15.5f}));
    EXPECT_EQ(clicks, 1);
}

// At its preferred width the label shows the whole version text, centred, with a few
// pixels to spare on either side.
TEST(EngravedTextButton, PreferredWidthFitsTheTextWithAMargin)
{
    EngravedTextButton button(juce::String("v") + identity::kVersion);
    button.setBounds(0, 0, static_cast<int>(std::ceil(button.preferredWidth())), 16);
    const auto ink = inkedColumns(renderOver(button, kPanel), kPanel);
    ASSERT_FALSE(ink.empty());
    const int left = ink.front().getStart();
    // Run ends are exclusive, so this is the number of blank columns on the right, as left is on
    // the other side.
    const int right = button.getWidth() - ink.back().getEnd();
    EXPECT_GE(left, 1);
    EXPECT_GE(right, 1);
    EXPECT_LE(left + right, 12);
    EXPECT_LE(std::abs(left - right), 2) << "centred";
}

struct BubbleCase
{
    const char* text;
    juce::Rectangle<float> anchor;
};

class ValueTooltipGeometry : public ::testing::TestWithParam<BubbleCase>
{
};

// Works the bubble's place out afresh from the text width and the anchor. For an anchor at x 71.5,
// y 175 and 84 wide, a 40 px bubble would start at 71.5 + (84 - 40) / 2 = 93.5, with its top at
// 152 and its bottom at 169.
TEST_P(ValueTooltipGeometry, SitsCentredSixPixelsAboveTheAnchor)
{
    const auto c = GetParam();
    ValueTooltip bubble;
    EXPECT_FALSE(bubble.isVisible());
    bubble.show(c.text, c.anchor, true);

    const float w =
        std::ceil(theme::textWidth(theme::font(10.0f, theme::Weight::Bold, 0.06f), c.text) + 16.0f);
    const float x = (c.anchor.getWidth() - w) * 0.5f + c.anchor.getX();
    // A component has whole-pixel bounds, so the rectangle is grown outwards: 93.5 to 133.5
    // becomes 93 to 134.
    const auto expected =
        juce::Rectangle<float>(x, c.anchor.getY() - 23.0f, w, 17.0f).getSmallestIntegerContainer();
    EXPECT_EQ(bubble.getBounds(), expected);
    EXPECT_EQ(bubble.getText(), c.text);
    EXPECT_TRUE(bubble.isVisible());
    // The bubble's bottom lies 6 px above the anchor's top, rounded outwards.
    EXPECT_EQ(bubble.getBottom(), static_cast<int>(std::ceil(c.anchor.getY() - 6.0f)));
}

// The anchors include half-pixel positions, which exercise the rounding. The last one gives
// negative coordinates, and the bubble is expected to keep them.
INSTANTIATE_TEST_SUITE_P(PanelWidgets, ValueTooltipGeometry,
                         ::testing::Values(BubbleCase{"50%", {71.5f, 175.0f, 84.0f, 84.0f}},
                                           BubbleCase{"-18.0 dB", {62.0f, 226.0f, 56.0f, 56.0f}},
                                           BubbleCase{"8.00 s", {820.0f, 131.0f, 56.0f, 56.0f}},
                                           BubbleCase{"100%", {-30.0f, 10.5f, 56.0f, 56.0f}}));

TEST(ValueTooltip, InactiveBubbleHidesAfterItsDelayAndActiveOneStays)
{
    ValueTooltip bubble;
    // Both start true, so the checks pass only if the bubble really reports that clicks go through
    // it to what lies below.
    bool clicks = true, childClicks = true;
    bubble.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    EXPECT_FALSE(childClicks);
    bubble.show("50%", {0.0f, 50.0f, 56.0f, 56.0f}, false);
    EXPECT_TRUE(bubble.isHidePending());
    // A new active show cancels the pending hide.
    bubble.show("51%", {0.0f, 50.0f, 56.0f, 56.0f}, true);
    EXPECT_FALSE(bubble.isHidePending());
    EXPECT_TRUE(bubble.isVisible());

    // Nothing is active any more, so the hide is left pending and the message loop below has to
    // carry it out.
    bubble.show("52%", {0.0f, 50.0f, 56.0f, 56.0f}, false);
    EXPECT_TRUE(test::pumpUntil([&bubble] { return !bubble.isVisible(); }));
    EXPECT_FALSE(bubble.isHidePending());
}

TEST(ValueTooltip, DrawsADarkBubbleWithLightText)
{
    ValueTooltip bubble;
    bubble.show("-12.5 dB", {0.0f, 40.0f, 84.0f, 84.0f}, true);
    // White behind a dark bubble makes an unpainted body fail the darkness check.
    const auto image = renderOver(bubble, juce::Colours::white);
    test::writeSnapshot(image, "bubble");
    EXPECT_LT(image.getPixelAt(3, 8).getBrightness(), 0.2f);
    bool text = false;
    // The scan stays clear of the edges, where the white background could show through and pass
    // for light text.
    for (int x = 6; x < bubble.getWidth() - 6; ++x)
        for (int y = 3; y < 14; ++y)
            text = text || image.getPixelAt(x, y).getBrightness() > 0.8f;
    EXPECT_TRUE(text);
}
} // namespace
} // namespace feedback::ui
