#pragma once

#include "WaveEnvelope.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace feedback::render
{
struct RenderRequest
{
    juce::File input;
    juce::File output;
    int blockSize = 512;
    bool stereo = false; // mono input to a stereo output
};

// What the engine reported after one block.
struct BlockRecord
{
    std::int64_t startSample = 0;
    Engine::BlockReport report;
};

struct RenderResult
{
    double sampleRate = 0.0;
    int inputChannels = 0;
    int outputChannels = 0;
    std::int64_t inputSamples = 0;
    std::int64_t tailSamples = 0;
    std::vector<BlockRecord> blocks;
    WaveEnvelope input;
    WaveEnvelope output;
    float peak = 0.0f; // largest output magnitude over all channels
    double processingSeconds = 0.0;

    std::int64_t totalSamples() const noexcept { return inputSamples + tailSamples; }
};

// Runs the processor over a WAV file the way a host bounces a track: a fixed bus
// layout, prepareToPlay, then one processBlock per block of blockSize samples (the last
// one shorter) over the input followed by the processor's tail of silence. Writes a
// 32-bit float WAV at the input's rate; the output file appears only when the whole
// render succeeded.
class OfflineRenderer
{
public:
    using Progress = std::function<void(double fraction)>;

    explicit OfflineRenderer(plugin::PluginProcessor& processorToRun);

    bool render(const RenderRequest& request, const Progress& progress, RenderResult& result,
                std::string& error);

private:
    std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& file, std::string& error);
    bool prepare(int numIn, int numOut, double rate, int blockSize, std::string& error);

    plugin::PluginProcessor& processor;
    juce::WavAudioFormat wavFormat;
};
} // namespace feedback::render
