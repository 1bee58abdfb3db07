#include "dsp/MixingStage.h"

#include <cmath>

namespace feedback::dsp
{
float MixingStage::processSample(float dry, float wet, float mix, float gain,
                                 bool crossfade) const noexcept
{
    const float dryGain = crossfade ? 1.0f - mix : 1.0f;
    const float y = (mix * wet + dryGain * dry) * gain;
    const float magnitude = std::fabs(y);
    if (magnitude <= 1.0f)
        return y;
    // Equal value and slope at |y| = 1, approaching 1.5 for large |y|.
    return std::copysign(1.0f + 0.5f * std::tanh(2.0f * magnitude - 2.0f), y);
}
} // namespace feedback::dsp
