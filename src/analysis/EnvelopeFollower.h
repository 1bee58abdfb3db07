#pragma once

#include "analysis/Silence.h"

#include <cmath>

namespace feedback::analysis
{
// Rectified, one-pole smoothed level of the input, with separate rise and fall times.
class EnvelopeFollower
{
public:
    // Clears the envelope; the rise and fall times keep their settings.
    void prepare(double sampleRate) noexcept;
    // Takes effect at once, at the prepared rate.
    void setTimes(float attackSeconds, float releaseSeconds) noexcept;
    void reset() noexcept { envelope = 0.0f; }
    float processSample(float x) noexcept;

    // A zero in leaves the envelope exactly as it is (at 0, or where flushing the tiny
    // decrement to zero holds it), so every further zero gives the same output.
    bool isAtRest() const noexcept
    {
        return sameBits(envelope + (0.0f - envelope) * (1.0f - releaseCoeff), envelope) &&
               !(0.0f > envelope);
    }

    float getEnvelope() const noexcept { return envelope; }

private:
    void updateCoefficients() noexcept;

    float rate = 0.0f;
    float attackTime = 0.0f;
    float releaseTime = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;
};

// Inline: the block pipeline calls it for every input sample.
inline float EnvelopeFollower::processSample(float x) noexcept
{
    const float r = std::fabs(x);
    // A tie falls back to the release coefficient, so a flat input never counts as rising.
    const float attack = attackCoeff;
    const float release = releaseCoeff;
    const float c = r > envelope ? attack : release;
    envelope = envelope + (r - envelope) * (1.0f - c);
    return envelope;
}
} // namespace feedback::analysis
