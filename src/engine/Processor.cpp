#include "engine/Processor.h"

#include "analysis/Silence.h"
#include "dsp/FloatBits.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace feedback
{
namespace
{
constexpr double kRampSeconds = 0.02;

int channelCount(int count) noexcept
{
    return std::clamp(count, 0, Processor::kMaxChannels);
}

// Hosts occasionally deliver NaN or infinities; they must reach neither the output nor any
// filter state, so they count as silence. A vector scan finds them (all exponent bits set);
// only a block that has one is written.
void silenceNonFinite(float* samples, int n) noexcept
{
    std::uint32_t nonFinite = 0;
    for (int i = 0; i < n; ++i)
        nonFinite |= static_cast<std::uint32_t>((bitsOf(samples[i]) & 0x7f800000u) == 0x7f800000u);
    if (nonFinite == 0)
        return;
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(samples[i]) <= FLT_MAX))
            samples[i] = 0.0f;
}
} // namespace

void Processor::prepare(double sampleRate, int maxBlock, Layout channelLayout)
{
    const auto length = static_cast<size_t>(std::max(maxBlock, 0));
    layout = {channelCount(channelLayout.inputs), channelCount(channelLayout.outputs)};
    monoBuffer.assign(length, 0.0f);
    wetBuffer.assign(length, 0.0f);
    mixRamp.prepare(sampleRate, kRampSeconds);
    outputGainRamp.prepare(sampleRate, kRampSeconds);
    engine.prepare(sampleRate, static_cast<int>(length));
    rampsUnset = true;
}

void Processor::reset() noexcept
{
    engine.reset();
    rampsUnset = true;
}

void Processor::process(float* const* channels, int numChannels, int n,
                        const Settings& settings) noexcept
{
    const int numIn = std::min(layout.inputs, std::max(numChannels, 0));
    const int numOut = std::min(layout.outputs, std::max(numChannels, 0));
    n = std::max(n, 0);

    // A block longer than announced: the only allocation on the audio thread.
    if (monoBuffer.size() < static_cast<size_t>(n))
    {
        monoBuffer.resize(static_cast<size_t>(n), 0.0f);
        wetBuffer.resize(static_cast<size_t>(n), 0.0f);
    }

    for (int ch = 0; ch < numIn; ++ch)
        silenceNonFinite(channels[ch], n);
    // An empty block has nothing to sum, and the scratch buffer may hold no storage yet.
    if (n > 0)
        sumToMono(channels, numIn, n);

    engine.process(monoBuffer.data(), wetBuffer.data(), n, settings.engine);

    const float gain = outputGain(settings.outputGainDecibels);
    if (rampsUnset)
    {
        mixRamp.jumpTo(settings.mix);
        outputGainRamp.jumpTo(gain);
        rampsUnset = false;
    }
    mixRamp.setTarget(settings.mix);
    outputGainRamp.setTarget(gain);
    mixIntoOutputs(channels, numIn, numOut, n, settings.crossfade);
}

// The input channels averaged into mono (a copy of channel 0 for a single channel).
void Processor::sumToMono(const float* const* inputs, int numInputs, int n) noexcept
{
    float* mono = monoBuffer.data();
    if (numInputs <= 0)
    {
        std::fill_n(mono, n, 0.0f);
        return;
    }
    std::copy_n(inputs[0], n, mono);
    for (int ch = 1; ch < numInputs; ++ch)
        for (int i = 0; i < n; ++i)
            mono[i] += inputs[ch][i];
    if (numInputs >= 2)
    {
        const float scale = 1.0f / static_cast<float>(numInputs);
        for (int i = 0; i < n; ++i)
            mono[i] *= scale;
        // Two finite channels near the float limit can still sum to infinity.
        silenceNonFinite(mono, n);
    }
}

void Processor::mixIntoOutputs(float* const* channels, int numInputs, int numOutputs, int n,
                               bool crossfade) noexcept
{
    const float* wet = wetBuffer.data();
    float* out0 = numOutputs > 0 ? channels[0] : nullptr;
    float* out1 = numOutputs > 1 ? channels[1] : nullptr;
    // A second output without a second input carries the mono input as its dry signal.
    const float* dry1 = numInputs > 1 ? channels[1] : monoBuffer.data();
    if (numInputs == 0 && out0 != nullptr)
        std::fill_n(out0, n, 0.0f);
    if (mixesToSilence(out0, out1 != nullptr ? dry1 : nullptr, n))
    {
        // Every sample mixes to +0; channel 0 holds it already.
        if (out1 != nullptr)
            std::fill_n(out1, n, 0.0f);
        return;
    }
    // The ramps advance once per sample; both channels share them and the wet sample.
    for (int i = 0; i < n; ++i)
    {
        const float m = mixRamp.next();
        const float g = outputGainRamp.next();
        if (out0 != nullptr)
            out0[i] = mixer.processSample(out0[i], wet[i], m, g, crossfade);
        if (out1 != nullptr)
            out1[i] = mixer.processSample(dry1[i], wet[i], m, g, crossfade);
    }
}

// Zeros in, a silent voice and settled ramps: the mix of +0 with non-negative finite mix and
// gain is +0 in every sample, and the ramps would not move.
bool Processor::mixesToSilence(const float* dry0, const float* dry1, int n) const noexcept
{
    const float m = mixRamp.getCurrent();
    const float g = outputGainRamp.getCurrent();
    return !mixRamp.isRamping() && !outputGainRamp.isRamping() && m >= 0.0f && m <= 1.0f &&
           g >= 0.0f && g <= FLT_MAX && analysis::isDigitalSilence(wetBuffer.data(), n) &&
           (dry0 == nullptr || analysis::isDigitalSilence(dry0, n)) &&
           (dry1 == nullptr || analysis::isDigitalSilence(dry1, n));
}
} // namespace feedback
