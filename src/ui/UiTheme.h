#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace feedback::ui::theme
{
enum class Weight
{
    Regular = 0,
    Bold = 1,
    Black = 2
};

// Fixed panel colours (ARGB).
inline const juce::Colour engraved{0xFF4A4A48};
inline const juce::Colour panelBorder{0xFF6A6A68};
inline const juce::Colour tickActive{0xFF3A3A38};
inline const juce::Colour tickIdle{0xFF7A7A76};
inline const juce::Colour tickIdleDim{0xFF5F5F5A};
inline const juce::Colour indicatorDot{0xFF24231F};
inline const juce::Colour selectText{0xFF20201E};
// The preset bar's word on a file it could not load, save or delete: a dark red that reads
// on the metal.
inline const juce::Colour problemText{0xFF8C2418};
// The keyboard focus ring: the amber of the lamp's LISTEN and the About card's link.
inline const juce::Colour focusRing{0xFFD8A040};

// A font of the given height in the panel's typeface; tracking is letter
// spacing as a fraction of the type size.
juce::Font font(float size, Weight weight, float tracking);
float textWidth(const juce::Font& font, juce::StringRef text);
void drawText(juce::Graphics& g, juce::StringRef text, const juce::Font& font, juce::Colour colour,
              juce::Rectangle<float> area, juce::Justification justification);

// A small brushed-metal plate set into the panel, as the selectors and the preset bar show
// their text on.
void drawPlate(juce::Graphics& g, juce::Rectangle<float> area);

// The plate for a layout; the normal layout has a second plate at twice the panel's
// resolution for screens that show more device pixels than its own plate holds.
juce::Image backgroundImage(bool advanced, bool highResolution = false);
juce::Image knobImage();
// Scales the image uniformly so it covers the whole area, cropping the
// overflow equally on both sides.
void drawImageCover(juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area);

// The publisher's mark, stamped into the metal.
class Logo
{
public:
    Logo();
    void draw(juce::Graphics& g, juce::Rectangle<float> area) const;

private:
    juce::Path primaryPath;
    juce::Path secondaryPath;
};

// Pop-up menus and tooltips that match the panel.
class PanelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PanelLookAndFeel();
    ~PanelLookAndFeel() override;
    juce::Font getPopupMenuFont() override;
    // The window's corner grip shows only under the mouse, so the panel stays as drawn.
    void drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver,
                           bool isMouseDragging) override;
};
} // namespace feedback::ui::theme
