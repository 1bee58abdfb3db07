#pragma once

#include "OfflineRenderer.h"

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace feedback::render
{
// A picture of one render: input and output waveforms, the engine's state and intensity,
// and the target and detected pitch on a note grid, over a shared time axis.
class TimelinePlot
{
public:
    TimelinePlot(const RenderResult& result, juce::String title, juce::String details);

    juce::Image draw(int width, int height) const;
    bool writePng(const juce::File& file, int width, int height, std::string& error) const;

private:
    struct Frame; // pixel geometry of one drawing

    void drawHeader(juce::Graphics& g, const Frame& f) const;
    void drawTimeGrid(juce::Graphics& g, const Frame& f) const;
    void drawWaveform(juce::Graphics& g, const Frame& f) const;
    void drawFeedback(juce::Graphics& g, const Frame& f) const;
    void drawPitch(juce::Graphics& g, const Frame& f) const;
    void drawPanel(juce::Graphics& g, const Frame& f, juce::Rectangle<float> area,
                   const juce::String& name) const;
    void drawTailMarker(juce::Graphics& g, const Frame& f, juce::Rectangle<float> area) const;

    const RenderResult& result;
    juce::String title;
    juce::String details;
};
} // namespace feedback::render
