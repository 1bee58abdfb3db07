/*
 * Folds samples into low/high pairs as they arrive, then merges neighbouring pairs to answer range
 * queries.
 */
#include "WaveEnvelope.h"

#include <algorithm>

namespace feedback::render
{
void WaveEnvelope::add(const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        // count runs on across calls, so a bin can span two buffers. Starting from a real sample
        // keeps zero out of bins that never reach it.
        if (count % kSamplesPerBin == 0)
            bins.push_back({buffer.getSample(0, i), buffer.getSample(0, i)});
        Bin& bin = bins.back();
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = buffer.getSample(ch, i);
            bin.low = std::min(bin.low, x);
            bin.high = std::max(bin.high, x);
        }
        ++count;
    }
}

WaveEnvelope::Bin WaveEnvelope::range(std::int64_t firstSample, std::int64_t lastSample) const
{
    // With no bins, last would be -1 and the clamp limits would cross.
    if (bins.empty())
        return {};
    const auto last = static_cast<std::int64_t>(bins.size()) - 1;
    const std::int64_t from = std::clamp<std::int64_t>(firstSample / kSamplesPerBin, 0, last);
    // The end rounds up and stays past from, so at least one bin is read: 40 to 70 gives bins 1
    // and 2.
    const std::int64_t to = std::clamp<std::int64_t>(
        (lastSample + kSamplesPerBin - 1) / kSamplesPerBin, from + 1, last + 1);
    Bin result = bins[static_cast<size_t>(from)];
    for (auto b = from + 1; b < to; ++b)
    {
        result.low = std::min(result.low, bins[static_cast<size_t>(b)].low);
        result.high = std::max(result.high, bins[static_cast<size_t>(b)].high);
    }
    return result;
}
} // namespace feedback::render
