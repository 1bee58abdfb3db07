/*
 * Checks the theme's fonts, text drawing, image scaling, embedded artwork, logo and menu colours
 * against fixed expected values. The drawing tests share one pattern: make a software image, paint
 * into it through a graphics context in an inner scope, then read the pixels back. Blank targets
 * make stray ink detectable, and striped sources turn a wrong crop into a wrong colour. Each test
 * builds its own images, so none depends on another having run first. Fonts and images rely on the
 * framework that GuiEnvironment starts before the tests.
 */
#include "UiTestSupport.h"

#include "ui/UiTheme.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace feedback::ui
{
namespace
{
using theme::Weight;

// The fourth argument clears the pixels to zero alpha, which paintedBounds relies on: leftover
// memory would count as ink. The software type keeps the pixels in ordinary memory for reading
// back.
juce::Image transparentImage(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// Bounds of all pixels that are not fully transparent.
juce::Rectangle<int> paintedBounds(const juce::Image& image)
{
    // The limits start inverted, so the first painted pixel sets all four. If none is found, right
    // stays -1 and the result is an empty rectangle.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 0)
            {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    // Right and bottom are inclusive pixel indices, hence the + 1: a single pixel at (3, 4) gives
    // left = right = 3 and a width of 1.
    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}

struct FontCase
{
    float size;
    Weight weight;
    // Extra spacing per character as a fraction of the height: 0.22 at size 11 adds about 2.42
    // units after each character.
    float tracking;
};

class ThemeFont : public ::testing::TestWithParam<FontCase>
{
};

TEST_P(ThemeFont, HeightAndLetterSpacingFollowTheArguments)
{
    const auto c = GetParam();
    const auto f = theme::font(c.size, c.weight, c.tracking);
    EXPECT_FLOAT_EQ(f.getHeight(), c.size);
    // Tracking is a fraction of the type size; the font height equals the size.
    EXPECT_NEAR(f.getExtraKerningFactor(), c.tracking, 1e-6f);
}

// The cases mix zero, positive and negative tracking, a fractional size and all three named
// weights used here, so a dropped or rounded argument shows up.
INSTANTIATE_TEST_SUITE_P(Theme, ThemeFont,
                         ::testing::Values(FontCase{10.0f, Weight::Regular, 0.0f},
                                           FontCase{11.0f, Weight::Bold, 0.22f},
                                           FontCase{12.0f, Weight::Black, 0.18f},
                                           FontCase{9.5f, Weight::Regular, -0.05f},
                                           FontCase{18.0f, Weight::Bold, 0.04f}));

// At size 12 a tracking of 0.2 adds 2.4 units per character and -0.05 removes 0.6, so the eight
// letters move clearly to either side of the untracked width.
TEST(ThemeText, TrackingWidensAndNarrowsTheText)
{
    const juce::String text = "FEEDBACK";
    const float plain = theme::textWidth(theme::font(12.0f, Weight::Regular, 0.0f), text);
    EXPECT_GT(plain, 0.0f);
    EXPECT_LT(theme::textWidth(theme::font(12.0f, Weight::Regular, -0.05f), text), plain);
    EXPECT_GT(theme::textWidth(theme::font(12.0f, Weight::Regular, 0.2f), text), plain);
}

TEST(ThemeText, WidthIsTheShapedStringBounds)
{
    const auto f = theme::font(11.0f, Weight::Bold, 0.14f);
    EXPECT_FLOAT_EQ(theme::textWidth(f, "UPPER HARMONIC"),
                    juce::GlyphArrangement::getStringBounds(f, "UPPER HARMONIC").getWidth());
    EXPECT_FLOAT_EQ(theme::textWidth(f, ""), 0.0f);
}

// The faces depend on the fonts installed on the machine, so the test works out the expected
// family and style first, instead of naming one fixed font.
TEST(ThemeText, WeightsUseTheirOwnFaces)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    juce::String family = juce::Font::getDefaultSansSerifFontName();
    // The order is the preference: the first installed name wins, and the default sans-serif name
    // stays only if none of the three is present.
    for (const char* preferred : {"Helvetica Neue", "Helvetica", "Arial"})
        if (installed.contains(preferred))
        {
            family = preferred;
            break;
        }

    const auto regular = theme::font(12.0f, Weight::Regular, 0.0f);
    const auto bold = theme::font(12.0f, Weight::Bold, 0.0f);
    const auto black = theme::font(12.0f, Weight::Black, 0.0f);
    EXPECT_EQ(regular.getTypefaceName(), family);
    EXPECT_EQ(regular.getTypefaceStyle(), "Regular");
    EXPECT_EQ(bold.getTypefaceName(), family);
    EXPECT_EQ(bold.getTypefaceStyle(), "Bold");

    // Arial Black is a family of its own, so here the weight changes the typeface name. Without
    // it, the heaviest style available in the shared family is expected, ending at Bold.
    if (installed.contains("Arial Black"))
    {
        EXPECT_EQ(black.getTypefaceName(), "Arial Black");
    }
    else
    {
        const auto styles = juce::Font::findAllTypefaceStyles(family);
        const juce::String expected = styles.contains("Black")   ? "Black"
                                      : styles.contains("Heavy") ? "Heavy"
                                                                 : "Bold";
        EXPECT_EQ(black.getTypefaceName(), family);
        EXPECT_EQ(black.getTypefaceStyle(), expected);
    }

    // Unknown weights fall back to the regular face.
    const auto unknown = theme::font(12.0f, static_cast<Weight>(7), 0.0f);
    EXPECT_EQ(unknown.getTypefaceName(), regular.getTypefaceName());
    EXPECT_EQ(unknown.getTypefaceStyle(), regular.getTypefaceStyle());

    // The bold face really is a different, heavier face.
    EXPECT_GT(theme::textWidth(bold, "SUSTAIN"), theme::textWidth(regular, "SUSTAIN"));
}

// The text area begins halfway across the image, so text drawn from the image's origin would put
// ink left of x = 60. Vertically the area spans 5 to 25, and getBottom is exclusive, so 25 is
// still inside.
TEST(ThemeText, DrawTextUsesTheColourAndArea)
{
    auto image = transparentImage(120, 30);
    {
        juce::Graphics g(image);
        theme::drawText(g, "OSMARA", theme::font(12.0f, Weight::Black, 0.18f), theme::engraved,
                        {60.0f, 5.0f, 60.0f, 20.0f}, juce::Justification::centredLeft);
    }
    const auto painted = paintedBounds(image);
    ASSERT_FALSE(painted.isEmpty());
    EXPECT_GE(painted.getX(), 60);
    EXPECT_GE(painted.getY(), 5);
    EXPECT_LE(painted.getBottom(), 25);

    // The most opaque pixel carries the engraved colour.
    juce::Colour darkest;
    // The default colour has zero alpha, so the first painted pixel replaces it. Antialiased edges
    // are only partly opaque, which is why the strongest pixel is taken and its alpha set aside in
    // the comparison.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > darkest.getAlpha())
                darkest = image.getPixelAt(x, y);
    EXPECT_EQ(darkest.withAlpha(1.0f), theme::engraved);
}

// Stripes of red at the far left and blue at the far right, green between.
juce::Image stripedImage(int w, int h, int redColumns, int blueColumns)
{
    // Clearing can be skipped because fillAll covers every pixel before the image is returned.
    juce::Image image(juce::Image::RGB, w, h, false, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(juce::Colours::lime);
    g.setColour(juce::Colours::red);
    g.fillRect(0, 0, redColumns, h);
    g.setColour(juce::Colours::blue);
    // The blue block is placed from the right edge: with a width of 1553 and 31 columns it starts
    // at x = 1522.
    g.fillRect(w - blueColumns, 0, blueColumns, h);
    return image;
}

// To cover 900 x 406, the larger ratio decides: 406 / 672 is about 0.604, against 900 / 1553 at
// about 0.580. Some 1490 source columns then fit, and the 63 left over split into 32 on the left
// and 31 on the right, exactly the stripe widths.
TEST(ThemeImageCover, NormalPlateIsCroppedByAboutThirtyTwoPixelsEachSide)
{
    // Anything but a 32-pixel crop would show red or blue at the window edges.
    const auto source = stripedImage(1553, 672, 32, 31);
    auto target = transparentImage(900, 406);
    {
        juce::Graphics g(target);
        // Nearest-neighbour sampling gives each target pixel one source colour. Interpolation
        // could blend a hidden stripe into the edge pixels and blur the exact comparison.
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        theme::drawImageCover(g, source, {0.0f, 0.0f, 900.0f, 406.0f});
    }
    for (auto [x, y] : {std::pair{0, 0}, {899, 0}, {0, 405}, {899, 405}, {450, 203}})
    {
        const auto p = target.getPixelAt(x, y);
        EXPECT_EQ(p.withAlpha(1.0f), juce::Colours::lime) << x << "," << y;
        EXPECT_GT(p.getAlpha(), 240) << x << "," << y;
    }

    // One more red column and the crop leaves it visible.
    const auto wider = stripedImage(1553, 672, 33, 31);
    auto second = transparentImage(900, 406);
    {
        juce::Graphics g(second);
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        theme::drawImageCover(g, wider, {0.0f, 0.0f, 900.0f, 406.0f});
    }
    EXPECT_EQ(second.getPixelAt(0, 200), juce::Colours::red);
}

// 1800 x 812 has the same proportions as the target, so nothing is cropped. The 100-column stripes
// become 50 pixels wide, with edges at x = 50 and x = 850; the samples sit slightly off those
// edges to avoid blended pixels.
TEST(ThemeImageCover, AdvancedPlateIsUsedWholeAtHalfScale)
{
    const auto source = stripedImage(1800, 812, 100, 100);
    auto target = transparentImage(900, 406);
    {
        juce::Graphics g(target);
        theme::drawImageCover(g, source, {0.0f, 0.0f, 900.0f, 406.0f});
    }
    EXPECT_EQ(target.getPixelAt(48, 200), juce::Colours::red);
    EXPECT_EQ(target.getPixelAt(52, 200), juce::Colours::lime);
    EXPECT_EQ(target.getPixelAt(851, 200), juce::Colours::blue);
    EXPECT_EQ(target.getPixelAt(847, 200), juce::Colours::lime);
    EXPECT_EQ(target.getPixelAt(450, 0).getAlpha(), 255);
    EXPECT_EQ(target.getPixelAt(450, 405).getAlpha(), 255);
}

// Each of the four values is cut down separately: 10.7, 20.9, 100.6 and 50.2 become 10, 20, 100
// and 50. The right edge is therefore 110, although 10.7 + 100.6 is 111.3. The 2:1 source matches
// the 2:1 result, so cropping plays no part.
TEST(ThemeImageCover, DestinationIsTruncatedToWholePixels)
{
    const auto source = stripedImage(200, 100, 0, 0);
    auto target = transparentImage(130, 80);
    {
        juce::Graphics g(target);
        theme::drawImageCover(g, source, {10.7f, 20.9f, 100.6f, 50.2f});
    }
    EXPECT_EQ(paintedBounds(target), juce::Rectangle<int>(10, 20, 100, 50));
}

TEST(ThemeImageCover, NullImageOrEmptyAreaDrawsNothing)
{
    const auto source = stripedImage(20, 20, 0, 0);
    // Covers a null image, a zero width and a negative height, each paired with an otherwise
    // usable partner so that one condition alone must stop the drawing.
    for (auto [image, area] :
         {std::pair{juce::Image(), juce::Rectangle<float>(0.0f, 0.0f, 50.0f, 50.0f)},
          {source, juce::Rectangle<float>(5.0f, 5.0f, 0.0f, 40.0f)},
          {source, juce::Rectangle<float>(5.0f, 5.0f, 40.0f, -3.0f)}})
    {
        auto target = transparentImage(50, 50);
        {
            juce::Graphics g(target);
            theme::drawImageCover(g, image, area);
        }
        EXPECT_TRUE(paintedBounds(target).isEmpty());
    }
}

struct ArtworkCase
{
    // The lookup key is an identifier made from the file name, not the name itself: bg-adv.png is
    // found as bgadv_png, with the hyphen dropped and the dot replaced.
    const char* resource;
    const char* fileName;
    int width;
    int height;
    bool alpha;
};

class ThemeArtwork : public ::testing::TestWithParam<ArtworkCase>
{
};

TEST_P(ThemeArtwork, EmbeddedImagesHaveTheirNamesSizesAndFormats)
{
    const auto c = GetParam();
    int bytes = 0;
    const auto* data = BinaryData::getNamedResource(c.resource, bytes);
    // A fatal check, because the decoding below needs real data; the size and name checks let the
    // test carry on.
    ASSERT_NE(data, nullptr);
    EXPECT_GT(bytes, 1000);
    EXPECT_LT(bytes, 2 * 1024 * 1024);
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(c.resource), c.fileName);

    const auto image = juce::ImageCache::getFromMemory(data, bytes);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), c.width);
    EXPECT_EQ(image.getHeight(), c.height);
    EXPECT_EQ(image.hasAlphaChannel(), c.alpha);
}

INSTANTIATE_TEST_SUITE_P(Theme, ThemeArtwork,
                         ::testing::Values(ArtworkCase{"bg_png", "bg.png", 1553, 672, false},
                                           ArtworkCase{"bgadv_png", "bg-adv.png", 1800, 812, false},
                                           ArtworkCase{"knob_png", "knob.png", 1024, 1024, true}));

TEST(ThemeArtworkLookup, ImageFunctionsPickTheRightResource)
{
    EXPECT_EQ(theme::backgroundImage(false).getWidth(), 1553);
    EXPECT_EQ(theme::backgroundImage(true).getWidth(), 1800);
    const auto knob = theme::knobImage();
    ASSERT_EQ(knob.getWidth(), 1024);
    // The cap is centred on a transparent surround.
    EXPECT_EQ(knob.getPixelAt(512, 512).getAlpha(), 255);
    // The cap reaches to within 30 rows of the top edge, while the last columns on the right stay
    // clear.
    EXPECT_EQ(knob.getPixelAt(512, 30).getAlpha(), 255);
    EXPECT_EQ(knob.getPixelAt(3, 3).getAlpha(), 0);
    EXPECT_EQ(knob.getPixelAt(1020, 512).getAlpha(), 0);

    // Starting at -1 proves that a failed lookup writes 0 itself.
    int bytes = -1;
    EXPECT_EQ(BinaryData::getNamedResource("missing_png", bytes), nullptr);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("missing_png"), nullptr);
}

// One area is limited by its height and the other by its width, so both branches of a fit-inside
// scale are used. Centring is checked along the axis with spare room.
TEST(ThemeLogo, KeepsItsProportionsAndIsCentredInAnyArea)
{
    const theme::Logo logo;
    auto wide = transparentImage(300, 60);
    auto tall = transparentImage(60, 300);
    {
        juce::Graphics g(wide);
        // The area stops one row short of the image, which leaves room for the light copy below
        // the mark.
        logo.draw(g, {0.0f, 0.0f, 300.0f, 59.0f});
    }
    {
        juce::Graphics g(tall);
        logo.draw(g, {0.0f, 0.0f, 60.0f, 299.0f});
    }
    const auto w = paintedBounds(wide);
    const auto t = paintedBounds(tall);
    ASSERT_FALSE(w.isEmpty());
    ASSERT_FALSE(t.isEmpty());
    EXPECT_NEAR(w.getCentreX(), 150, 2);
    EXPECT_NEAR(t.getCentreY(), 150, 2);
    const float wideAspect = static_cast<float>(w.getWidth()) / static_cast<float>(w.getHeight());
    const float tallAspect = static_cast<float>(t.getWidth()) / static_cast<float>(t.getHeight());
    // Whole-pixel bounds and the extra row of the light copy affect the two sizes differently, so
    // the ratios agree only within a tolerance.
    EXPECT_NEAR(wideAspect, tallAspect, 0.08f);
    // The mark stays inside the 1207 x 880 box scaled into the area.
    EXPECT_LE(w.getWidth(), juce::roundToInt(59.0f * 1207.0f / 880.0f) + 1);
    EXPECT_LE(t.getWidth(), 61);

    // Dark mark over a light copy one pixel lower.
    bool dark = false, light = false;
    // The dark mark must hit its exact colour at full opacity, while the light copy may be
    // translucent and is recognised by brightness.
    for (int y = 0; y < wide.getHeight(); ++y)
        for (int x = 0; x < wide.getWidth(); ++x)
        {
            const auto p = wide.getPixelAt(x, y);
            dark = dark || (p.getAlpha() == 255 && p.withAlpha(1.0f) == juce::Colour(0xFF2A2A28));
            light = light || (p.getAlpha() > 60 && p.getBrightness() > 0.95f);
        }
    EXPECT_TRUE(dark);
    EXPECT_TRUE(light);
}

TEST(ThemeLookAndFeel, MenusAndTooltipsMatchThePanel)
{
    theme::PanelLookAndFeel laf;
    const std::pair<int, juce::uint32> colours[] = {
        {juce::PopupMenu::backgroundColourId, 0xFF2B2A26},
        {juce::PopupMenu::textColourId, 0xFFE8E8E4},
        {juce::PopupMenu::headerTextColourId, 0xFFE8E8E4},
        {juce::PopupMenu::highlightedBackgroundColourId, 0xFF4A4A44},
        {juce::PopupMenu::highlightedTextColourId, 0xFFF4F4F0},
        {juce::TooltipWindow::backgroundColourId, 0xFF141412},
        {juce::TooltipWindow::textColourId, 0xFFECECEA},
        {juce::TooltipWindow::outlineColourId, 0xFF5A5A54},
    };
    // A failure prints the colour id in hexadecimal, the form in which the framework's headers
    // list these ids.
    for (auto [id, argb] : colours)
        EXPECT_EQ(laf.findColour(id), juce::Colour(argb)) << std::hex << id;

    const auto f = laf.getPopupMenuFont();
    EXPECT_FLOAT_EQ(f.getHeight(), 11.0f);
    EXPECT_NEAR(f.getExtraKerningFactor(), 0.14f, 1e-6f);
    EXPECT_EQ(f.getTypefaceStyle(), "Regular");
}
} // namespace
} // namespace feedback::ui
