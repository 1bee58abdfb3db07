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
} // namespace feedback::analysis
