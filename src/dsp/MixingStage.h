#pragma once

#include <algorithm>
#include <cmath>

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
};

// Inline: it runs once per sample and channel.
inline float MixingStage::processSample(float dry, float wet, float mix, float gain,
                                        bool crossfade) const noexcept
{
    const float dryGain = crossfade ? 1.0f - mix : 1.0f;
    const float y = (mix * wet + dryGain * dry) * gain;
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
