#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace feedback::render
{
// The smallest and largest sample of every few samples, over all channels: enough to
// draw a waveform of a long file without keeping the file.
class WaveEnvelope
{
public:
    static constexpr int kSamplesPerBin = 32;

    struct Bin
    {
        float low = 0.0f;
        float high = 0.0f;
    };

    void add(const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

    // The range of the samples from first to last (exclusive), by whole bins.
    Bin range(std::int64_t firstSample, std::int64_t lastSample) const;

    std::int64_t numSamples() const noexcept { return count; }

private:
    std::vector<Bin> bins;
    std::int64_t count = 0;
};
} // namespace feedback::render
