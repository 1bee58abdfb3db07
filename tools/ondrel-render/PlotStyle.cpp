/*
 * Small helpers that give the timeline picture its look: state colours, fonts, note names and
 * frequencies, tick steps, number labels and legends. They keep no state of their own; drawLegend
 * alone paints, and it leaves its font and last colour set on the graphics context.
 */
#include "PlotStyle.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace feedback::render::plot
{
juce::Colour stateColour(state::FeedbackState s)
{
    switch (s)
    {
    case state::FeedbackState::Idle:
        return juce::Colour{0xff3b404c};
    case state::FeedbackState::Listening:
        return juce::Colour{0xff3d7fc4};
    case state::FeedbackState::Armed:
        return juce::Colour{0xff27b3a2};
    case state::FeedbackState::Blooming:
        return juce::Colour{0xfff2a93b};
    case state::FeedbackState::Sustaining:
        return juce::Colour{0xffe4573d};
    case state::FeedbackState::Decaying:
        return juce::Colour{0xff9a6ad8};
    }
    // A value outside the named states gets the same colour as Idle.
    return juce::Colour{0xff3b404c};
}

// Note 69 gives index 69 % 12 = 9 and octave 69 / 12 - 1 = 4, so "A4". The note must not be
// negative, because a negative remainder would become a huge index.
juce::String noteName(int midiNote)
{
    static const std::array<const char*, 12> names{"C",  "C#", "D",  "D#", "E",  "F",
                                                   "F#", "G",  "G#", "A",  "A#", "B"};
    return juce::String(names[static_cast<size_t>(midiNote % 12)]) +
           juce::String(midiNote / 12 - 1);
}

double midiToHz(int midiNote)
{
    // Equal temperament around A4: twelve semitones double the frequency, so note 81 is 880 Hz.
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

double niceStep(double span, double pixels, double minSpacing)
{
    static const std::array<double, 16> steps{0.01, 0.02, 0.05, 0.1,  0.2,  0.25, 0.5,   1.0,
                                              2.0,  5.0,  10.0, 15.0, 30.0, 60.0, 120.0, 300.0};
    // The steps rise, so the first that fits is the finest. For 10 s over 1488 pixels and a
    // spacing of 90, 0.5 gives 74 pixels and fails, and 1.0 gives 149 and is taken. The span must
    // be above zero.
    for (const double step : steps)
        if (pixels * step / span >= minSpacing)
            return step;
    return 600.0;
}

juce::String shortNumber(double value)
{
    auto text = juce::String(value, 3);
    // Zeros are trimmed only after a decimal point, so a whole number's own zeros stay: "10.000"
    // becomes "10." and then "10".
    if (text.containsChar('.'))
        text = text.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    // A tiny negative value such as -0.0001 rounds to "-0.000" and is trimmed to "-0".
    return text == "-0" ? juce::String("0") : text;
}

juce::Font font(float height, bool bold)
{
    auto options = juce::FontOptions{}.withHeight(height);
    return juce::Font(bold ? options.withStyle("Bold") : options);
}

void drawLegend(juce::Graphics& g, juce::Rectangle<float> row, float scale,
                const std::vector<LegendItem>& items, float swatchHeight)
{
    g.setFont(font(14.0f * scale));
    const float swatch = 12.0f * scale;
    const float pad = 6.0f * scale;
    const float spacing = 18.0f * scale;
    // The labels are measured first, because the total width decides where the leftmost swatch
    // starts.
    std::vector<float> widths;
    float total = 0.0f;
    for (const auto& item : items)
    {
        widths.push_back(juce::GlyphArrangement::getStringWidth(g.getCurrentFont(), item.label));
        total += swatch + pad + widths.back() + (total > 0.0f ? spacing : 0.0f);
    }
    float x = row.getRight() - total;
    for (size_t i = 0; i < items.size(); ++i)
    {
        g.setColour(items[i].colour);
        g.fillRoundedRectangle(x, row.getCentreY() - swatchHeight * 0.5f, swatch, swatchHeight,
                               std::min(2.0f * scale, swatchHeight * 0.5f));
        x += swatch + pad;
        g.setColour(colour::text);
        g.drawText(items[i].label,
                   juce::Rectangle<float>(x, row.getY(), widths[i] + 2.0f * scale, row.getHeight()),
                   juce::Justification::centredLeft, false);
        x += widths[i] + spacing;
    }
}
} // namespace feedback::render::plot
