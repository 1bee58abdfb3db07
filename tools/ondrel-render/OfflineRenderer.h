#pragma once

#include "WaveEnvelope.h"
#include "engine/Processor.h"
#include "settings/ParameterTable.h"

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

// The parameters' values in force from a time of the input on.
struct ScheduledValues
{
    double seconds = 0.0;
    settings::ParameterValues values{};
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

// Runs the effect's processor over a WAV file the way a host bounces a track: prepared
// for a fixed channel layout, then one block of blockSize samples at a time (the last one
// shorter) over the input followed by the processor's tail of silence, under the flushing
// of denormals a host's plug-in frame provides. Writes a 32-bit float WAV at the input's
// rate; the output file appears only when the whole render succeeded.
class OfflineRenderer
{
public:
    using Progress = std::function<void(double fraction)>;

    // The parameters' plain values from the start, and later ones in time order, each taking
    // effect at the first block that starts at or after its time, as a host's automation
    // lands at a block.
    explicit OfflineRenderer(const settings::ParameterValues& values,
                             std::vector<ScheduledValues> later = {});

    bool render(const RenderRequest& request, const Progress& progress, RenderResult& result,
                std::string& error);

private:
    std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& file, std::string& error);

    Processor processor;
    Processor::Settings settings;
    std::vector<ScheduledValues> scheduled;
    juce::WavAudioFormat wavFormat;
};
} // namespace feedback::render
