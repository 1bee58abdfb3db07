#include "engine/Processor.h"

#include "base/FloatBits.h"
#include "base/Silence.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace feedback
{
namespace
{
constexpr double kRampSeconds = 0.02;
constexpr std::int32_t kOneBits = 0x3f800000;            // 1.0f
constexpr std::int32_t kSmallestNormalBits = 0x00800000; // FLT_MIN

int channelCount(int count) noexcept
{
    return std::clamp(count, 0, Processor::kMaxChannels);
}

// Replaces NaN and infinities, which must reach neither the output nor any filter state, by
// +0; a vector scan finds them (all exponent bits set), and only a block that has one is
// written. Returns whether it had one.
bool silenceNonFinite(float* samples, int n) noexcept
{
    std::uint32_t nonFinite = 0;
    for (int i = 0; i < n; ++i)
        nonFinite |= static_cast<std::uint32_t>((bitsOf(samples[i]) & 0x7f800000u) == 0x7f800000u);
    if (nonFinite == 0)
        return false;
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(samples[i]) <= FLT_MAX))
            samples[i] = 0.0f;
    return true;
}
} // namespace

// Hosts occasionally deliver NaN or infinities; they count as silence. A block whose first
// sample is not +0 has sound, which spares hiss the silence scan. A block with sound is
// scanned in one vector pass for the samples that a mix at unity gains would change: those
// past full scale (the limiter's; non-finite ones among them), -0 (which the silent wet
// signal's +0 turns into +0) and subnormals (which the mix flushes to zero when the host
// has set flush-to-zero). Only a block with one is looked at again.
Processor::DryScan Processor::scanDry(float* samples, int n) noexcept
{
    if (n <= 0 || (bitsOf(samples[0]) == 0 && isDigitalSilence(samples, n)))
        return {true, true};
    // Each test as a mask, which the compiler keeps in vector registers: past full scale (or
    // non-finite) when the magnitude's bits exceed 1's; -0 or subnormal when they lie under
    // the smallest normal's and the sample is not +0.
    std::uint32_t changed = 0;
    for (int i = 0; i < n; ++i)
    {
        const std::uint32_t bits = bitsOf(samples[i]);
        const auto magnitude = static_cast<std::int32_t>(bits & 0x7fffffffu);
        changed |= (0u - static_cast<std::uint32_t>(magnitude > kOneBits)) |
                   (0u - (static_cast<std::uint32_t>(magnitude < kSmallestNormalBits) &
                          static_cast<std::uint32_t>(bits != 0u)));
    }
    if (changed == 0)
        return {false, true};
    return {silenceNonFinite(samples, n) && isDigitalSilence(samples, n), false};
}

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

    // No input counts as silence: the engine hears zeros and channel 0 is written with them.
    DryScan dry{true, true};
    for (int ch = 0; ch < numIn; ++ch)
    {
        const DryScan channel = scanDry(channels[ch], n);
        dry = {dry.silent && channel.silent, dry.unchangedByUnity && channel.unchangedByUnity};
    }

    engine.process(monoInput(channels, numIn, n), wetBuffer.data(), n, settings.engine);

    const float gain = outputGain(settings.outputGainDecibels);
    if (rampsUnset)
    {
        mixRamp.jumpTo(settings.mix);
        outputGainRamp.jumpTo(gain);
        rampsUnset = false;
    }
    mixRamp.setTarget(settings.mix);
    outputGainRamp.setTarget(gain);
    lastMixShortcut = mixShortcut(settings.crossfade, dry);
    mixIntoOutputs(channels, numIn, numOut, n, settings.crossfade, dry.silent);
    mixRamp.advance(n);
    outputGainRamp.advance(n);
}

// The input channels averaged into mono; a single channel is its own mono signal.
const float* Processor::monoInput(const float* const* inputs, int numInputs, int n) noexcept
{
    if (numInputs == 1)
        return inputs[0];
    float* mono = monoBuffer.data();
    // An empty block has nothing to sum, and the scratch buffer may hold no storage yet.
    if (n <= 0)
        return mono;
    if (numInputs <= 0)
    {
        std::fill_n(mono, n, 0.0f);
        return mono;
    }
    std::copy_n(inputs[0], n, mono);
    for (int ch = 1; ch < numInputs; ++ch)
        for (int i = 0; i < n; ++i)
            mono[i] += inputs[ch][i];
    const float scale = 1.0f / static_cast<float>(numInputs);
    for (int i = 0; i < n; ++i)
        mono[i] *= scale;
    // Two finite channels near the float limit can still sum to infinity.
    silenceNonFinite(mono, n);
    return mono;
}

void Processor::mixIntoOutputs(float* const* channels, int numInputs, int numOutputs, int n,
                               bool crossfade, bool drySilent) const noexcept
{
    if (numOutputs <= 0)
        return;
    float* out0 = channels[0];
    float* out1 = numOutputs > 1 ? channels[1] : nullptr;
    if (numInputs == 0)
        std::fill_n(out0, n, 0.0f);
    if (lastMixShortcut == MixShortcut::Silence)
    {
        // Every sample mixes to +0; channel 0 holds it already if its input was silent.
        if (!drySilent)
            std::fill_n(out0, n, 0.0f);
        if (out1 != nullptr)
            std::fill_n(out1, n, 0.0f);
        return;
    }
    // Mixed to the dry signal itself, each input channel holds its output already.
    if (lastMixShortcut != MixShortcut::Dry)
    {
        mixChannel(out0, n, crossfade);
        if (out1 != nullptr && numInputs > 1)
            mixChannel(out1, n, crossfade);
    }
    // A second input has a mix of its own. Without one, the second output carries the mono
    // input, which is channel 0's dry signal, so its mix is channel 0's, sample for sample.
    if (out1 != nullptr && numInputs <= 1 && out1 != out0)
        std::copy_n(out0, n, out1);
}

// A channel's dry signal and the wet signal, in place, under the ramps' values for this
// block; the ramps themselves move on once all channels are mixed.
void Processor::mixChannel(float* channel, int n, bool crossfade) const noexcept
{
    const float* wet = wetBuffer.data();
    if (!mixRamp.isRamping() && !outputGainRamp.isRamping())
    {
        // Settled ramps: the mix and the gain are the same for the whole block.
        mixer.processBlock(channel, wet, channel, n, mixRamp.getCurrent(),
                           outputGainRamp.getCurrent(), crossfade);
        return;
    }
    LinearRamp mix = mixRamp;
    LinearRamp gain = outputGainRamp;
    for (int i = 0; i < n; ++i)
    {
        const float m = mix.next();
        channel[i] = mixer.processSample(channel[i], wet[i], m, gain.next(), crossfade);
    }
}

// With the voice silent and the ramps settled, a mix and gain that are non-negative and
// finite give mix * +0 = +0 for the wet part, so the block mixes to +0 wherever the dry part
// is +0 or -0 (a silent input, or a dry gain of 0: crossfade at mix 1, since finite input
// times +0 is a zero of either sign and +0 plus either is +0), and to the dry signal itself
// where the dry gain and the output gain are exactly 1 and the scan found no sample that
// the sum or the limiter would change.
Processor::MixShortcut Processor::mixShortcut(bool crossfade, DryScan dry) const noexcept
{
    const float m = mixRamp.getCurrent();
    const float g = outputGainRamp.getCurrent();
    if (alwaysRunSamples || mixRamp.isRamping() || outputGainRamp.isRamping() ||
        !(m >= 0.0f && m <= 1.0f && g >= 0.0f && g <= FLT_MAX) ||
        !engine.getLastBlockReport().wetSilent)
        return MixShortcut::None;
    const float dryGain = dsp::MixingStage::dryGainFor(m, crossfade);
    if (dry.silent || isPositiveZero(dryGain))
        return MixShortcut::Silence;
    if (sameBits(dryGain, 1.0f) && sameBits(g, 1.0f) && dry.unchangedByUnity)
        return MixShortcut::Dry;
    return MixShortcut::None;
}
} // namespace feedback
