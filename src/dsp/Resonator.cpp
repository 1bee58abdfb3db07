#include "dsp/Resonator.h"

#include "base/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
namespace
{
constexpr auto kPiF = static_cast<float>(kPi);
// The coefficients glide towards a new tuning with an 8 ms time constant.
constexpr float kCoefficientRate = 1.0f / 0.008f;
} // namespace

Resonator::Targets Resonator::targetsFor(float frequencyHz, float q, double sampleRate) noexcept
{
    return {coefficientFor(frequencyHz, sampleRate), 1.0f / std::max(q, 0.1f),
            glideSmoothing(sampleRate)};
}

float Resonator::coefficientFor(float frequencyHz, double sampleRate) noexcept
{
    const auto fs = static_cast<float>(sampleRate);
    // The negated comparison also sends a NaN frequency to the floor.
    const float fc = !(frequencyHz >= 10.0f) ? 10.0f : std::min(frequencyHz, 0.45f * fs);
    return std::tan(kPiF * fc / fs);
}

float Resonator::glideSmoothing(double sampleRate) noexcept
{
    return 1.0f - std::exp(-kCoefficientRate / static_cast<float>(sampleRate));
}

void Resonator::setFrequency(float frequencyHz, float q, double sampleRate) noexcept
{
    const Targets targets = targetsFor(frequencyHz, q, sampleRate);
    targetG = targets.g;
    targetK = targets.k;
    coeffSmoothing = targets.smoothing;
    // An unprimed resonator jumps straight to its tuning; later calls move only the targets.
    if (!primed)
    {
        g = targetG;
        k = targetK;
        primed = true;
    }
}

// Clears the signal memory only: coefficients and primed stay, so a later setFrequency still moves
// just the targets.
void Resonator::reset() noexcept
{
    state1 = 0.0f;
    state2 = 0.0f;
}
} // namespace feedback::dsp
