#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace feedback::dsp
{
// The last step of every output sample: dry/wet law, output gain and a soft limiter
// that joins the straight line at full scale and never exceeds 1.5.
class MixingStage
{
public:
    // crossfade true scales the dry signal by 1 - mix; false keeps it at full level
    // and adds the wet signal on top.
    float processSample(float dry, float wet, float mix, float gain, bool crossfade) const noexcept;

    // n samples at a fixed mix and gain, each with the bits processSample gives it. out may
    // be dry itself.
    void processBlock(const float* dry, const float* wet, float* out, int n, float mix, float gain,
                      bool crossfade) const noexcept;

    // The dry signal's share under either law.
    static float dryGainFor(float mix, bool crossfade) noexcept
    {
        return crossfade ? 1.0f - mix : 1.0f;
    }

private:
    static float limit(float y) noexcept;
};

// Inline: it runs once per sample and channel.
inline float MixingStage::processSample(float dry, float wet, float mix, float gain,
                                        bool crossfade) const noexcept
{
    return limit((mix * wet + dryGainFor(mix, crossfade) * dry) * gain);
}

inline void MixingStage::processBlock(const float* dry, const float* wet, float* out, int n,
                                      float mix, float gain, bool crossfade) const noexcept
{
    const float dryGain = dryGainFor(mix, crossfade);
    // A pass the compiler vectorises, noting any sample the limiter must bend (or a NaN);
    // at sane levels there is none and the block is done.
    std::uint32_t overFullScale = 0;
    for (int i = 0; i < n; ++i)
    {
        const float y = (mix * wet[i] + dryGain * dry[i]) * gain;
        out[i] = y;
        overFullScale |= static_cast<std::uint32_t>(!(std::fabs(y) <= 1.0f));
    }
    if (overFullScale == 0)
        return;
    for (int i = 0; i < n; ++i)
        out[i] = limit(out[i]);
}

inline float MixingStage::limit(float y) noexcept
{
    const float magnitude = std::fabs(y);
    if (magnitude <= 1.0f)
        return y;
    // Equal value and slope at |y| = 1, approaching 1.5 for large |y|. In single
    // precision tanh reaches exactly 1 for large arguments, so the ceiling is kept
    // just below 1.5.
    constexpr float kCeiling = 1.49999988f;
    const float limited = std::min(1.0f + 0.5f * std::tanh(2.0f * magnitude - 2.0f), kCeiling);
    return std::copysign(limited, y);
}
} // namespace feedback::dsp
