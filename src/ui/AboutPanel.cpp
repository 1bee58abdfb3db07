/*
 * Paints the about card over the editor and passes clicks and Escape on to its owner. The card,
 * its close button and its link are placed from the component's centre, so they follow a resize
 * without stored positions. Pointer handling reads those rectangles afresh on each event, while
 * paint lays out the text by offsets from the card's top left corner. The link's rectangle and the
 * row it covers are therefore two separate calculations that must agree. The backdrop is optional,
 * and so are both callbacks.
 */
#include "ui/AboutPanel.h"

#include "settings/Identity.h"
#include "ui/UiTheme.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace feedback::ui
{
const char* const kWebsite = identity::kWebsiteHost;

namespace
{
// The text runs from 27 to 27 + 366 = 393 in a card 420 wide, which leaves a margin of 27 on both
// sides.
constexpr float kTextLeft = 27.0f;
constexpr float kTextWidth = 366.0f;
constexpr float kLineHeight = 18.975f;
// Measured from the card's top. The fifth row starts at 157.91 + 4 × 21.59 = 244.27, a figure
// websiteLinkBounds depends on.
constexpr float kRowTop = 157.91f;
constexpr float kRowHeight = 17.59f;
constexpr float kRowPitch = 21.59f;

// The rows below do not move with this text. It starts 83 below the card's top, so four wrapped
// lines end at 83 + 4 × 18.975 = 158.9, about where the rows begin, and a fifth would be drawn
// over them.
const char* const kDescription =
    "Real-time guitar feedback emulation. Designed to sit before an amp simulator in "
    "your signal chain, generating musical feedback from a clean DI guitar signal. Hold "
    "keeps the feedback after the string fades.";

// A juce::String built straight from a char pointer expects plain ASCII, so literals with escaped
// bytes have to come through here.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

// The format this copy of the plug-in was loaded as, from the framework's wrapper.
const char* formatName()
{
    const auto wrapper = juce::PluginHostType::getPluginLoadedAs();
    if (wrapper == juce::AudioProcessor::wrapperType_VST3)
        return "VST3";
    if (wrapper == juce::AudioProcessor::wrapperType_LV2)
        return "LV2";
    if (wrapper == juce::AudioProcessor::wrapperType_Standalone)
        return "Standalone";
    return "Plug-in";
}

juce::Font descriptionFont()
{
    return theme::font(11.5f, theme::Weight::Regular, 0.0f);
}

// Shared by paint and websiteLinkBounds: the link's clickable width is measured in the font it is
// drawn with.
juce::Font valueFont()
{
    return theme::font(11.0f, theme::Weight::Regular, 0.0f);
}

// The left and top edges count as inside, the right and bottom ones do not: a span from 100 with
// width 20 takes 100 but not 120.
bool inside(juce::Rectangle<float> r, juce::Point<float> p)
{
    return p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom();
}
} // namespace

// Either text may be empty; paint then shows a dash in its row.
AboutPanel::AboutPanel(juce::String versionText, juce::String buildText)
    : version(std::move(versionText))
    , build(std::move(buildText))
{
    // Needed for the focus grab in resized to land here, and so for keyPressed to see Escape.
    setWantsKeyboardFocus(true);
}

AboutPanel::~AboutPanel() = default;

// An invalid snapshot leaves the earlier backdrop in place. Paint draws the picture unscaled from
// the top left corner, so its pixel size should match the component.
void AboutPanel::setBackdrop(const juce::Image& snapshot)
{
    // Scaling down to a third and back up is a cheap blur.
    if (snapshot.isValid())
    {
        const int w = snapshot.getWidth();
        const int h = snapshot.getHeight();
        // A side of one or two pixels divides to 0, hence the lower limit of 1.
        backdrop = snapshot
                       .rescaled(std::max(1, w / 3), std::max(1, h / 3),
                                 juce::Graphics::highResamplingQuality)
                       .rescaled(w, h, juce::Graphics::highResamplingQuality);
    }
    repaint();
}

juce::Rectangle<float> AboutPanel::dialogBounds() const
{
    const auto c = getLocalBounds().toFloat().getCentre();
    return {c.x - 210.0f, c.y - 178.5f, 420.0f, 357.0f};
}

// The right edge lies at 185 + 20 = 205 from the centre, 5 inside the card's edge at 210.
juce::Rectangle<float> AboutPanel::closeButtonBounds() const
{
    const auto c = getLocalBounds().toFloat().getCentre();
    return {c.x + 185.0f, c.y - 168.5f, 20.0f, 22.0f};
}

// Has to match the last row of paint. The card starts 210 left of and 178.5 above the centre, so
// -77 is 133 from its left, where values are drawn, and 65.77 is 244.27 from its top, the fifth
// row. Moving the rows means changing this too.
juce::Rectangle<float> AboutPanel::websiteLinkBounds() const
{
    const auto c = getLocalBounds().toFloat().getCentre();
    return {c.x - 77.0f, c.y + 65.77f, theme::textWidth(valueFont(), kWebsite), kRowHeight};
}

juce::StringArray AboutPanel::wrapWords(const juce::String& text, const juce::Font& font,
                                        float maxWidth)
{
    juce::StringArray lines;
    juce::String line;
    for (const auto& word : juce::StringArray::fromTokens(text, " ", ""))
    {
        const auto candidate = line.isEmpty() ? word : line + " " + word;
        // The check for an empty line lets a word wider than maxWidth take a line of its own,
        // without an empty line before it.
        if (line.isNotEmpty() && theme::textWidth(font, candidate) > maxWidth)
        {
            lines.add(line);
            line = word;
        }
        else
        {
            line = candidate;
        }
    }
    // The last line is still pending when the words run out. Empty text yields no lines.
    if (line.isNotEmpty())
        lines.add(line);
    return lines;
}

void AboutPanel::mouseMove(const juce::MouseEvent& e)
{
    // The hand appears over the same three areas that mouseDown reacts to; keep the two in step.
    const bool pointing = inside(closeButtonBounds(), e.position) ||
                          inside(websiteLinkBounds(), e.position) ||
                          !inside(dialogBounds(), e.position);
    setMouseCursor(pointing ? juce::MouseCursor::PointingHandCursor
                            : juce::MouseCursor::NormalCursor);
}

void AboutPanel::mouseDown(const juce::MouseEvent& e)
{
    // The link lies inside the card, so a click on it opens the page and leaves the card up.
    if (inside(websiteLinkBounds(), e.position))
    {
        if (openLink)
            openLink(juce::URL(identity::kWebsiteUrl));
        return;
    }
    if ((inside(closeButtonBounds(), e.position) || !inside(dialogBounds(), e.position)) && onClose)
        onClose();
}

// Any other key is reported as unused, so it can travel on to the parent component.
bool AboutPanel::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey && onClose)
    {
        onClose();
        return true;
    }
    return false;
}

void AboutPanel::resized()
{
    // So that Escape reaches the card as soon as it is placed.
    grabKeyboardFocus();
}

void AboutPanel::paint(juce::Graphics& g)
{
    const auto dialog = dialogBounds();
    const float dx = dialog.getX();
    const float dy = dialog.getY();
    const auto cl = juce::Justification::centredLeft;

    if (backdrop.isValid())
        g.drawImageAt(backdrop, 0, 0);
    g.fillAll(juce::Colour(0xFF0F0F0E).withAlpha(0.72f));

    g.setColour(juce::Colours::black.withAlpha(0.5f));
    // The shadow reaches 2 beyond each side and, being shifted down, 6 + 361 - 357 = 10 below the
    // card.
    g.fillRoundedRectangle(dx - 2.0f, dy + 6.0f, 424.0f, 361.0f, 10.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF34332F), dx, dy,
                                           juce::Colour(0xFF26251F), dx, dy + 357.0f, false));
    g.fillRoundedRectangle(dx, dy, 420.0f, 357.0f, 8.0f);
    g.setColour(juce::Colour(0xFF5A5A54));
    g.drawRoundedRectangle(dx + 0.5f, dy + 0.5f, 419.0f, 356.0f, 8.0f, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.12f));
    g.drawLine(dx + 8.0f, dy + 1.0f, dx + 412.0f, dy + 1.0f, 1.0f);

    theme::drawText(g, utf8("\xc3\x97"), theme::font(18.0f, theme::Weight::Regular, 0.0f),
                    juce::Colour(0xFF9A9A96), closeButtonBounds(), juce::Justification::centred);

    theme::drawText(g, identity::kVendor, theme::font(13.0f, theme::Weight::Black, 0.18f),
                    juce::Colour(0xFFE8E8E4), {dx + kTextLeft, dy + 25.0f, kTextWidth, 18.0f}, cl);
    theme::drawText(g, identity::kProductName, theme::font(18.0f, theme::Weight::Bold, 0.04f),
                    juce::Colour(0xFFCFCFCA), {dx + kTextLeft, dy + 46.0f, kTextWidth, 21.0f}, cl);

    const auto lines = wrapWords(kDescription, descriptionFont(), kTextWidth);
    for (int i = 0; i < lines.size(); ++i)
        theme::drawText(g, lines[i], descriptionFont(), juce::Colour(0xFFB8B8B2),
                        {dx + kTextLeft, dy + 83.0f + static_cast<float>(i) * kLineHeight,
                         kTextWidth, kLineHeight},
                        cl);

    const auto dash = utf8("\xe2\x80\x94");
    // Labels and values pair up by position, and the loop runs over exactly five: a new row needs
    // an entry in both and a new count.
    const juce::String labels[] = {"Version", "Build", "Type", "Publisher", "Website"};
    const juce::String values[] = {
        version.isEmpty() ? dash : version, build.isEmpty() ? dash : build,
        utf8("Audio Effect \xc2\xb7 ") + formatName() + utf8(" \xc2\xb7 Mono In / Mono Out"),
        identity::kVendor, kWebsite};
    for (int i = 0; i < 5; ++i)
    {
        const float y = dy + kRowTop + static_cast<float>(i) * kRowPitch;
        theme::drawText(g, labels[i].toUpperCase(),
                        theme::font(10.0f, theme::Weight::Regular, 0.08f), juce::Colour(0xFF8A8A86),
                        {dx + kTextLeft, y, kTextWidth, kRowHeight}, cl);
        // Compared by text, so the link colour follows the value and not the row number.
        const bool isLink = values[i] == kWebsite;
        theme::drawText(g, values[i], valueFont(), juce::Colour(isLink ? 0xFFD8A040 : 0xFFE8E8E4),
                        {dx + 133.0f, y, 260.0f, kRowHeight}, cl);
    }

    g.setColour(juce::Colours::white.withAlpha(0.08f));
    g.drawLine(dx + kTextLeft, dy + 279.87f, dx + 393.0f, dy + 279.87f, 1.0f);

    theme::drawText(g, utf8("Built with JUCE 8 \xc2\xb7 \xc2\xa9 2026 ") + identity::kVendor,
                    theme::font(10.0f, theme::Weight::Regular, 0.0f), juce::Colour(0xFF8A8A86),
                    {dx + kTextLeft, dy + 294.87f, kTextWidth, 16.0f}, cl);
    theme::drawText(g, "VST is a trademark of Steinberg Media Technologies GmbH.",
                    theme::font(9.5f, theme::Weight::Regular, 0.0f), juce::Colour(0xFF6F6F6B),
                    {dx + kTextLeft, dy + 316.87f, kTextWidth, 15.19f}, cl);
}
} // namespace feedback::ui
