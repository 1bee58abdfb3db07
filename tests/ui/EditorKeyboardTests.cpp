// The editor from the keyboard and through the accessibility interface, on the screen as a
// host shows it: Tab order, focus ring, the keys of each control, and what a screen reader
// reads.

#include "EditorFixture.h"
#include "UiTestSupport.h"

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace feedback::ui
{
namespace
{
class KeyboardTest : public test::EditorFixture
{
protected:
    // On the screen, with the keyboard given to the panel by a click on its bare plate, as
    // in a host.
    PluginEditor& openFocused(bool advanced = false)
    {
        auto& e = openOnScreen(advanced);
        const juce::Point<float> bare{450.0f, 340.0f};
        for (const auto mods :
             {juce::ModifierKeys(), juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
              juce::ModifierKeys()})
            e.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, bare,
                                          mods, juce::MouseInputSource::defaultPressure, 0.0f,
                                          juce::Time::currentTimeMillis());
        return e;
    }

    bool press(const juce::KeyPress& key) { return editor->getPeer()->handleKeyPress(key); }

    static juce::String focusedTitle()
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr ? focused->getTitle() : juce::String("(none)");
    }

    float value(const char* id) const { return processor->apvts.getRawParameterValue(id)->load(); }
};

juce::KeyPress tab()
{
    return juce::KeyPress(juce::KeyPress::tabKey);
}

juce::KeyPress shiftTab()
{
    return juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
}

struct OrderCase
{
    const char* name;
    bool advanced;
    juce::StringArray titles;
};

class TabOrder : public KeyboardTest, public ::testing::WithParamInterface<OrderCase>
{
};

// Tab visits the visible controls in reading order, the header first, then each section
// from left to right and top to bottom, and wraps round; Shift+Tab goes back.
TEST_P(TabOrder, FollowsTheReadingOrderAndWraps)
{
    const auto& c = GetParam();
    openFocused(c.advanced);
    EXPECT_TRUE(editor->getPanel().hasKeyboardFocus(false)) << "the click gave the panel the keys";
    juce::StringArray forwards;
    for (int i = 0; i < c.titles.size() + 1; ++i)
    {
        EXPECT_TRUE(press(tab()));
        forwards.add(focusedTitle());
    }
    auto expected = c.titles;
    expected.add(c.titles[0]);
    EXPECT_EQ(forwards, expected);

    juce::StringArray backwards;
    for (int i = 0; i < c.titles.size(); ++i)
    {
        EXPECT_TRUE(press(shiftTab()));
        backwards.add(focusedTitle());
    }
    juce::StringArray reversed;
    for (int i = c.titles.size() - 1; i >= 0; --i)
        reversed.add(c.titles[i]);
    EXPECT_EQ(backwards, reversed);
}

INSTANTIATE_TEST_SUITE_P(
    Editor, TabOrder,
    ::testing::Values(OrderCase{"Normal",
                                false,
                                {"Previous preset", "Preset", "Next preset", "Panel size",
                                 "Advanced controls", "About", "Harmonic Mode", "Feedback Amount",
                                 "Hold", "Growl", "Wander", "Attack", "Release", "Mix"}},
                      OrderCase{"Advanced",
                                true,
                                {"Previous preset", "Preset", "Next preset", "Panel size",
                                 "Advanced controls", "About", "Sensitivity", "Stability",
                                 "Harmonic Mode", "Feedback Amount", "Hold", "Growl", "Wander",
                                 "Attack", "Release", "Mix", "Output Gain"}}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The amber of the ring, counted in a region of the editor's picture.
int ringPixels(PluginEditor& e, juce::Rectangle<int> area)
{
    const auto image = e.createComponentSnapshot(e.getLocalBounds(), true, 1.0f);
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            count +=
                p.getRed() > 180 && p.getGreen() > 120 && p.getGreen() < 190 && p.getBlue() < 110
                    ? 1
                    : 0;
        }
    return count;
}

// A control reached with Tab shows a ring on the panel; one reached with a click does not
// until a key is used on it.
TEST_F(KeyboardTest, TabShowsTheFocusRingAClickDoesNot)
{
    auto& e = openFocused();
    auto& feedback = *e.findKnob("feedback_amount");
    // The Feedback knob's caption band, in window pixels.
    const juce::Rectangle<int> caption{60, 175 + 84 + 6, 110, 18};
    EXPECT_EQ(ringPixels(e, caption), 0);

    // Past the preset bar's three stops and the header's three.
    for (int i = 0; i < 8; ++i)
        press(tab());
    ASSERT_TRUE(feedback.hasKeyboardFocus(false));
    EXPECT_TRUE(feedback.showsFocusRing());
    EXPECT_GT(ringPixels(e, caption), 40);

    // A click on the Mix knob moves the focus there without a ring.
    auto* peer = e.getPeer();
    const auto mix = e.findKnob("mix")->getScreenBounds().getCentre() - e.getScreenPosition();
    const auto at = mix.toFloat();
    const auto mods = juce::ModifierKeys::leftButtonModifier;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {},
                           juce::MouseInputSource::defaultPressure, 0.0f,
                           juce::Time::currentTimeMillis());
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                           juce::MouseInputSource::defaultPressure, 0.0f,
                           juce::Time::currentTimeMillis());
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {},
                           juce::MouseInputSource::defaultPressure, 0.0f,
                           juce::Time::currentTimeMillis());
    auto& mixKnob = *e.findKnob("mix");
    ASSERT_TRUE(mixKnob.hasKeyboardFocus(false));
    EXPECT_FALSE(mixKnob.showsFocusRing());
    EXPECT_FALSE(feedback.showsFocusRing());
    EXPECT_EQ(ringPixels(e, caption), 0);
    press(juce::KeyPress(juce::KeyPress::upKey));
    EXPECT_TRUE(mixKnob.showsFocusRing());
}

struct KeyStep
{
    int keyCode;
    float expected; // the plain value after the key, from the documented steps
};

struct StepCase
{
    const char* name;
    const char* id;
    float start;
    std::vector<KeyStep> keys;
};

class KnobKeys : public KeyboardTest, public ::testing::WithParamInterface<StepCase>
{
};

// Arrows step 1 % of the travel, Page Up/Down 10 %, Home/End go to the ends; a step moves
// at least one step of the parameter's resolution and never leaves the range.
TEST_P(KnobKeys, StepTheParameterByTheDocumentedAmounts)
{
    const auto& c = GetParam();
    auto& e = openFocused();
    e.setAdvanced(true);
    auto* knob = e.findKnob(c.id);
    ASSERT_NE(knob, nullptr);
    auto* parameter = processor->apvts.getParameter(c.id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(c.start));
    knob->grabKeyboardFocus();
    for (const auto& step : c.keys)
    {
        EXPECT_TRUE(press(juce::KeyPress(step.keyCode)));
        EXPECT_NEAR(value(c.id), step.expected, 1.0e-4f) << "key " << step.keyCode;
    }
    EXPECT_TRUE(knob->showsFocusRing());
    EXPECT_TRUE(e.getValueTooltip().isVisible()) << "the value shows as for a wheel step";
}

using K = juce::KeyPress;
INSTANTIATE_TEST_SUITE_P(
    Editor, KnobKeys,
    ::testing::Values(
        // 0 .. 1 in hundredths.
        StepCase{"Feedback",
                 "feedback_amount",
                 0.5f,
                 {{K::upKey, 0.51f},
                  {K::rightKey, 0.52f},
                  {K::downKey, 0.51f},
                  {K::leftKey, 0.50f},
                  {K::pageUpKey, 0.60f},
                  {K::pageDownKey, 0.50f},
                  {K::endKey, 1.0f},
                  {K::upKey, 1.0f},
                  {K::pageUpKey, 1.0f},
                  {K::homeKey, 0.0f},
                  {K::downKey, 0.0f},
                  {K::pageDownKey, 0.0f}}},
        // -18 .. 6 dB in tenths: 1 % of 24 dB is 0.24 dB, the nearest tenth 0.2 dB.
        StepCase{"OutputGain",
                 "output_gain",
                 0.0f,
                 {{K::upKey, 0.2f},
                  {K::pageUpKey, 2.6f},
                  {K::endKey, 6.0f},
                  {K::upKey, 6.0f},
                  {K::homeKey, -18.0f},
                  {K::downKey, -18.0f}}},
        // 0.05 .. 8 s in hundredths, skewed: at the low end 1 % of the travel is less than
        // a hundredth, so a step moves one hundredth.
        StepCase{"Attack",
                 "attack",
                 1.5f,
                 {{K::homeKey, 0.05f},
                  {K::upKey, 0.06f},
                  {K::upKey, 0.07f},
                  {K::downKey, 0.06f},
                  {K::endKey, 8.0f},
                  {K::upKey, 8.0f}}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(KeyboardTest, EnterAndSpacePressTheButtonsAndOpenTheMenus)
{
    auto& e = openFocused();
    for (const auto& key : {K(K::returnKey), K(K::spaceKey)})
    {
        e.getHarmonicModeSelect().grabKeyboardFocus();
        EXPECT_TRUE(press(key));
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "the selector's menu was open";
        test::drainMessages();

        e.getSizeButton().grabKeyboardFocus();
        EXPECT_TRUE(press(key));
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "the sizes menu was open";
        test::drainMessages();
    }

    e.getAdvToggle().grabKeyboardFocus();
    EXPECT_TRUE(press(K(K::spaceKey)));
    EXPECT_TRUE(e.isAdvanced());
    EXPECT_TRUE(press(K(K::returnKey)));
    EXPECT_FALSE(e.isAdvanced());

    e.getVersionButton().grabKeyboardFocus();
    EXPECT_TRUE(press(K(K::returnKey)));
    ASSERT_NE(e.getAboutPanel(), nullptr);
    EXPECT_TRUE(press(K(K::escapeKey)));
    test::drainMessages();
    EXPECT_EQ(e.getAboutPanel(), nullptr);
}

struct ReadCase
{
    const char* name;
    std::function<juce::Component&(PluginEditor&)> control;
    juce::AccessibilityRole role;
    const char* title;
    const char* value;
};

class ScreenReader : public KeyboardTest, public ::testing::WithParamInterface<ReadCase>
{
};

// Each control reads as its name in the parameter table (or its purpose) and its value as
// the panel shows it.
TEST_P(ScreenReader, ReadsTitleAndValue)
{
    const auto& c = GetParam();
    auto& e = openFocused(true);
    auto* handler = c.control(e).getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getRole(), c.role);
    EXPECT_EQ(handler->getTitle(), c.title);
    if (c.value != nullptr)
    {
        ASSERT_NE(handler->getValueInterface(), nullptr);
        EXPECT_EQ(handler->getValueInterface()->getCurrentValueAsString(), c.value);
    }
}

MetalKnob& knob(PluginEditor& e, const char* id)
{
    return *e.findKnob(id);
}

INSTANTIATE_TEST_SUITE_P(
    Editor, ScreenReader,
    ::testing::Values(
        ReadCase{"Feedback",
                 [](PluginEditor& e) -> juce::Component& { return knob(e, "feedback_amount"); },
                 juce::AccessibilityRole::slider, "Feedback Amount", "50%"},
        ReadCase{"OutputGain",
                 [](PluginEditor& e) -> juce::Component& { return knob(e, "output_gain"); },
                 juce::AccessibilityRole::slider, "Output Gain", "0.0 dB"},
        ReadCase{"Attack", [](PluginEditor& e) -> juce::Component& { return knob(e, "attack"); },
                 juce::AccessibilityRole::slider, "Attack", "1.50 s"},
        ReadCase{"Selector",
                 [](PluginEditor& e) -> juce::Component& { return e.getHarmonicModeSelect(); },
                 juce::AccessibilityRole::comboBox, "Harmonic Mode", "Natural"},
        ReadCase{"Adv", [](PluginEditor& e) -> juce::Component& { return e.getAdvToggle(); },
                 juce::AccessibilityRole::toggleButton, "Advanced controls", nullptr},
        ReadCase{"Hold", [](PluginEditor& e) -> juce::Component& { return e.getHoldSwitch(); },
                 juce::AccessibilityRole::toggleButton, "Hold", nullptr},
        ReadCase{"Version",
                 [](PluginEditor& e) -> juce::Component& { return e.getVersionButton(); },
                 juce::AccessibilityRole::button, "About", "v1.1.0"},
        ReadCase{"Size", [](PluginEditor& e) -> juce::Component& { return e.getSizeButton(); },
                 juce::AccessibilityRole::button, "Panel size", "100%"},
        ReadCase{"Preset",
                 [](PluginEditor& e) -> juce::Component& { return e.getPresetBar().getPlate(); },
                 juce::AccessibilityRole::comboBox, "Preset", "No preset"},
        ReadCase{"PreviousPreset",
                 [](PluginEditor& e) -> juce::Component&
                 { return e.getPresetBar().getPreviousButton(); },
                 juce::AccessibilityRole::button, "Previous preset", nullptr}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A screen reader sets a knob through its value interface and hears the change; the switch
// reads as checked with the advanced controls on.
TEST_F(KeyboardTest, ScreenReaderSetsKnobsAndReadsTheSwitch)
{
    auto& e = openFocused();
    auto* feedback = e.findKnob("feedback_amount")->getAccessibilityHandler();
    ASSERT_NE(feedback, nullptr);
    feedback->getValueInterface()->setValue(0.7);
    EXPECT_NEAR(value("feedback_amount"), 0.7f, 1.0e-6f);
    EXPECT_EQ(feedback->getValueInterface()->getCurrentValueAsString(), "70%");
    const auto range = feedback->getValueInterface()->getRange();
    EXPECT_DOUBLE_EQ(range.getMinimumValue(), 0.0);
    EXPECT_DOUBLE_EQ(range.getMaximumValue(), 1.0);

    auto* adv = e.getAdvToggle().getAccessibilityHandler();
    ASSERT_NE(adv, nullptr);
    EXPECT_TRUE(adv->getCurrentState().isCheckable());
    EXPECT_FALSE(adv->getCurrentState().isChecked());
    ASSERT_NE(adv->getActions().invoke(juce::AccessibilityActionType::toggle), false);
    EXPECT_TRUE(e.isAdvanced());
    EXPECT_TRUE(adv->getCurrentState().isChecked());
}

// The Hold switch works the parameter from the keyboard and a screen reader, and reads as
// checked while Hold is on, whoever switched it: the player, a screen reader or the host.
TEST_F(KeyboardTest, TheHoldSwitchWorksHoldFromTheKeysAndReadsItsState)
{
    auto& e = openFocused();
    auto& hold = e.getHoldSwitch();
    auto* handler = hold.getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(handler->getCurrentState().isCheckable());
    EXPECT_FALSE(handler->getCurrentState().isChecked());

    hold.grabKeyboardFocus();
    EXPECT_TRUE(press(K(K::spaceKey)));
    EXPECT_EQ(value("hold"), 1.0f);
    EXPECT_TRUE(handler->getCurrentState().isChecked());
    EXPECT_TRUE(press(K(K::returnKey)));
    EXPECT_EQ(value("hold"), 0.0f);

    ASSERT_TRUE(handler->getActions().invoke(juce::AccessibilityActionType::toggle));
    EXPECT_EQ(value("hold"), 1.0f);

    processor->apvts.getParameter("hold")->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(test::pumpUntil([&hold] { return !hold.getToggleState(); }));
    EXPECT_FALSE(handler->getCurrentState().isChecked());
}
} // namespace
} // namespace feedback::ui
