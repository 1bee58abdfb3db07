#pragma once

namespace feedback::analysis
{
// Rectified, one-pole smoothed level of the input, with separate rise and fall times.
class EnvelopeFollower
{
public:
    void prepare(double sampleRate, float attackSeconds, float releaseSeconds) noexcept;
    float processSample(float x) noexcept;

    float getEnvelope() const noexcept { return envelope; }
    float getAttackCoeff() const noexcept { return attackCoeff; }
    float getReleaseCoeff() const noexcept { return releaseCoeff; }

private:
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;
};
} // namespace feedback::analysis
