#pragma once

#include "base/Silence.h"

#include <algorithm>
#include <cmath>

namespace feedback::analysis
{
// Rectified, one-pole smoothed level of the input, with separate rise and fall times.
class EnvelopeFollower
{
public:
    // Clears the envelope; the rise and fall times keep their settings.
    void prepare(double sampleRate) noexcept;
    // Takes effect at once, at the prepared rate. The follower rises at least as fast as it
    // falls: an attack longer than the release is taken as the release.
    void setTimes(float attackSeconds, float releaseSeconds) noexcept;
    void reset() noexcept { envelope = 0.0f; }
    // One sample in, the envelope out. Inline: the block loop calls it for every input
    // sample, on a copy of the follower that the compiler keeps in registers.
    float processSample(float x) noexcept
    {
        const float r = std::fabs(x);
        // Towards a rising input the rise's step goes further, towards a falling one the
        // fall's goes less far: either way the larger result is the one the direction
        // chooses, the same float without a compare and select in the chain from sample
        // to sample. A flat input gives the same value both ways.
        const float d = r - envelope;
        envelope = std::max(envelope + d * attackStep, envelope + d * releaseStep);
        return envelope;
    }

    // A zero in leaves the envelope exactly as it is (at 0, or where flushing the tiny
    // decrement to zero holds it), so every further zero gives the same output.
    bool isAtRest() const noexcept
    {
        return sameBits(envelope + (0.0f - envelope) * releaseStep, envelope) && !(0.0f > envelope);
    }

    float getEnvelope() const noexcept { return envelope; }

private:
    void updateCoefficients() noexcept;

    float rate = 0.0f;
    float attackTime = 0.0f;
    float releaseTime = 0.0f;
    // One minus each smoothing coefficient: the share of the distance covered per sample.
    float attackStep = 0.0f;
    float releaseStep = 0.0f;
    float envelope = 0.0f;
};

} // namespace feedback::analysis
