#include "analysis/NoiseFloor.h"

#include <algorithm>
#include <cmath>

namespace feedback::analysis
{
namespace
{
// Time constants (seconds) towards a lower and a higher block peak.
constexpr float kFallTime = 0.1f;
constexpr float kRiseTime = 0.5f;
// How far apart the estimates kept for forgetRecent are (seconds).
constexpr double kCheckpoint = 0.05;
} // namespace

void NoiseFloor::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    now = recent = older = Estimate{};
    sinceCheckpoint = 0;
    checkpointSamples = std::max(1, static_cast<int>(kCheckpoint * newSampleRate));
    spreadSamples = std::max(1, static_cast<int>(static_cast<double>(kRiseTime) * newSampleRate));
    stepsBlock = -1;
}

void NoiseFloor::learn(float level, int numSamples) noexcept
{
    // A non-finite or negative level is no measurement of the noise.
    if (numSamples <= 0 || !(level >= 0.0f) || !std::isfinite(level))
        return;
    sinceCheckpoint += numSamples;
    if (sinceCheckpoint >= checkpointSamples)
    {
        older = recent;
        recent = now;
        sinceCheckpoint = 0;
    }
    // The loudest block of the first kCheckpoint of noise is the first estimate (the envelope
    // itself takes a few milliseconds to reach the noise); rising to it at the slow rate
    // would leave the ceiling under the noise for a second.
    if (now.heard < checkpointSamples)
    {
        now.heard += numSamples;
        now.mean = std::max(now.mean, level);
        now.ceiling = now.mean;
        return;
    }
    if (numSamples != stepsBlock)
    {
        const auto length = static_cast<float>(numSamples) / static_cast<float>(sampleRate);
        stepsBlock = numSamples;
        fallStep = 1.0f - std::exp(-length / kFallTime);
        riseStep = 1.0f - std::exp(-length / kRiseTime);
    }
    const float d = level - now.mean;
    // Noise strays from its mean by less than the mean: a larger step is something else
    // rising out of it, and counts as no more. Until the slow rate has had its time, the
    // spread is the plain average of what was heard, so that it is whole from the start.
    now.heard = std::min(now.heard + numSamples, spreadSamples);
    const float spreadStep =
        std::max(riseStep, static_cast<float>(numSamples) / static_cast<float>(now.heard));
    now.spread += (std::min(std::fabs(d), now.mean) - now.spread) * spreadStep;
    now.mean += d * (d < 0.0f ? fallStep : riseStep);
    // It falls with the estimate at once, and rises only with a block that came back up.
    const float ceiling = now.mean + kSpreads * std::min(now.spread, now.mean);
    now.ceiling = d >= 0.0f ? ceiling : std::min(now.ceiling, ceiling);
}

void NoiseFloor::forgetRecent() noexcept
{
    now = recent = older;
    sinceCheckpoint = 0;
}
} // namespace feedback::analysis
