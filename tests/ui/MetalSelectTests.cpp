/*
 * Checks a drop-down selector bound to a choice parameter, from the index it reports to the pixels
 * it paints. The fixture tests share one four-choice parameter; they change it from the host side
 * or feed a menu result to the selector, then read back the index. The width test builds its own
 * host per list of choices, and the painting test draws a real processor's parameter into a
 * software image.
 */
#include "UiTestSupport.h"

#include "plugin/PluginProcessor.h"
#include "ui/MetalSelect.h"
#include "ui/UiTheme.h"

#include <gtest/gtest.h>

namespace feedback::ui
{
namespace
{
const juce::StringArray kModes{"Natural", "Fundamental", "Octave", "Upper Harmonic"};

class MetalSelectTest : public ::testing::Test
{
protected:
    void SetUp() override { select.setBounds(0, 0, 151, 22); }

    // Order matters: the selector is built on the reference that addChoice returns, and reverse
    // destruction removes it before the host.
    test::ParameterHost host;
    juce::AudioParameterChoice& parameter = host.addChoice("mode", kModes, 1);
    MetalSelect select{parameter, nullptr};
};

TEST_F(MetalSelectTest, StartsAtTheParameterChoice)
{
    EXPECT_EQ(select.getIndex(), 1);
}

TEST_F(MetalSelectTest, ShowsTheNearestChoiceForAnyValue)
{
    // Four choices put the index at the nearest whole number to value * 3: 0.4 gives 1.2, so 1;
    // 0.6 gives 1.8, so 2. Values outside 0 to 1 end at the first or last choice.
    const std::pair<float, int> cases[] = {{0.0f, 0}, {0.1f, 0}, {0.4f, 1},  {0.6f, 2},
                                           {0.9f, 3}, {1.0f, 3}, {-0.5f, 0}, {1.7f, 3}};
    for (auto [normalised, expected] : cases)
    {
        parameter.setValueNotifyingHost(normalised);
        EXPECT_EQ(select.getIndex(), expected) << normalised;
    }
}

TEST_F(MetalSelectTest, MenuResultSelectsAChoiceAndDismissalChangesNothing)
{
    // Menu results count from one because a popup menu reports dismissal as 0, so result 3 means
    // index 2.
    select.menuFinished(3);
    EXPECT_EQ(parameter.getIndex(), 2);
    EXPECT_EQ(select.getIndex(), 2);
    select.menuFinished(0);
    EXPECT_EQ(parameter.getIndex(), 2);
    select.menuFinished(4);
    EXPECT_EQ(parameter.getIndex(), 3);
    select.menuFinished(1);
    EXPECT_EQ(parameter.getIndex(), 0);
}

TEST_F(MetalSelectTest, MenuListsEveryChoiceInUpperCaseWithTheCurrentTicked)
{
    parameter.setValueNotifyingHost(parameter.convertTo0to1(2.0f));
    const auto menu = select.buildMenu();
    int count = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        EXPECT_EQ(item.itemID, count + 1);
        EXPECT_EQ(item.text, kModes[count].toUpperCase());
        EXPECT_TRUE(item.isEnabled);
        EXPECT_EQ(item.isTicked, count == 2);
        ++count;
    }
    EXPECT_EQ(count, kModes.size());
}

TEST_F(MetalSelectTest, ClickOpensAMenuWhoseDismissalKeepsTheChoice)
{
    select.mouseDown(test::mouseEvent(select, {20.0f, 10.0f}));
    // The call returns true once there was an open menu to dismiss, which proves that the click
    // opened one. Draining afterwards lets the dismissal reach the selector before the index is
    // read.
    EXPECT_TRUE(test::pumpUntil([] { return juce::PopupMenu::dismissAllActiveMenus(); }));
    test::drainMessages();
    EXPECT_EQ(parameter.getIndex(), 1);
}

TEST(MetalSelectWidth, AtLeastOneHundredFiftyElseWidestChoicePlusMargins)
{
    const auto f = theme::font(11.0f, theme::Weight::Regular, 0.14f);
    const juce::StringArray lists[] = {
        {"a", "b"}, kModes, {"short", "an unusually long choice for a selector plate"}};
    for (const auto& choices : lists)
    {
        test::ParameterHost host;
        auto& parameter = host.addChoice("c", choices);
        const MetalSelect select(parameter, nullptr);
        float widest = 0.0f;
        for (const auto& c : choices)
            widest = std::max(widest, theme::textWidth(f, c.toUpperCase()));
        // A widest text of 120.5 px gives ceil(162.5) = 163; one of 100.3 px gives 143 and is
        // raised to 150.
        EXPECT_FLOAT_EQ(select.preferredWidth(), std::max(150.0f, std::ceil(widest + 42.0f)))
            << choices[0];
    }

    // The loop would also pass if no list exceeded the minimum, so this shows that the long one
    // does.
    test::ParameterHost host;
    auto& longList = host.addChoice("l", {"x", "an unusually long choice for a selector plate"});
    EXPECT_GT(MetalSelect(longList, nullptr).preferredWidth(), 150.0f);
}

TEST(MetalSelectPainting, PlateTextAndArrowAreDrawn)
{
    plugin::PluginProcessor processor;
    auto& parameter =
        *dynamic_cast<juce::AudioParameterChoice*>(processor.apvts.getParameter("harmonic_mode"));
    MetalSelect select(parameter, nullptr);
    select.setBounds(0, 0, 151, 22);
    juce::Image image(juce::Image::ARGB, 151, 22, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        select.paintEntireComponent(g, false);
    }
    test::writeSnapshot(image, "select");

    // Brushed plate: brighter right of centre than at the edges, opaque inside.
    EXPECT_EQ(image.getPixelAt(75, 11).getAlpha(), 255);
    EXPECT_GT(image.getPixelAt(95, 12).getBrightness(), image.getPixelAt(3, 12).getBrightness());
    // The arrow's body is in the text colour.
    const auto arrow = image.getPixelAt(151 - 14, 11);
    EXPECT_LT(arrow.getBrightness(), 0.3f);
    // Some of the text area is inked.
    bool ink = false;
    // Columns 14 to 122 stop short of the arrow sampled at x 137, so its dark pixels there cannot
    // pass for text.
    for (int x = 14; x < 151 - 28; ++x)
        for (int y = 4; y < 18; ++y)
            ink = ink || image.getPixelAt(x, y).getBrightness() < 0.3f;
    EXPECT_TRUE(ink);
    // Rounded corners stay clear.
    EXPECT_LT(image.getPixelAt(0, 0).getAlpha(), 128);
}
} // namespace
} // namespace feedback::ui
