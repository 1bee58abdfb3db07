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

    // The follower for a run of samples, its state in a local that the compiler keeps in a
    // register: the members would be stored and reloaded around every ring write of the
    // other analysers in the same loop. end() hands the state back.
    struct Run
    {
        float envelope;
        float riseStep; // 1 - attack coefficient
        float fallStep; // 1 - release coefficient

        float next(float x) noexcept
        {
            const float r = std::fabs(x);
            // A tie falls back to the release coefficient, so a flat input never counts as
            // rising.
            envelope = envelope + (r - envelope) * (r > envelope ? riseStep : fallStep);
            return envelope;
        }
    };
    Run begin() const noexcept { return {envelope, attackStep, releaseStep}; }
    void end(const Run& run) noexcept { envelope = run.envelope; }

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

inline float EnvelopeFollower::processSample(float x) noexcept
{
    Run run = begin();
    const float e = run.next(x);
    end(run);
    return e;
}
} // namespace feedback::analysis
