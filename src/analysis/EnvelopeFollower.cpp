/*
 * Turns rise and fall times into per-sample smoothing steps, recomputed whenever the rate or a
 * time changes.
 */
#include "analysis/EnvelopeFollower.h"

#include <algorithm>
#include <cmath>

namespace feedback::analysis
{
void EnvelopeFollower::prepare(double sampleRate) noexcept
{
    rate = static_cast<float>(sampleRate);
    updateCoefficients();
    reset();
}

void EnvelopeFollower::setTimes(float attackSeconds, float releaseSeconds) noexcept
{
    attackTime = std::min(attackSeconds, releaseSeconds);
    releaseTime = releaseSeconds;
    updateCoefficients();
}

void EnvelopeFollower::updateCoefficients() noexcept
{
    // At 48000 Hz, 0.01 s gives 1 - exp(-1/480), about 0.0021 per sample.
    attackStep = 1.0f - std::exp(-1.0f / (attackTime * rate));
    releaseStep = 1.0f - std::exp(-1.0f / (releaseTime * rate));
}
} // namespace feedback::analysis
