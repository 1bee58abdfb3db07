#pragma once

#include "state/FeedbackState.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace feedback::render::plot
{
// The look of the timeline picture: a dark plate, quiet grids, one colour per state.
namespace colour
{
inline const juce::Colour background{0xff111318};
inline const juce::Colour panel{0xff191c23};
inline const juce::Colour border{0xff2b303b};
inline const juce::Colour grid{0xff242833};
inline const juce::Colour gridStrong{0xff363c4a};
inline const juce::Colour text{0xffdde1e8};
inline const juce::Colour dimText{0xff8b94a5};
inline const juce::Colour input{0xff8ea2c0};
inline const juce::Colour output{0xffe8893a};
inline const juce::Colour target{0xffffd166};
inline const juce::Colour detected{0xff4fc3f7};
inline const juce::Colour intensity{0xfff4f1ea};
inline const juce::Colour held{0xff8ff0ff};
} // namespace colour

juce::Colour stateColour(state::FeedbackState s);

juce::Font font(float height, bool bold = false);

// Note names with octave numbers, C4 being middle C.
juce::String noteName(int midiNote);
double midiToHz(int midiNote);

// A tick step from a 1-2-5 series that leaves at least minSpacing pixels between ticks.
double niceStep(double span, double pixels, double minSpacing);

// Up to three decimals, without trailing zeros: "0.125", "0.5", "2".
juce::String shortNumber(double value);

struct LegendItem
{
    juce::String label;
    juce::Colour colour;
};

// Swatches with labels, reading left to right and ending at the row's right edge.
void drawLegend(juce::Graphics& g, juce::Rectangle<float> row, float scale,
                const std::vector<LegendItem>& items, float swatchHeight);
} // namespace feedback::render::plot
