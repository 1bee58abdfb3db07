/*
 * Drives the plugin editor through its public accessors and checks layout geometry, the remembered
 * layout, knobs, lamp, Hold switch, About card and rendered pictures. A test opens an editor with
 * the fixture's open(), acts on it with synthetic mouse and key events or by storing into the
 * processor's atomics, then reads bounds, text or pixels back. Reactions that arrive by timer or
 * queued message have to be waited for with pumpUntil or drainMessages before they are asserted.
 * Editor, processor and settings file are shared within a test, so resetting the editor and
 * opening another on the same file is how persistence is checked. The kBounds table serves both
 * the layout test and the picture test.
 */
#include "EditorFixture.h"
#include "UiTestSupport.h"

#include "plugin/PluginProcessor.h"
#include "settings/Identity.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace feedback::ui
{
namespace
{
using test::mouseEvent;

// Adds helpers that look at the settings file directly. They go round the editor, so a test can
// tell what reached the disk from what the editor merely holds in memory.
class EditorTest : public test::EditorFixture
{
protected:
    // Plants a value as raw text before an editor opens, so a test chooses the exact spelling the
    // editor has to parse.
    static void writeAdvancedSetting(const juce::String& value)
    {
        writeSetting("advancedMode", value);
    }

    // Has three outcomes: true, false, or nullopt when the file or the key is absent. Keeping "not
    // written" apart from "written as false" is what lets a test prove that a switch back to the
    // normal layout was stored.
    static std::optional<bool> storedAdvancedSetting()
    {
        // Checked before a PropertiesFile exists, so a missing file is reported as absent and not
        // as a set of settings that happens to be empty.
        if (!test::settingsFile().existsAsFile())
            return std::nullopt;
        // Built anew on each call with the editor's own options, so it looks in the same place and
        // format as the editor and reads the current file contents.
        juce::PropertiesFile settings(PluginEditor::settingsOptions());
        // getBoolValue falls back to false for a missing key, which would look like a stored false
        // without this check.
        if (!settings.containsKey("advancedMode"))
            return std::nullopt;
        return settings.getBoolValue("advancedMode");
    }

    // Renders at scale 1, so one image pixel is one editor pixel and the picture tests can use
    // panel coordinates as pixel positions while the editor is at 100%.
    juce::Image snapshot() const
    {
        return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    }
};

// True when nothing but the hover-tooltip window lies above the child on the panel.
bool onlyTooltipWindowsAbove(PluginEditor& e, const juce::Component& child)
{
    const auto& panel = e.getPanel();
    // Later children are drawn over earlier ones, so the search starts just after the child. If
    // the child is not on the panel its index is -1 and the loop runs over the whole list from 0.
    for (int i = panel.getIndexOfChildComponent(&child) + 1; i < panel.getNumChildComponents(); ++i)
        if (dynamic_cast<juce::TooltipWindow*>(panel.getChildComponent(i)) == nullptr)
            return false;
    // Rejects a component that is not a child of the panel, which the loop alone could let
    // through.
    return panel.getIndexOfChildComponent(&child) >= 0;
}

// Keeps the order of getSections(), so comparing the result checks the left-to-right sequence as
// well as the names.
juce::StringArray titles(const PluginEditor& e)
{
    juce::StringArray result;
    for (const auto& s : e.getSections())
        result.add(s.title);
    return result;
}

TEST_F(EditorTest, FreshMachineOpensTheNormalLayoutAtTheDefaultSize)
{
    auto& e = open();
    EXPECT_EQ(e.getWidth(), 900);
    EXPECT_EQ(e.getHeight(), 406);
    EXPECT_TRUE(e.isResizable());
    EXPECT_DOUBLE_EQ(e.getPanelScale(), 1.0);
    EXPECT_EQ(e.getSizeButton().getText(), "100%");
    EXPECT_TRUE(e.isOpaque());
    EXPECT_FALSE(e.isAdvanced());
    EXPECT_EQ(titles(e), (juce::StringArray{"Feedback", "Texture", "Envelope", "Output"}));
    // Four equal sections share the span from 1 to 899: 898 / 4 = 224.5, giving left edges at 1,
    // 225.5, 450 and 674.5.
    const float xs[] = {1.0f, 225.5f, 450.0f, 674.5f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(e.getSections()[i].area.getX(), xs[i]);
        EXPECT_FLOAT_EQ(e.getSections()[i].area.getWidth(), 224.5f);
        EXPECT_FLOAT_EQ(e.getSections()[i].area.getY(), 79.0f);
    }
    EXPECT_EQ(e.getHarmonicCaptionArea(), juce::Rectangle<float>(1.0f, 123.0f, 224.5f, 10.0f));
    EXPECT_FALSE(e.getAdvToggle().getToggleState());
    EXPECT_EQ(e.getAdvToggle().getTooltip(), "Show advanced controls");
    EXPECT_EQ(e.getVersionButton().getText(), juce::String("v") + identity::kVersion);
    EXPECT_EQ(e.getVersionButton().getTooltip(), "About");
    EXPECT_FALSE(e.getValueTooltip().isVisible());
    EXPECT_EQ(e.getAboutPanel(), nullptr);
    EXPECT_NE(dynamic_cast<theme::PanelLookAndFeel*>(&e.getLookAndFeel()), nullptr);
    EXPECT_FALSE(test::settingsFile().exists()) << "reading the settings must not create them";
}

// Runs in the normal layout, where sensitivity, stability and output_gain are hidden. findKnob
// still returns them, so captions and sizes can be checked without switching.
TEST_F(EditorTest, KnobsCarryTheirCaptionsSizesAndAccents)
{
    auto& e = open();
    struct Row
    {
        const char* id;
        const char* label;
        float diameter;
        juce::Colour accent;
    };
    // feedback_amount is the odd one out, with an 84 px dial and its own accent; the other eight
    // share 56 px and the dimmer tick colour constant.
    const Row rows[] = {
        {"sensitivity", "Sens", 56.0f, theme::tickIdleDim},
        {"stability", "Stability", 56.0f, theme::tickIdleDim},
        {"feedback_amount", "Feedback", 84.0f, theme::tickIdle},
        {"growl", "Growl", 56.0f, theme::tickIdleDim},
        {"wander", "Wander", 56.0f, theme::tickIdleDim},
        {"attack", "Attack", 56.0f, theme::tickIdleDim},
        {"release", "Release", 56.0f, theme::tickIdleDim},
        {"mix", "Mix", 56.0f, theme::tickIdleDim},
        {"output_gain", "Out Gain", 56.0f, theme::tickIdleDim},
    };
    for (const auto& row : rows)
    {
        auto* knob = e.findKnob(row.id);
        // Has to be an ASSERT, since the next lines dereference the knob. A missing id ends the
        // test here with its name in the output.
        ASSERT_NE(knob, nullptr) << row.id;
        EXPECT_EQ(knob->getLabel(), row.label);
        EXPECT_FLOAT_EQ(knob->getDiameter(), row.diameter);
        EXPECT_EQ(knob->getAccent(), row.accent);
    }
    EXPECT_EQ(e.findKnob("gate_threshold"), nullptr) << "the gate has no control on the panel";
}

// Expected place of one knob in each layout. An empty optional means the knob must be hidden
// there, so one table states both visibility and bounds.
struct BoundsRow
{
    const char* id = nullptr;
    std::optional<juce::Rectangle<int>> normal;
    std::optional<juce::Rectangle<int>> advanced;
};

// Widths differ by a pixel because fractional section edges round outwards. In the normal layout,
// 225.5 to 450 becomes 225 to 450, 225 wide. In the advanced one, 180.6 to 360.2 becomes 180 to
// 361, 181 wide, while 360.2 to 539.8 becomes 360 to 540, 180 wide. Changing a section width means
// working these rows out again.
const BoundsRow kBounds[] = {
    {"sensitivity", std::nullopt, juce::Rectangle<int>(1, 131, 180, 77)},
    {"stability", std::nullopt, juce::Rectangle<int>(1, 226, 180, 77)},
    {"feedback_amount", juce::Rectangle<int>(1, 175, 225, 105),
     juce::Rectangle<int>(180, 175, 181, 105)},
    {"growl", juce::Rectangle<int>(225, 131, 225, 77), juce::Rectangle<int>(360, 131, 180, 77)},
    {"wander", juce::Rectangle<int>(225, 226, 225, 77), juce::Rectangle<int>(360, 226, 180, 77)},
    {"attack", juce::Rectangle<int>(450, 131, 225, 77), juce::Rectangle<int>(539, 131, 181, 77)},
    {"release", juce::Rectangle<int>(450, 226, 225, 77), juce::Rectangle<int>(539, 226, 181, 77)},
    {"mix", juce::Rectangle<int>(674, 131, 225, 77), juce::Rectangle<int>(719, 131, 180, 77)},
    {"output_gain", std::nullopt, juce::Rectangle<int>(719, 226, 180, 77)},
};

// The parameter is the layout: true for advanced, false for normal.
class EditorLayout : public EditorTest, public ::testing::WithParamInterface<bool>
{
};

// Runs once per layout and checks the same controls against that layout's numbers. Switching must
// leave the editor at 900 by 406, since the sections are redistributed inside a fixed panel.
TEST_P(EditorLayout, PlacesEveryControlAtItsBounds)
{
    const bool advanced = GetParam();
    auto& e = open();
    e.setAdvanced(advanced);
    ASSERT_EQ(e.isAdvanced(), advanced);
    EXPECT_EQ(e.getWidth(), 900);
    EXPECT_EQ(e.getHeight(), 406);

    for (const auto& row : kBounds)
    {
        const auto& expected = advanced ? row.advanced : row.normal;
        auto* knob = e.findKnob(row.id);
        ASSERT_NE(knob, nullptr);
        // Visibility is compared for each row, but bounds only where the table has some; where a
        // hidden knob lies is left open.
        EXPECT_EQ(knob->isVisible(), expected.has_value()) << row.id;
        if (expected)
        {
            EXPECT_EQ(knob->getBounds(), *expected) << row.id;
        }
    }
    // The lamp spans the Feedback section with the same outward rounding as the knobs: 1 to 225.5
    // gives 225 px, 180.6 to 360.2 gives 181 px.
    EXPECT_EQ(e.getStatusLamp().getBounds(), advanced ? juce::Rectangle<int>(180, 294, 181, 11)
                                                      : juce::Rectangle<int>(1, 294, 225, 11));

    // The selector is centred in the Feedback section, 22 px tall at y 139, at the width it
    // asks for (at least 150 px, so the longest mode name fits).
    const auto& select = e.getHarmonicModeSelect();
    // Five sections share the same 898 px: 898 / 5 = 179.6, and Feedback, being second, starts at
    // 1 + 179.6 = 180.6. The checks below use only its left edge, width and horizontal centre.
    const juce::Rectangle<float> feedbackSection =
        advanced ? juce::Rectangle<float>(180.6f, 79.0f, 179.6f, 350.0f)
                 : juce::Rectangle<float>(1.0f, 79.0f, 224.5f, 350.0f);
    EXPECT_EQ(select.getY(), 139);
    EXPECT_EQ(select.getHeight(), 22);
    EXPECT_GE(select.getWidth(), 150);
    EXPECT_NEAR(select.getWidth(), select.preferredWidth(), 2.0f);
    EXPECT_NEAR(select.getBounds().toFloat().getCentreX(), feedbackSection.getCentreX(), 1.0f);
    // The exact box is known only when the selector asks for exactly 150 px. Normal layout: the
    // section's centre is 113.25, so the box runs from 38.25 to 188.25 and rounds outwards to 38
    // to 189, 151 wide. Advanced: the centre is 270.4, so 195.4 to 345.4 becomes 195 to 346.
    if (juce::approximatelyEqual(select.preferredWidth(), 150.0f))
    {
        EXPECT_EQ(select.getBounds(), advanced ? juce::Rectangle<int>(195, 139, 151, 22)
                                               : juce::Rectangle<int>(38, 139, 151, 22));
    }

    // Header: the version label ends at x 885 and the ADV switch ends 14 px left of it (13
    // when the label's fractional left edge rounds down); each is as wide as it asks to be.
    const auto& version = e.getVersionButton();
    const auto& toggle = e.getAdvToggle();
    EXPECT_EQ(version.getRight(), 885);
    EXPECT_EQ(version.getY(), 28);
    EXPECT_EQ(version.getHeight(), 16);
    // A fractional width at a fractional position rounds outwards at both ends.
    EXPECT_NEAR(version.getWidth(), version.preferredWidth(), 2.0f);
    EXPECT_EQ(toggle.getY(), 27);
    EXPECT_EQ(toggle.getHeight(), 18);
    EXPECT_NEAR(toggle.getWidth(),
                AdvToggle::widthFor(theme::font(10.0f, theme::Weight::Bold, 0.16f)), 2.0f);
    // Pins the gap from both sides, because the rounded edges of two independently measured labels
    // may cost one pixel.
    EXPECT_GE(version.getX() - toggle.getRight(), 13);
    EXPECT_LE(version.getX() - toggle.getRight(), 14);

    // The Hold switch sits under the lamp, centred in the Feedback section, as tall as ADV
    // and as wide as its caption asks.
    const auto& hold = e.getHoldSwitch();
    EXPECT_TRUE(hold.isVisible());
    EXPECT_EQ(hold.getY(), 318);
    EXPECT_EQ(hold.getHeight(), 18);
    EXPECT_NEAR(hold.getWidth(),
                SlideSwitch::widthFor(theme::font(10.0f, theme::Weight::Bold, 0.16f), "HOLD"),
                2.0f);
    EXPECT_NEAR(hold.getBounds().toFloat().getCentreX(), feedbackSection.getCentreX(), 1.0f);
    EXPECT_GT(hold.getY(), e.getStatusLamp().getBottom());

    // The sections tile the panel from x 1 to x 899.
    const auto expectedTitles =
        advanced ? juce::StringArray{"Trigger", "Feedback", "Texture", "Envelope", "Output"}
                 : juce::StringArray{"Feedback", "Texture", "Envelope", "Output"};
    // Stops the test on a mismatch, because the loop below indexes xs by the number of sections.
    // With the titles equal there are as many sections as entries: five advanced, four normal.
    ASSERT_EQ(titles(e), expectedTitles);
    const std::vector<float> xs = advanced
                                      ? std::vector<float>{1.0f, 180.6f, 360.2f, 539.8f, 719.4f}
                                      : std::vector<float>{1.0f, 225.5f, 450.0f, 674.5f};
    for (int i = 0; i < e.getSections().size(); ++i)
    {
        const auto& area = e.getSections()[i].area;
        // Compared with a tolerance because sums of 179.6 are not exact in float; an exact
        // comparison could fail on the last bits.
        EXPECT_NEAR(area.getX(), xs[static_cast<size_t>(i)], 1e-3f) << i;
        EXPECT_NEAR(area.getWidth(), feedbackSection.getWidth(), 1e-3f) << i;
        EXPECT_FLOAT_EQ(area.getY(), 79.0f) << i;
    }
    // Closes the tiling: the last section must end where the panel's span does, for example 719.4
    // + 179.6 = 899.
    EXPECT_NEAR(e.getSections().getLast().area.getRight(), 899.0f, 1e-3f);
    const auto caption = e.getHarmonicCaptionArea();
    EXPECT_NEAR(caption.getX(), feedbackSection.getX(), 1e-3f);
    EXPECT_NEAR(caption.getWidth(), feedbackSection.getWidth(), 1e-3f);
    EXPECT_FLOAT_EQ(caption.getY(), 123.0f);
    EXPECT_FLOAT_EQ(caption.getHeight(), 10.0f);
}

// Names the two instances after the layout, so a failure reads Advanced or Normal where gtest
// would otherwise print an index.
INSTANTIATE_TEST_SUITE_P(Editor, EditorLayout, ::testing::Bool(),
                         [](const auto& tp) { return tp.param ? "Advanced" : "Normal"; });

// Follows the flag through three editors on one settings file: the first turns advanced on, the
// second must open with it and turns it off, the third must open normal.
TEST_F(EditorTest, SwitchingLayoutsIsRememberedForTheNextEditor)
{
    {
        // Scoped to this block because the editor it refers to is destroyed further down.
        auto& e = open();
        e.setAdvanced(true);
        EXPECT_EQ(e.getAdvToggle().getTooltip(), "Hide advanced controls");
    }
    // Read while the first editor is still open, which shows the write happens on the switch and
    // does not wait for the editor to close.
    EXPECT_EQ(storedAdvancedSetting(), std::optional<bool>(true));
    EXPECT_TRUE(test::settingsFile().getFullPathName().endsWith("OSMARA/Ondrel.settings"));

    // The old editor goes before the next one is built, so the second can learn the layout only
    // from what was stored.
    editor.reset();
    auto& second = open();
    EXPECT_TRUE(second.isAdvanced());
    EXPECT_TRUE(second.getAdvToggle().getToggleState());
    EXPECT_FLOAT_EQ(second.getAdvToggle().getKnobPosition(), 1.0f)
        << "restored in place, without animation";
    EXPECT_FALSE(second.getAdvToggle().isAnimating());
    EXPECT_EQ(second.getSections().size(), 5);

    second.setAdvanced(false);
    EXPECT_EQ(storedAdvancedSetting(), std::optional<bool>(false));
    // Leaves the reference named second dangling; nothing may use it from here on.
    editor.reset();
    EXPECT_FALSE(open().isAdvanced());
}

// On a fresh machine the normal layout is already current, so asking for it again must not even
// create the file. Otherwise opening and poking an editor would leave settings the user never
// chose.
TEST_F(EditorTest, SettingTheCurrentLayoutAgainWritesNothing)
{
    auto& e = open();
    e.setAdvanced(false);
    EXPECT_FALSE(test::settingsFile().exists());
}

TEST_F(EditorTest, UnreadableOrForeignSettingsGiveTheNormalLayout)
{
    // Covers text that is no settings file and well-formed XML that lacks the key. Each must lead
    // to the normal layout without an error.
    for (const juce::String content :
         {"", "not a settings file", "<?xml version=\"1.0\"?><PROPERTIES/>"})
    {
        auto file = test::settingsFile();
        // The settings directory may not exist yet on a fresh machine, and writing the file would
        // then fail.
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithText(content));
        // The layout is read when an editor is built, so an editor left from the previous round
        // would not notice the new contents.
        editor.reset();
        EXPECT_FALSE(open().isAdvanced()) << content;
    }
    // The counter-check: with a readable value the same steps give the advanced layout, so the
    // results above come from the contents and not from a file that is never read.
    writeAdvancedSetting("1");
    editor.reset();
    EXPECT_TRUE(open().isAdvanced());
}

// The layout and the stored setting change inside the click itself, while the switch's knob
// travels afterwards. Nothing here waits for the animation.
TEST_F(EditorTest, ClickingAdvSwitchesAtOnceAndAnimatesTheSwitch)
{
    auto& e = open();
    auto& toggle = e.getAdvToggle();
    // Hits the switch 10 px from its right edge, at half of its 18 px height. The release alone
    // triggers it; no press is sent first.
    toggle.mouseUp(mouseEvent(toggle, {static_cast<float>(toggle.getWidth()) - 10.0f, 9.0f}));
    EXPECT_TRUE(e.isAdvanced());
    EXPECT_TRUE(toggle.isAnimating());
    // No messages have been processed since the click, so the knob cannot have reached its end
    // yet.
    EXPECT_LT(toggle.getKnobPosition(), 1.0f);
    EXPECT_TRUE(e.findKnob("sensitivity")->isVisible());
    EXPECT_EQ(storedAdvancedSetting(), std::optional<bool>(true));
    EXPECT_EQ(e.getWidth(), 900);

    // A release dragged outside the switch changes nothing.
    toggle.mouseUp(mouseEvent(toggle, {-5.0f, 9.0f}));
    EXPECT_TRUE(e.isAdvanced());
}

// A click on the Hold switch switches the parameter, as a host sees it, and back; the host
// switching it moves the switch.
TEST_F(EditorTest, TheHoldSwitchWorksTheHoldParameter)
{
    auto& e = open();
    auto& hold = e.getHoldSwitch();
    // The parameter belongs to the processor, so the pointer stays good when the editor is reset
    // further down.
    auto* parameter = processor->apvts.getParameter("hold");
    EXPECT_FALSE(hold.getToggleState());
    const auto click = mouseEvent(hold, {static_cast<float>(hold.getWidth()) - 10.0f, 9.0f});
    hold.mouseUp(click);
    // getValue() is normalised, so 1 is the top of the range, which this parameter words as "On".
    EXPECT_EQ(parameter->getValue(), 1.0f);
    EXPECT_EQ(parameter->getCurrentValueAsText(), "On");
    EXPECT_TRUE(hold.isAnimating());
    hold.mouseUp(click);
    EXPECT_EQ(parameter->getValue(), 0.0f);

    // Changes the parameter from the host's side. The switch hears of it by way of the message
    // loop, so the next line pumps until it has followed.
    parameter->setValueNotifyingHost(1.0f);
    EXPECT_TRUE(test::pumpUntil([&hold] { return hold.getToggleState(); }));
    // Following the host puts the knob straight at its end, where a click would have animated it.
    EXPECT_EQ(hold.getKnobPosition(), 1.0f);

    // An editor opened with Hold on shows it on.
    editor.reset();
    EXPECT_TRUE(open().getHoldSwitch().getToggleState());
}

// The lamp reads HOLD while the engine reports the note held, and the state's own caption
// once it is not.
TEST_F(EditorTest, LampShowsAHeldNote)
{
    auto& e = open();
    // 4 is the value of the Sustaining state, whose own caption is SUSTAIN. The held flag must
    // take precedence over that caption, and clearing it must bring the caption back with the
    // state untouched.
    processor->currentState.store(4, std::memory_order_relaxed);
    processor->currentHeld.store(true, std::memory_order_relaxed);
    EXPECT_TRUE(test::pumpUntil([&e] { return e.getStatusLamp().getCaption() == "HOLD"; }));
    processor->currentHeld.store(false, std::memory_order_relaxed);
    EXPECT_TRUE(test::pumpUntil([&e] { return e.getStatusLamp().getCaption() == "SUSTAIN"; }));
}

// The editor polls the processor's atomic about every 50 ms, so each store has to be waited for.
// The integer is converted to a state on the editor's side, which must therefore cope with values
// outside the enum.
TEST_F(EditorTest, LampFollowsTheEngineStateAtTwentyHertz)
{
    auto& e = open();
    // The published word holds the state's value; a value the engine never sends (a torn or
    // foreign word) shows IDLE.
    processor->currentState.store(4, std::memory_order_relaxed);
    EXPECT_TRUE(test::pumpUntil(
        [&e] { return e.getStatusLamp().getMachineState() == state::FeedbackState::Sustaining; }));
    EXPECT_EQ(e.getStatusLamp().getCaption(), "SUSTAIN");
    // Takes one value a little above the range, one below zero and one far outside it.
    for (const int foreign : {9, -1, 1 << 20})
    {
        // Each round first goes to PEAK. Without that, the IDLE left by the previous foreign value
        // would satisfy the wait at once and the round would prove nothing.
        processor->currentState.store(5, std::memory_order_relaxed);
        EXPECT_TRUE(test::pumpUntil([&e] { return e.getStatusLamp().getCaption() == "PEAK"; }));
        processor->currentState.store(foreign, std::memory_order_relaxed);
        EXPECT_TRUE(test::pumpUntil([&e] { return e.getStatusLamp().getCaption() == "IDLE"; }))
            << foreign;
    }
}

// Follows the bubble through press, drag, release and a wheel step on another knob. There is one
// bubble for the whole editor, so its text and place must be those of the knob used last.
TEST_F(EditorTest, DraggingAKnobShowsItsValueAboveTheDial)
{
    auto& e = open();
    auto& knob = *e.findKnob("feedback_amount");
    const juce::Point<float> at{112.0f, 40.0f};
    knob.mouseDown(mouseEvent(knob, at, {}, 1, at));
    auto& bubble = e.getValueTooltip();
    ASSERT_TRUE(bubble.isVisible());
    EXPECT_EQ(bubble.getText(), "50%");
    EXPECT_FALSE(bubble.isHidePending());
    // Centred over the dial (71.5, 175, 84, 84), ending 6 px above it.
    EXPECT_EQ(bubble.getBottom(), 169);
    // The dial is 84 px wide from x 71.5, so its centre is 71.5 + 42 = 113.5. Half a pixel is
    // allowed because the bubble has whole-number bounds.
    EXPECT_NEAR(bubble.getBounds().toFloat().getCentreX(), 113.5f, 0.5f);
    EXPECT_TRUE(onlyTooltipWindowsAbove(e, bubble));

    // Moves up by 18 px, since y grows downwards, and that adds ten points: 50% becomes 60%. The
    // press position is passed along with the drag.
    knob.mouseDrag(mouseEvent(knob, at.translated(0.0f, -18.0f), {}, 1, at));
    EXPECT_EQ(bubble.getText(), "60%");
    knob.mouseUp(mouseEvent(knob, at.translated(0.0f, -18.0f)));
    // The release only schedules the hiding, so the final value stays readable for a moment.
    EXPECT_TRUE(bubble.isHidePending());
    // The parameter itself has to hold the value the bubble showed; a bubble that moved alone
    // would pass the text checks.
    EXPECT_NEAR(processor->apvts.getRawParameterValue("feedback_amount")->load(), 0.6f, 1e-6f);

    // A wheel step on another knob moves the bubble there.
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 1.0f;
    auto& mix = *e.findKnob("mix");
    mix.mouseWheelMove(mouseEvent(mix, {112.0f, 28.0f}), wheel);
    // A wheel delta of 1 adds two points to the 50% the knob starts from.
    EXPECT_EQ(bubble.getText(), "52%");
    // mix has its top at y 131 in the normal layout, as kBounds says, and the bubble keeps the
    // same 6 px gap there.
    EXPECT_EQ(bubble.getBottom(), 131 - 6);
}

// A second request while the card is open must neither replace it nor stack another one on top.
TEST_F(EditorTest, VersionLabelOpensOneAboutCardOverTheWholeEditor)
{
    auto& e = open();
    auto& version = e.getVersionButton();
    version.mouseUp(mouseEvent(version, {2.0f, 2.0f}));
    auto* panel = e.getAboutPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getBounds(), e.getLocalBounds());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(onlyTooltipWindowsAbove(e, *panel));
    // The card carries a picture of the panel as its backdrop. At 100% it has the panel's own
    // size, 900 by 406.
    ASSERT_TRUE(panel->getBackdrop().isValid());
    EXPECT_EQ(panel->getBackdrop().getWidth(), 900);
    EXPECT_EQ(panel->getBackdrop().getHeight(), 406);

    // Counted with the card already open. An unchanged count afterwards rules out a second card
    // hidden behind the first, which the pointer comparison would miss.
    const int children = e.getPanel().getNumChildComponents();
    e.openAbout();
    version.mouseUp(mouseEvent(version, {2.0f, 2.0f}));
    EXPECT_EQ(e.getAboutPanel(), panel);
    EXPECT_EQ(e.getPanel().getNumChildComponents(), children);
}

// One way of asking the card to close: a name for the test and the action carried out on the open
// card.
struct CloseCase
{
    const char* name;
    std::function<void(AboutPanel&)> request;
};

class EditorAboutClose : public EditorTest, public ::testing::WithParamInterface<CloseCase>
{
};

// The card's own handler asks for the close, so destroying the card at once would pull it away
// under running code. The request is queued instead, and the card must still be there until
// messages are processed.
TEST_P(EditorAboutClose, ClosesAsynchronously)
{
    auto& e = open();
    e.openAbout();
    // After the messages have been drained this pointer is stale. It is compared before that, and
    // not dereferenced afterwards.
    auto* panel = e.getAboutPanel();
    ASSERT_NE(panel, nullptr);
    GetParam().request(*panel);
    EXPECT_EQ(e.getAboutPanel(), panel) << "the card is not destroyed inside its own handler";
    test::drainMessages();
    EXPECT_EQ(e.getAboutPanel(), nullptr);

    // And it can be opened again.
    e.openAbout();
    EXPECT_NE(e.getAboutPanel(), nullptr);
}

// Escape must also report the key as used, so that it does not travel on to whatever contains the
// editor.
INSTANTIATE_TEST_SUITE_P(
    Editor, EditorAboutClose,
    ::testing::Values(
        CloseCase{"Escape", [](AboutPanel& p)
                  { EXPECT_TRUE(p.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey))); }},
        CloseCase{"CloseButton", [](AboutPanel& p)
                  { p.mouseDown(mouseEvent(p, p.closeButtonBounds().getCentre())); }},
        CloseCase{"Outside",
                  [](AboutPanel& p) {
                      // Near the lower left corner of the 900 by 406 panel, well away from the
                      // card in the middle.
                      p.mouseDown(mouseEvent(p, {20.0f, 380.0f}));
                  }}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(EditorTest, EscapeFromTheWindowReachesTheCardAtOnce)
{
    // On screen, as in a host: the key goes to whatever has the keyboard focus.
    auto& e = open();
    // Gives the editor a native window. Without one there is no peer to deliver keys and the card
    // could not take the keyboard focus.
    e.addToDesktop(0);
    e.setVisible(true);
    auto* peer = e.getPeer();
    ASSERT_NE(peer, nullptr);
    e.openAbout();
    ASSERT_NE(e.getAboutPanel(), nullptr);
    EXPECT_TRUE(e.getAboutPanel()->hasKeyboardFocus(false));
    // Sent in through the window, so the key takes the route by focus that a real one takes;
    // calling the card's keyPressed directly would skip the focus handling.
    EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey)));
    test::drainMessages();
    EXPECT_EQ(e.getAboutPanel(), nullptr);
    e.removeFromDesktop();
}

// Checks the lifetime between a queued close request and the editor that would carry it out, when
// the host closes the editor first.
TEST_F(EditorTest, ClosingTheEditorWithACloseRequestQueuedIsSafe)
{
    auto& e = open();
    e.openAbout();
    // Turns null by itself once the card is deleted, which makes the check after the reset
    // possible; a raw pointer could not be tested then.
    juce::Component::SafePointer<AboutPanel> panel(e.getAboutPanel());
    ASSERT_NE(panel.getComponent(), nullptr);
    panel->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    panel->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)); // a second request, queued too
    // Must come before the messages are drained, so that both requests are still waiting when the
    // editor goes.
    editor.reset();
    EXPECT_EQ(panel.getComponent(), nullptr) << "the card goes with the editor";
    test::drainMessages(); // the queued requests find no editor and do nothing
    EXPECT_EQ(open().getAboutPanel(), nullptr);
}

TEST_F(EditorTest, AboutCardResizesWithTheEditor)
{
    auto& e = open();
    e.openAbout();
    e.setBounds(0, 0, 900, 406);
    // setBounds with an unchanged size does not call resized(), so the layout pass is run by hand.
    e.resized();
    EXPECT_EQ(e.getAboutPanel()->getBounds(), e.getLocalBounds());
}

// The background as the editor draws it, alone.
juce::Image plate(bool advanced)
{
    // A software image keeps its pixels in ordinary memory, where getPixelAt can read them without
    // going through a native graphics surface.
    juce::Image image(juce::Image::ARGB, 900, 406, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    // The background is scaled to cover 900 by 406, and the resampling quality has a part in the
    // exact pixel values compared later.
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    theme::drawImageCover(g, theme::backgroundImage(advanced), {0.0f, 0.0f, 900.0f, 406.0f});
    return image;
}

// Mean absolute difference in brightness over the area, from 0 for equal to 1 for black against
// white. Taking the absolute value per pixel keeps lighter and darker spots from cancelling out.
// The area must not be empty, since its pixel count is the divisor, and should lie inside both
// images.
float blockDifference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    float sum = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum +=
                std::abs(a.getPixelAt(x, y).getBrightness() - b.getPixelAt(x, y).getBrightness());
    return sum / static_cast<float>(area.getWidth() * area.getHeight());
}

class EditorSnapshot : public EditorTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(EditorSnapshot, DrawsThePlateTheKnobCapsAndTheLamp)
{
    const bool advanced = GetParam();
    auto& e = open();
    e.setAdvanced(advanced);
    const auto image = snapshot();
    const auto file = test::writeSnapshot(image, advanced ? "editor-advanced" : "editor-normal");
    EXPECT_TRUE(file.existsAsFile());

    // Empty metal below the controls is the layout's own plate.
    const auto own = plate(advanced);
    // The other layout's plate gives the reference comparison something to differ from.
    const auto other = plate(!advanced);
    const juce::Rectangle<int> emptyBand(20, 320, 860, 40);
    // The band holds 860 * 40 = 34400 pixels, so a mean of 0.01 allows a total brightness
    // difference of 344.
    EXPECT_LT(blockDifference(image, own, emptyBand), 0.01f);
    // Gives the previous check its weight: if both plates looked alike, an editor drawing the
    // wrong one would pass too.
    EXPECT_GT(blockDifference(own, other, {0, 75, 900, 300}), 0.002f)
        << "the layouts have different plates";
    EXPECT_GT(image.getPixelAt(450, 340).getBrightness(), 0.6f) << "light metal, not the dark fill";

    // Every visible knob has its cap: the dark knurled rim at the lower right.
    for (const auto& row : kBounds)
    {
        auto* knob = e.findKnob(row.id);
        // Hidden knobs have nothing drawn at their place, so the rim test would compare bare plate
        // with bare plate and fail.
        if (!knob->isVisible())
            continue;
        // dialBounds() is relative to the knob, so the knob's position is added to get panel
        // coordinates, which are also image coordinates.
        const auto dial = knob->dialBounds() + knob->getPosition().toFloat();
        const float r = 0.3706f * knob->getDiameter() * 0.94f;
        // 0.7071 is the cosine of 45 degrees, and adding to both axes goes right and down. For a
        // 56 px dial r is about 19.5, so the sample lies about 13.8 px from the centre on each
        // axis; for the 84 px dial it is about 20.7 px.
        const auto rim = dial.getCentre() + juce::Point<float>(r * 0.7071f, r * 0.7071f);
        const auto x = static_cast<int>(rim.x), y = static_cast<int>(rim.y);
        // Compared with the bare plate at the same pixel, so shading in the background does not
        // count as a cap.
        EXPECT_LT(image.getPixelAt(x, y).getBrightness(),
                  own.getPixelAt(x, y).getBrightness() - 0.15f)
            << row.id;
    }
}

INSTANTIATE_TEST_SUITE_P(Editor, EditorSnapshot, ::testing::Bool(),
                         [](const auto& tp) { return tp.param ? "Advanced" : "Normal"; });

TEST_F(EditorTest, LitLampShowsTheColourOfEachState)
{
    auto& e = open();
    auto& lamp = e.getStatusLamp();
    // Indexed by the state's integer value, 0 to 5. States 1 and 2 share one colour, and so do 3
    // and 4, so the captions have to tell those apart.
    const juce::uint32 colours[] = {0xFF888888, 0xFFD8A040, 0xFFD8A040,
                                    0xFF3AA860, 0xFF3AA860, 0xFFC84030};
    for (int value = 0; value < 6; ++value)
    {
        // Set on the lamp directly. No messages are processed before the snapshot, so the editor's
        // poll cannot put the processor's own state back in between.
        lamp.setMachineState(static_cast<state::FeedbackState>(value));
        const auto image = snapshot();
        if (value == 5)
            test::writeSnapshot(image, "editor-lamp-peak");
        // The dot's body, on the lamp's middle row, is a solid run in the state's colour.
        int run = 0;
        // Counts exact colour matches, so blended pixels at the dot's edge do not count. The range
        // of 4 to 8 below accepts a dot of roughly that width and rejects both a missing dot and a
        // whole row filled with the colour.
        for (int x = lamp.getX(); x < lamp.getRight(); ++x)
            run += image.getPixelAt(x, lamp.getY() + 6) == juce::Colour(colours[value]) ? 1 : 0;
        EXPECT_GE(run, 4) << value;
        EXPECT_LE(run, 8) << value;
    }
}

TEST_F(EditorTest, AboutSnapshotShowsTheCardOverTheBlurredPanel)
{
    auto& e = open();
    e.openAbout();
    const auto image = snapshot();
    test::writeSnapshot(image, "editor-about");
    // The same pixel of the bare normal plate, which is the layout a fresh editor opens in. It
    // lies beside the card, where only the dimming changes the panel.
    const auto panelPixel = plate(false).getPixelAt(100, 340);
    const auto dimmed = image.getPixelAt(100, 340);
    EXPECT_LT(dimmed.getBrightness(), panelPixel.getBrightness() * 0.5f);
    EXPECT_GT(dimmed.getBrightness(), 0.1f) << "the panel still shows through the dim";
    EXPECT_LT(image.getPixelAt(450, 200).getBrightness(), 0.3f) << "the dark card";
}
} // namespace
} // namespace feedback::ui
