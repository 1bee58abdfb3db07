/*
 * Supplies the look the panel's controls share: fonts, text, embedded images, the plate, the logo
 * and the colours of menus, tooltips and dialogs. A font request goes through faceFor, which
 * settles on installed faces once and keeps them in function statics. Callers pass one font to
 * both textWidth and drawText, so a measured width agrees with what is painted. The drawing
 * functions take their target rectangle from the caller and keep no state between calls.
 */
#include "ui/UiTheme.h"

#include <BinaryData.h>

#include <cmath>

namespace feedback::ui::theme
{
namespace
{
struct Face
{
    juce::String name;
    juce::String style;
};

const juce::String& familyName()
{
    // Runs once, on the first call, so the slow search of installed fonts is not repeated. Fonts
    // installed later are not noticed until the next start.
    static const juce::String name = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        // In order of preference: the first name that is installed wins, and the system's default
        // sans serif is the fallback.
        for (const char* preferred : {"Helvetica Neue", "Helvetica", "Arial"})
            if (installed.contains(preferred))
                return juce::String(preferred);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return name;
}

const Face& faceFor(Weight weight)
{
    static const Face regular{familyName(), "Regular"};
    static const Face bold{familyName(), "Bold"};
    static const Face black = []
    {
        // Arial Black is a family of its own with the weight in its name, hence the style
        // "Regular". It is preferred whatever family was chosen above; without it, the heaviest
        // style found in that family is used, ending at "Bold".
        if (juce::Font::findAllTypefaceNames().contains("Arial Black"))
            return Face{"Arial Black", "Regular"};
        const auto styles = juce::Font::findAllTypefaceStyles(familyName());
        const juce::String style = styles.contains("Black")   ? "Black"
                                   : styles.contains("Heavy") ? "Heavy"
                                                              : "Bold";
        return Face{familyName(), style};
    }();

    switch (weight)
    {
    case Weight::Bold:
        return bold;
    case Weight::Black:
        return black;
    case Weight::Regular:
        // Leaves the switch for the return below, which also covers a value that matches no case.
        break;
    }
    return regular;
}

juce::Image imageFromResource(const char* resourceName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource(resourceName, size);
    // An unknown resource name gives a null image, which drawImageCover skips.
    if (data == nullptr || size <= 0)
        return {};
    // The cache hands back the decoded image on repeated calls while it still holds it, so asking
    // again is cheap.
    return juce::ImageCache::getFromMemory(data, size);
}

// The mark: an open ring with a dot at its centre and a horn swelling out of
// the gap, drawn in a 1207 x 880 box.
constexpr const char* kLogoPrimary = "M 803.73 650 A 420 420 0 1 1 803.73 230 L 656.51 315 "
                                     "A 250 250 0 1 0 656.51 565 Z";
// Two half circles of radius 110 make the dot around (440, 440), which is also the centre of the
// ring's 420 and 250 arcs. The horn ends at x = 1207, the box's right edge.
constexpr const char* kLogoSecondary =
    "M 550 440 A 110 110 0 1 0 330 440 A 110 110 0 1 0 550 440 Z "
    "M 1207 255 L 1207 625 L 640 452 Q 612 440 640 428 Z";
// Logo::draw scales by these, so they must change together with the path coordinates.
constexpr float kLogoWidth = 1207.0f;
constexpr float kLogoHeight = 880.0f;
} // namespace

juce::Font font(float size, Weight weight, float tracking)
{
    const auto& face = faceFor(weight);
    juce::Font result(
        juce::FontOptions().withName(face.name).withStyle(face.style).withHeight(size));
    // Tracking is a share of the requested size: 0.06 at size 11 adds 0.66 pixels per character.
    // JUCE wants a share of the font's height, hence the division, and the height test keeps it
    // from dividing by zero.
    if (!juce::approximatelyEqual(tracking, 0.0f) && result.getHeight() > 0.0f)
        result = result.withExtraKerningFactor(tracking * size / result.getHeight());
    return result;
}

float textWidth(const juce::Font& f, juce::StringRef text)
{
    return juce::GlyphArrangement::getStringBounds(f, text).getWidth();
}

void drawText(juce::Graphics& g, juce::StringRef text, const juce::Font& f, juce::Colour colour,
              juce::Rectangle<float> area, juce::Justification justification)
{
    g.setFont(f);
    g.setColour(colour);
    // The false turns off JUCE's own ellipsis, so callers shorten long text beforehand.
    g.drawText(juce::String(text), area, justification, false);
}

juce::Image backgroundImage(bool advanced, bool highResolution)
{
    // The advanced background has a single image, so highResolution makes no difference to it.
    if (advanced)
        return imageFromResource("bgadv_png");
    return imageFromResource(highResolution ? "bg2x_png" : "bg_png");
}

juce::Image knobImage()
{
    return imageFromResource("knob_png");
}

void drawPlate(juce::Graphics& g, juce::Rectangle<float> area)
{
    const float x = area.getX();
    const float y = area.getY();
    const float w = area.getWidth();
    const float h = area.getHeight();
    juce::ColourGradient plate(juce::Colour(0xFFAEA3AA), x, y, juce::Colour(0xFFAEA3AA), x + w, y,
                               false);
    // Both ends share one colour, with the lighter stop 63% of the way across: 126 pixels in on a
    // 200 pixel plate.
    plate.addColour(0.63, juce::Colour(0xFFD7D5C3));
    g.setGradientFill(plate);
    g.fillRoundedRectangle(area, 4.0f);

    // Edge shades make the plate look set into the panel.
    {
        // Restores the caller's clip region at the end of the block. The clip itself keeps the
        // straight bands below from spilling past the rounded corners.
        juce::Graphics::ScopedSaveState saved(g);
        juce::Path outline;
        outline.addRoundedRectangle(x, y, w, h, 4.0f, 4.0f);
        g.reduceClipRegion(outline);

        // Fades to the same colour at zero alpha, so the band thins out without shifting in hue.
        const auto shade = [&g](juce::Colour colour, juce::Point<float> from, juce::Point<float> to,
                                juce::Rectangle<float> band)
        {
            g.setGradientFill(
                juce::ColourGradient(colour, from, colour.withAlpha(0.0f), to, false));
            g.fillRect(band);
        };
        const auto black = juce::Colours::black;
        const auto white = juce::Colours::white;
        // Dark along the top and left, light along the bottom and right, as if lit from the upper
        // left. The top band is 6 pixels deep and the others 2.
        shade(black.withAlpha(0.42f), {x, y}, {x, y + 6.0f}, {x, y, w, 6.0f});
        shade(white.withAlpha(0.34f), {x, y + h}, {x, y + h - 2.0f}, {x, y + h - 2.0f, w, 2.0f});
        shade(black.withAlpha(0.18f), {x, y}, {x + 2.0f, y}, {x, y, 2.0f, h});
        shade(white.withAlpha(0.16f), {x + w, y}, {x + w - 2.0f, y}, {x + w - 2.0f, y, 2.0f, h});
    }
}

void drawImageCover(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    // Also keeps zero sizes out of the divisions below.
    if (!image.isValid() || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    const auto imageW = static_cast<float>(image.getWidth());
    const auto imageH = static_cast<float>(image.getHeight());
    // The larger ratio fills the area and crops the rest. A 400 x 200 image in a 100 x 100 area
    // gives max(0.25, 0.5) = 0.5, so a 200 x 200 piece is taken, starting at x = 100 and y = 0.
    const float scale = std::max(area.getWidth() / imageW, area.getHeight() / imageH);
    const float srcW = area.getWidth() / scale;
    const float srcH = area.getHeight() / scale;
    const float srcX = (imageW - srcW) * 0.5f;
    const float srcY = (imageH - srcH) * 0.5f;

    g.drawImage(image, static_cast<int>(area.getX()), static_cast<int>(area.getY()),
                static_cast<int>(area.getWidth()), static_cast<int>(area.getHeight()),
                juce::roundToInt(srcX), juce::roundToInt(srcY), juce::roundToInt(srcW),
                juce::roundToInt(srcH), false);
}

// Parses the path strings once, so that draw only has to transform them.
Logo::Logo()
    : primaryPath(juce::Drawable::parseSVGPath(kLogoPrimary))
    , secondaryPath(juce::Drawable::parseSVGPath(kLogoSecondary))
{
}

void Logo::draw(juce::Graphics& g, juce::Rectangle<float> area) const
{
    // The smaller ratio, so the whole mark fits, unlike drawImageCover. In a 300 x 88 area the
    // scale is 0.1 and the mark is 120.7 wide.
    const float s =
        std::min(area.getWidth() * (1.0f / kLogoWidth), area.getHeight() * (1.0f / kLogoHeight));
    // Scales about the origin first, then moves by half the space left over, 89.65 pixels at the
    // left in that example, plus the area's own position.
    const auto transform = juce::AffineTransform::scale(s).translated(
        (area.getWidth() - kLogoWidth * s) * 0.5f + area.getX(),
        (area.getHeight() - kLogoHeight * s) * 0.5f + area.getY());

    // A light copy one pixel lower makes the dark mark look stamped in.
    const auto lower = transform.translated(0.0f, 1.0f);
    // Both light copies are drawn before either dark shape, so the light edge of one cannot cover
    // the other.
    g.setColour(juce::Colours::white.withAlpha(0.5f));
    g.fillPath(primaryPath, lower);
    g.fillPath(secondaryPath, lower);

    g.setColour(juce::Colour(0xFF2A2A28));
    g.fillPath(primaryPath, transform);
    g.fillPath(secondaryPath, transform);
}

// These are defaults by colour ID: a component that sets its own colour for an ID keeps it.
// PresetBar::buildMenu passes the plate's look and feel to its menu so that menus find them too.
PanelLookAndFeel::PanelLookAndFeel()
{
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFF2B2A26));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xFFE8E8E4));
    setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xFFE8E8E4));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFF4A4A44));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFFF4F4F0));
    setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xFF141412));
    setColour(juce::TooltipWindow::textColourId, juce::Colour(0xFFECECEA));
    setColour(juce::TooltipWindow::outlineColourId, juce::Colour(0xFF5A5A54));
    // The preset bar's questions: the menus' dark, with the focus ring's amber on the field.
    setColour(juce::AlertWindow::backgroundColourId, juce::Colour(0xFF2B2A26));
    setColour(juce::AlertWindow::textColourId, juce::Colour(0xFFE8E8E4));
    setColour(juce::AlertWindow::outlineColourId, juce::Colour(0xFF5A5A54));
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xFF1C1B18));
    setColour(juce::TextEditor::textColourId, juce::Colour(0xFFF4F4F0));
    setColour(juce::TextEditor::highlightColourId, juce::Colour(0xFF4A4A44));
    setColour(juce::TextEditor::outlineColourId, juce::Colour(0xFF5A5A54));
    setColour(juce::TextEditor::focusedOutlineColourId, focusRing);
    setColour(juce::CaretComponent::caretColourId, juce::Colour(0xFFF4F4F0));
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF3A3934));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xFFE8E8E4));
    // JUCE's V4 style outlines text buttons with the combo box's outline colour, so this reaches
    // the dialog's buttons as well.
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xFF5A5A54));
}

PanelLookAndFeel::~PanelLookAndFeel() = default;

juce::Font PanelLookAndFeel::getPopupMenuFont()
{
    return font(11.0f, Weight::Regular, 0.14f);
}

void PanelLookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver,
                                         bool isMouseDragging)
{
    // The grip stays hidden until it is pointed at. Testing the drag too keeps it in view when the
    // pointer slips off during a resize.
    if (!isMouseOver && !isMouseDragging)
        return;
    // Three engraved diagonals, each with its light edge one pixel lower.
    const auto size = static_cast<float>(std::min(w, h));
    const auto right = static_cast<float>(w) - 3.0f;
    const auto bottom = static_cast<float>(h) - 3.0f;
    for (const float offset : {0.3f, 0.55f, 0.8f})
    {
        // The distance from the corner to where the line meets each side. At 16 x 16 the corner is
        // (13, 13) and the distances are 4.8, 8.8 and 12.8, so the first line runs from (8.2, 13)
        // to (13, 8.2).
        const float d = size * offset;
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        g.drawLine(right - d, bottom + 1.0f, right, bottom - d + 1.0f, 1.0f);
        g.setColour(engraved);
        g.drawLine(right - d, bottom, right, bottom - d, 1.0f);
    }
}
} // namespace feedback::ui::theme
