// The editor at every panel size: the window, where the controls land, what a drag does,
// the sizes menu, the About card, and the size remembered per user.

#include "EditorFixture.h"
#include "UiTestSupport.h"

#include "plugin/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace feedback::ui
{
namespace
{
class ScaleTest : public test::EditorFixture
{
protected:
    // A real pointer on the window: events in window pixels, through the window's peer.
    void mouse(juce::Point<float> at, juce::ModifierKeys mods)
    {
        editor->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                                            mods, juce::MouseInputSource::defaultPressure, 0.0f,
                                            juce::Time::currentTimeMillis() + ++clock);
    }

    void click(juce::Point<float> at, juce::ModifierKeys button)
    {
        mouse(at, {});
        mouse(at, button);
        mouse(at, {});
    }

    static void writeScaleSetting(const juce::String& value) { writeSetting("panelScale", value); }

    juce::int64 clock = 0;
};

// Every control of both layouts, where the editor puts it at 100 %.
std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> controlsAtHundred(PluginEditor& e)
{
    std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> controls;
    for (auto* c : e.focusOrder())
        controls.emplace_back(c, c->getBounds());
    controls.emplace_back(&e.getStatusLamp(), e.getStatusLamp().getBounds());
    return controls;
}

class PanelSizes : public ScaleTest, public ::testing::WithParamInterface<double>
{
};

// The window is the panel's size times the scale, and each control lies at its 100 %
// place times the scale, within a pixel.
TEST_P(PanelSizes, ScaleTheWindowAndEveryControl)
{
    const double scale = GetParam();
    for (const bool advanced : {false, true})
    {
        auto& e = open();
        e.setAdvanced(advanced);
        const auto atHundred = controlsAtHundred(e);
        e.setPanelScale(scale);
        EXPECT_LE(std::abs(e.getWidth() - 900.0 * scale), 0.5) << scale;
        EXPECT_LE(std::abs(e.getHeight() - 406.0 * scale), 0.5) << scale;
        EXPECT_EQ(e.getSizeButton().getText(), juce::String(juce::roundToInt(scale * 100)) + "%");
        for (const auto& [control, bounds] : atHundred)
        {
            const auto inWindow = e.getLocalArea(control, control->getLocalBounds().toFloat());
            const auto expected = bounds.toFloat() * static_cast<float>(scale);
            EXPECT_NEAR(inWindow.getX(), expected.getX(), 1.0f) << control->getTitle();
            EXPECT_NEAR(inWindow.getY(), expected.getY(), 1.0f) << control->getTitle();
            EXPECT_NEAR(inWindow.getRight(), expected.getRight(), 1.0f) << control->getTitle();
            EXPECT_NEAR(inWindow.getBottom(), expected.getBottom(), 1.0f) << control->getTitle();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Editor, PanelSizes, ::testing::Values(0.75, 1.25, 1.5, 1.75, 2.0),
                         [](const auto& tp)
                         { return std::to_string(juce::roundToInt(tp.param * 100)); });

TEST_F(ScaleTest, SizeStaysWithinItsLimitsAndIsRemembered)
{
    auto& e = open();
    e.setPanelScale(5.0);
    EXPECT_EQ(e.getBounds(), juce::Rectangle<int>(0, 0, 1800, 812));
    e.setPanelScale(0.1);
    EXPECT_EQ(e.getWidth(), 675);
    e.setPanelScale(1.5);
    EXPECT_EQ(e.getBounds(), juce::Rectangle<int>(0, 0, 1350, 609));
    EXPECT_TRUE(e.isAdvanced() == false) << "the size leaves the layout alone";

    // A new editor, as after closing the window or in another instance, opens at it.
    EXPECT_EQ(open().getBounds(), juce::Rectangle<int>(0, 0, 1350, 609));
    {
        juce::PropertiesFile settings(PluginEditor::settingsOptions());
        EXPECT_DOUBLE_EQ(settings.getDoubleValue("panelScale"), 1.5);
    }

    // A resize from outside (a host, the corner grip) is remembered when the editor closes.
    editor->setSize(1800, 812);
    EXPECT_EQ(open().getWidth(), 1800);
}

TEST_F(ScaleTest, DamagedSizeSettingsOpenWithinTheLimits)
{
    const std::pair<const char*, int> cases[] = {{"abc", 900},  {"nan", 900}, {"inf", 900},
                                                 {"-3", 900},   {"0.1", 675}, {"1e9", 1800},
                                                 {"1.25", 1125}};
    for (const auto& [text, width] : cases)
    {
        writeScaleSetting(text);
        EXPECT_EQ(open().getWidth(), width) << text;
    }
}

TEST_F(ScaleTest, SizesMenuOffersEverySizeAndTicksTheCurrentOne)
{
    auto& e = open();
    e.setPanelScale(1.5);
    juce::StringArray items;
    juce::String ticked;
    const auto menu = e.buildSizeMenu();
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            continue;
        items.add(item.text);
        if (item.isTicked)
            ticked = item.text;
        EXPECT_EQ(item.itemID, item.text.getIntValue()) << "the result is the percentage";
    }
    EXPECT_EQ(items, (juce::StringArray{"75%", "100%", "125%", "150%", "175%", "200%"}));
    EXPECT_EQ(ticked, "150%");
}

// A right-click on the bare panel opens the sizes menu, at any size; a left click does not.
TEST_F(ScaleTest, RightClickOnThePanelOpensTheSizesMenu)
{
    for (const double scale : {1.0, 2.0})
    {
        auto& e = openOnScreen();
        e.setPanelScale(scale);
        const auto bare = juce::Point<float>(450.0f, 340.0f) * static_cast<float>(scale);
        click(bare, juce::ModifierKeys::leftButtonModifier);
        EXPECT_FALSE(juce::PopupMenu::dismissAllActiveMenus()) << scale;
        click(bare, juce::ModifierKeys::rightButtonModifier);
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << scale;
        test::drainMessages();
    }
}

// The corner grip resizes the window with the panel's proportions, within the limits, and
// the size it leaves is the one the next editor opens at.
TEST_F(ScaleTest, CornerGripKeepsTheProportionsAndLimits)
{
    auto& e = openOnScreen();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto drag = [this, &e, left](juce::Point<float> by)
    {
        const auto grip = juce::Point<float>(static_cast<float>(e.getWidth()) - 5.0f,
                                             static_cast<float>(e.getHeight()) - 5.0f);
        mouse(grip, {});
        mouse(grip, left);
        for (int step = 1; step <= 10; ++step)
            mouse(grip + by * (static_cast<float>(step) / 10.0f), left);
        mouse(grip + by, {});
    };
    // Along the panel's diagonal the corner stays under the pointer.
    drag({450.0f, 203.0f});
    EXPECT_NEAR(e.getWidth(), 1350, 1);
    EXPECT_NEAR(e.getHeight(), 609, 1);
    // Sideways, the window still follows, keeping its proportions.
    drag({200.0f, 0.0f});
    EXPECT_GT(e.getWidth(), 1400);
    EXPECT_LE(std::abs(e.getHeight() - e.getWidth() * 406.0 / 900.0), 1.0);
    drag({2000.0f, 2000.0f});
    EXPECT_EQ(e.getWidth(), 1800);
    EXPECT_EQ(e.getHeight(), 812);
    drag({-1500.0f, -20.0f});
    EXPECT_EQ(e.getWidth(), 675);
    EXPECT_NEAR(e.getHeight(), 304.5, 0.5);
    EXPECT_EQ(open().getWidth(), 675) << "remembered when the editor closes";
}

struct DragCase
{
    double scale;
    float expected; // the Feedback knob after a 90-pixel drag up from 0.25
};

class KnobDrag : public ScaleTest, public ::testing::WithParamInterface<DragCase>
{
};

// 180 panel pixels sweep a knob's range, so the same 90 window pixels move it by half its
// range at 100 % and by a quarter at 200 %.
TEST_P(KnobDrag, CoversTheSameRangePerPanelPixel)
{
    const auto [scale, expected] = GetParam();
    auto& e = openOnScreen();
    e.setPanelScale(scale);
    auto* parameter = processor->apvts.getParameter("feedback_amount");
    parameter->setValueNotifyingHost(0.25f);
    auto& knob = *e.findKnob("feedback_amount");
    const auto centre = e.getLocalArea(&knob, knob.dialBounds()).getCentre();
    const auto left = juce::ModifierKeys::leftButtonModifier;
    mouse(centre, {});
    mouse(centre, left);
    for (int step = 1; step <= 9; ++step)
        mouse(centre.translated(0.0f, -10.0f * static_cast<float>(step)), left);
    mouse(centre.translated(0.0f, -90.0f), {});
    EXPECT_NEAR(processor->apvts.getRawParameterValue("feedback_amount")->load(), expected, 0.006f);
}

INSTANTIATE_TEST_SUITE_P(Editor, KnobDrag,
                         ::testing::Values(DragCase{1.0, 0.75f}, DragCase{1.5, 0.5833f},
                                           DragCase{2.0, 0.5f}),
                         [](const auto& tp)
                         { return std::to_string(juce::roundToInt(tp.param.scale * 100)); });

// The selector, the size label and the ADV switch answer a click where they are drawn, at
// the smallest and the largest size.
TEST_F(ScaleTest, ControlsAnswerClicksWhereTheyAreDrawn)
{
    for (const double scale : {0.75, 2.0})
    {
        auto& e = openOnScreen();
        e.setPanelScale(scale);
        const auto centreOf = [&e](juce::Component& c)
        { return e.getLocalArea(&c, c.getLocalBounds().toFloat()).getCentre(); };
        const auto left = juce::ModifierKeys::leftButtonModifier;

        // Where the 100 % panel shows them (window pixels), times the scale.
        const auto s = static_cast<float>(scale);
        const juce::Point<float> selector{113.5f, 150.0f};
        const juce::Point<float> advSwitch{805.0f, 36.0f};
        click(selector * s, left);
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "selector at " << scale;
        test::drainMessages();
        click(centreOf(e.getSizeButton()), left);
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "size label at " << scale;
        test::drainMessages();
        click(advSwitch * s, left);
        EXPECT_TRUE(e.isAdvanced()) << scale;
        // Just outside the switch's right edge, at the panel's scale, is bare panel.
        const auto toggle =
            e.getLocalArea(&e.getAdvToggle(), e.getAdvToggle().getLocalBounds().toFloat());
        click({toggle.getRight() + 2.0f, toggle.getCentreY()}, left);
        EXPECT_TRUE(e.isAdvanced()) << scale;
        e.setAdvanced(false);
    }
}

// The About card covers the whole window at any size, and its link and close button answer
// where they are drawn.
TEST_F(ScaleTest, AboutCardWorksAtEverySize)
{
    for (const double scale : {0.75, 2.0})
    {
        auto& e = openOnScreen();
        e.setPanelScale(scale);
        const auto s = static_cast<float>(scale);
        const auto version =
            e.getLocalArea(&e.getVersionButton(), e.getVersionButton().getLocalBounds().toFloat());
        click(version.getCentre(), juce::ModifierKeys::leftButtonModifier);
        auto* card = e.getAboutPanel();
        ASSERT_NE(card, nullptr) << scale;
        EXPECT_EQ(e.getLocalArea(card, card->getLocalBounds()), e.getLocalBounds());

        int opened = 0;
        card->openLink = [&opened](const juce::URL&)
        {
            ++opened;
            return true;
        };
        // The card is 420 x 357 at 100 %, centred: its link and button scale with it.
        click(e.getLocalArea(card, card->websiteLinkBounds()).getCentre(),
              juce::ModifierKeys::leftButtonModifier);
        EXPECT_EQ(opened, 1) << scale;
        const auto button = e.getLocalArea(card, card->closeButtonBounds());
        EXPECT_NEAR(button.getX(), 635.0f * s, 1.0f);
        click(button.getCentre(), juce::ModifierKeys::leftButtonModifier);
        test::drainMessages();
        EXPECT_EQ(e.getAboutPanel(), nullptr) << scale;
    }
}
} // namespace
} // namespace feedback::ui
