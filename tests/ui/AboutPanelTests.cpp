/*
 * Drives an AboutPanel directly, without a window: the tests call its mouse, key and paint methods
 * and check what comes back. The fixture lays the panel out at 900 by 406 and records what it asks
 * for, close requests in a counter and links in a list, so a test acts first and then reads those
 * two. Positions are in panel coordinates and hold only for that size. Word wrapping is checked
 * apart from the fixture, since it needs only a text, a font and a width.
 */
#include "UiTestSupport.h"

#include "settings/Identity.h"
#include "ui/AboutPanel.h"
#include "ui/UiTheme.h"

#include <gtest/gtest.h>

#include <vector>

namespace feedback::ui
{
namespace
{
using test::mouseEvent;

class AboutPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        panel.setBounds(0, 0, 900, 406);
        // Only counts: nothing removes the panel after a close request, so one test can go on
        // clicking it.
        panel.onClose = [this] { ++closes; };
        // Records the address instead of opening it; the true tells the panel that the link was
        // opened. toString(false) leaves out any GET parameters, and the expected address is built
        // the same way.
        panel.openLink = [this](const juce::URL& url)
        {
            links.push_back(url.toString(false));
            return true;
        };
    }

    AboutPanel panel{identity::kVersion, identity::kBuildNumber};
    int closes = 0;
    std::vector<juce::String> links;
};

// The card is 420 by 357 and centred: (900 - 420) / 2 = 240 and (406 - 357) / 2 = 24.5. The button
// and the link keep fixed offsets from the card's corner: 395 across and 10 down for the button,
// 133 across for the link.
TEST_F(AboutPanelTest, CardButtonAndLinkSitWhereTheWindowCentreSays)
{
    EXPECT_EQ(panel.dialogBounds(), juce::Rectangle<float>(240.0f, 24.5f, 420.0f, 357.0f));
    EXPECT_EQ(panel.closeButtonBounds(), juce::Rectangle<float>(635.0f, 34.5f, 20.0f, 22.0f));
    const auto link = panel.websiteLinkBounds();
    EXPECT_FLOAT_EQ(link.getX(), 373.0f);
    EXPECT_FLOAT_EQ(link.getY(), 268.77f);
    EXPECT_FLOAT_EQ(link.getHeight(), 17.59f);
    EXPECT_FLOAT_EQ(link.getWidth(),
                    theme::textWidth(theme::font(11.0f, theme::Weight::Regular, 0.0f), kWebsite));
    // If measuring text gave zero, both sides of the comparison above would still agree, so this
    // asks for a real width.
    EXPECT_GT(link.getWidth(), 20.0f);
    EXPECT_STREQ(kWebsite, identity::kWebsiteHost);

    // The same offsets at another size: the card moves to (600 - 420) / 2 = 90, the button to 90 +
    // 395 = 485 and the link to 90 + 133 = 223.
    panel.setBounds(0, 0, 600, 500);
    EXPECT_EQ(panel.dialogBounds(), juce::Rectangle<float>(90.0f, 71.5f, 420.0f, 357.0f));
    EXPECT_EQ(panel.closeButtonBounds(), juce::Rectangle<float>(485.0f, 81.5f, 20.0f, 22.0f));
    EXPECT_FLOAT_EQ(panel.websiteLinkBounds().getX(), 223.0f);
}

struct ClickCase
{
    const char* name;
    juce::Point<float> at;
    bool closes;
};

class AboutPanelClicks : public AboutPanelTest, public ::testing::WithParamInterface<ClickCase>
{
};

// The press alone decides, as no mouseUp is sent. The counter must be exactly 1, so a press on the
// button may not also count as one outside the card.
TEST_P(AboutPanelClicks, CloseOnTheButtonOrOutsideTheCardOnly)
{
    const auto c = GetParam();
    panel.mouseDown(mouseEvent(panel, c.at));
    EXPECT_EQ(closes, c.closes ? 1 : 0);
    EXPECT_TRUE(links.empty());
}

// Left and top edges belong to a rectangle, right and bottom edges do not: x = 240 is on the card,
// but 660 = 240 + 420 is outside it, and so is y = 381.5 = 24.5 + 357. The names become parts of
// test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(AboutPanel, AboutPanelClicks,
                         ::testing::Values(ClickCase{"dimmedLeft", {100.0f, 200.0f}, true},
                                           ClickCase{"justLeftOfCard", {239.9f, 200.0f}, true},
                                           ClickCase{"cardLeftEdge", {240.0f, 200.0f}, false},
                                           ClickCase{
                                               "cardRightEdgeIsOutside", {660.0f, 200.0f}, true},
                                           ClickCase{"aboveCard", {450.0f, 24.0f}, true},
                                           ClickCase{"belowCard", {450.0f, 381.5f}, true},
                                           ClickCase{"closeButton", {645.0f, 45.0f}, true},
                                           ClickCase{"closeButtonCorner", {635.0f, 34.5f}, true},
                                           ClickCase{"leftOfCloseButton", {634.9f, 45.0f}, false},
                                           ClickCase{"brandText", {300.0f, 58.0f}, false},
                                           ClickCase{"description", {400.0f, 120.0f}, false},
                                           ClickCase{"footer", {300.0f, 330.0f}, false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(AboutPanelTest, LinkOpensTheWebsiteAndKeepsThePanelOpen)
{
    const auto link = panel.websiteLinkBounds();
    panel.mouseDown(mouseEvent(panel, link.getCentre()));
    // The top left corner still counts as the link, and a second press opens it again, hence two
    // entries.
    panel.mouseDown(mouseEvent(panel, link.getTopLeft()));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], juce::URL(identity::kWebsiteUrl).toString(false));
    EXPECT_TRUE(links[0].startsWith("https://"));
    EXPECT_TRUE(links[0].contains(identity::kWebsiteHost));
    EXPECT_EQ(closes, 0);

    // Just right of the link text is the card's plain value cell.
    panel.mouseDown(mouseEvent(panel, {link.getRight() + 0.5f, link.getCentreY()}));
    EXPECT_EQ(links.size(), 2u);
    EXPECT_EQ(closes, 0);
}

// The return value says whether the panel took the key. JUCE offers a refused key to the parent
// component, so keys the panel has no use for must give false.
TEST_F(AboutPanelTest, EscapeClosesOtherKeysDoNot)
{
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress('a')));
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(panel.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(panel.getWantsKeyboardFocus());
}

// Escape is refused here although the fixture's panel takes it: the key counts as handled only
// when there is a callback to act on it.
TEST(AboutPanelUnowned, WithoutCloseCallbackNothingIsHandled)
{
    AboutPanel panel("", "");
    panel.setBounds(0, 0, 900, 406);
    EXPECT_FALSE(panel.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    panel.mouseDown(mouseEvent(panel, {10.0f, 10.0f})); // outside, no callback: must not fail
}

// The hand marks the places where a press does something, so the cursor changes at the same card
// edge as the clicks: 660 is outside, 659 is plain card.
TEST_F(AboutPanelTest, CursorPointsOverTheButtonTheLinkAndOutside)
{
    const std::pair<juce::Point<float>, juce::MouseCursor::StandardCursorType> cases[] = {
        {{645.0f, 45.0f}, juce::MouseCursor::PointingHandCursor},
        {panel.websiteLinkBounds().getCentre(), juce::MouseCursor::PointingHandCursor},
        {{20.0f, 20.0f}, juce::MouseCursor::PointingHandCursor},
        {{400.0f, 120.0f}, juce::MouseCursor::NormalCursor},
        {{660.0f, 100.0f}, juce::MouseCursor::PointingHandCursor},
        {{659.0f, 100.0f}, juce::MouseCursor::NormalCursor},
    };
    for (auto [at, cursor] : cases)
    {
        panel.mouseMove(mouseEvent(panel, at));
        EXPECT_EQ(panel.getMouseCursor(), cursor) << at.toString();
    }
}

// Pixels next to each other in a row or column are opposite, which gives a blur the strongest
// contrast to remove.
juce::Image checkerboard(int w, int h)
{
    juce::Image image(juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt(x, y,
                             ((x + y) % 2) != 0 ? juce::Colours::white : juce::Colours::black);
    return image;
}

// Mean brightness difference between horizontal neighbours: 0 for a flat picture, 1 for the
// checkerboard. Each row adds width - 1 steps, so 90 by 60 gives 89 * 60 = 5340. A picture less
// than two pixels wide has no steps and gives 0 rather than a division by zero.
float meanAbsoluteStep(const juce::Image& image)
{
    float sum = 0.0f;
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 1; x < image.getWidth(); ++x, ++n)
            sum += std::abs(image.getPixelAt(x, y).getBrightness() -
                            image.getPixelAt(x - 1, y).getBrightness());
    return n > 0 ? sum / static_cast<float>(n) : 0.0f;
}

TEST_F(AboutPanelTest, BackdropIsABlurredCopyOfFullSize)
{
    EXPECT_FALSE(panel.getBackdrop().isValid());
    const auto sharp = checkerboard(90, 60);
    panel.setBackdrop(sharp);
    const auto& blurred = panel.getBackdrop();
    ASSERT_TRUE(blurred.isValid());
    EXPECT_EQ(blurred.getWidth(), 90);
    EXPECT_EQ(blurred.getHeight(), 60);
    // Checks the measure itself: unless the input scores near 1, a low score for the blurred copy
    // proves nothing.
    EXPECT_GT(meanAbsoluteStep(sharp), 0.9f);
    EXPECT_LT(meanAbsoluteStep(blurred), 0.2f);

    // An invalid picture keeps the one there is.
    panel.setBackdrop(juce::Image());
    EXPECT_EQ(panel.getBackdrop().getWidth(), 90);

    // Tiny pictures go through one pixel and back.
    panel.setBackdrop(checkerboard(2, 2));
    EXPECT_EQ(panel.getBackdrop().getWidth(), 2);
    EXPECT_EQ(panel.getBackdrop().getHeight(), 2);
}

struct WrapCase
{
    const char* name;
    juce::String text;
    juce::String widthOf; // the maximum width is this text's width plus slack
    float slack;
    juce::StringArray lines;
};

class AboutPanelWrap : public ::testing::TestWithParam<WrapCase>
{
};

TEST_P(AboutPanelWrap, BreaksAtSpacesAndNeverSplitsAWord)
{
    const auto& c = GetParam();
    const auto f = theme::font(11.5f, theme::Weight::Regular, 0.0f);
    // The limit comes from a measured text, not a pixel count, so the cases do not depend on the
    // font's exact widths.
    const float maxWidth = theme::textWidth(f, c.widthOf) + c.slack;
    EXPECT_EQ(AboutPanel::wrapWords(c.text, f, maxWidth), c.lines);
}

// A line exactly as wide as the limit fits, and 0.01 less sends its second word down. A word wider
// than the limit gets a line to itself and overflows it, with no empty line before it when it
// comes first. Empty text gives no lines, not one empty line.
INSTANTIATE_TEST_SUITE_P(
    AboutPanel, AboutPanelWrap,
    ::testing::Values(
        WrapCase{
            "exactFitStaysOnOneLine", "aaaa aaaa aaaa", "aaaa aaaa", 0.0f, {"aaaa aaaa", "aaaa"}},
        WrapCase{"slightlyTooWideBreaks",
                 "aaaa aaaa aaaa",
                 "aaaa aaaa",
                 -0.01f,
                 {"aaaa", "aaaa", "aaaa"}},
        WrapCase{"everythingFits", "one two three", "one two three", 0.0f, {"one two three"}},
        WrapCase{"longWordGetsItsOwnLine",
                 "short incomprehensibilities tail",
                 "short",
                 1.0f,
                 {"short", "incomprehensibilities", "tail"}},
        WrapCase{
            "longFirstWord", "incomprehensibilities a", "a", 0.0f, {"incomprehensibilities", "a"}},
        WrapCase{"emptyText", "", "x", 0.0f, {}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(AboutPanelDescription, WrapsIntoFullLinesWithinTheCard)
{
    const auto f = theme::font(11.5f, theme::Weight::Regular, 0.0f);
    const juce::String text =
        "Real-time guitar feedback emulation. Designed to sit before an amp simulator in your "
        "signal chain, generating musical feedback from a clean DI guitar signal.";
    const auto lines = AboutPanel::wrapWords(text, f, 366.0f);
    EXPECT_GE(lines.size(), 2);
    // Joining with single spaces restores the text, so no word is lost and no line keeps a space
    // at its ends.
    EXPECT_EQ(lines.joinIntoString(" "), text);
    for (int i = 0; i < lines.size(); ++i)
    {
        EXPECT_LE(theme::textWidth(f, lines[i]), 366.0f) << lines[i];
        // Each line but the last was broken only because the next word would not fit.
        if (i + 1 < lines.size())
        {
            const auto nextWord = juce::StringArray::fromTokens(lines[i + 1], " ", "")[0];
            // Rules out breaking too early, which the width check above would let pass.
            EXPECT_GT(theme::textWidth(f, lines[i] + " " + nextWord), 366.0f) << lines[i];
        }
    }
}

TEST_F(AboutPanelTest, PaintsTheDimmedBackdropAndTheCard)
{
    juce::Image white(juce::Image::RGB, 900, 406, false, juce::SoftwareImageType());
    white.clear(white.getBounds(), juce::Colours::white);
    panel.setBackdrop(white);
    juce::Image image(juce::Image::ARGB, 900, 406, true, juce::SoftwareImageType());
    {
        // The inner scope ends the Graphics object before the picture is saved and its pixels are
        // read.
        juce::Graphics g(image);
        panel.paintEntireComponent(g, false);
    }
    test::writeSnapshot(image, "about-card");

    // White behind the dim: 0xFF0F0F0E at 0.72 over it.
    const auto dim = image.getPixelAt(60, 200);
    // This point lies left of the card's edge at 240. 15 * 0.72 + 255 * 0.28 = 82.2, and the
    // margin of 2 allows for rounding.
    EXPECT_NEAR(dim.getRed(), 82, 2);
    // The card's gradient runs from lighter at the top to darker at the bottom.
    const auto top = image.getPixelAt(260, 30);
    const auto bottom = image.getPixelAt(260, 375);
    EXPECT_GT(top.getBrightness(), bottom.getBrightness());
    // Even the lighter end must stay dark, so the white backdrop cannot be showing through the
    // card.
    EXPECT_LT(top.getBrightness(), 0.25f);

    // The website value is drawn in amber.
    const auto link = panel.websiteLinkBounds().toNearestInt();
    bool amber = false;
    for (int y = link.getY(); y < link.getBottom(); ++y)
        for (int x = link.getX(); x < link.getRight(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            // Glyph edges blend into the card, so a single pixel with strong red well above its
            // blue is enough. Grey or white text has no such gap.
            amber = amber || (p.getRed() > 150 && p.getRed() > p.getBlue() + 80);
        }
    EXPECT_TRUE(amber);
}

// Records the card as this process draws it, outside any host, where its type line falls
// back to "Plug-in": the host tests hold each host's type line apart from it. Run once with
// --gtest_also_run_disabled_tests when the card's look is meant to change.
TEST(AboutPanelReference, DISABLED_WriteTheFallbackCard)
{
    AboutPanel card{identity::kVersion, identity::kBuildNumber};
    card.setBounds(0, 0, 900, 406);
    juce::Image image(juce::Image::RGB, 900, 406, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        card.paintEntireComponent(g, false);
    }
    const juce::File file{ONDREL_EDITOR_REFERENCE_DIR "/about-fallback.png"};
    // A FileOutputStream on an existing file writes at its end, so the old picture has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}
} // namespace
} // namespace feedback::ui
