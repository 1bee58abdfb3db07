#include "analysis/EnvelopeFollower.h"

#include <cmath>

namespace feedback::analysis
{
void EnvelopeFollower::prepare(double sampleRate, float attackSeconds,
                               float releaseSeconds) noexcept
{
    const auto rate = static_cast<float>(sampleRate);
    attackCoeff = std::exp(-1.0f / (attackSeconds * rate));
    releaseCoeff = std::exp(-1.0f / (releaseSeconds * rate));
    envelope = 0.0f;
}

float EnvelopeFollower::processSample(float x) noexcept
{
    const float r = std::fabs(x);
    // A tie falls back to the release coefficient, so a flat input never counts as rising.
    const float c = r > envelope ? attackCoeff : releaseCoeff;
    envelope = envelope + (r - envelope) * (1.0f - c);
    return envelope;
}
} // namespace feedback::analysis
