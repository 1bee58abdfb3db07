#include "dsp/Resonator.h"

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
void Resonator::setFrequency(float frequencyHz, float q, double sampleRate) noexcept
{
    const auto fs = static_cast<float>(sampleRate);
    // The negated comparison also sends a NaN frequency to the floor.
    const float fc = !(frequencyHz >= 10.0f) ? 10.0f : std::min(frequencyHz, 0.45f * fs);
    targetG = std::tan(3.14159265f * fc / fs);
    targetK = 1.0f / std::max(q, 0.1f);
    coeffSmoothing = 1.0f - std::exp(-124.99999f / fs);
    if (!primed)
    {
        g = targetG;
        k = targetK;
        primed = true;
    }
}

float Resonator::processSample(float x) noexcept
{
    g += coeffSmoothing * (targetG - g);
    k += coeffSmoothing * (targetK - k);
    const float h = 1.0f / (1.0f + g * (g + k));
    const float bp = h * (state1 + g * (x - state2));
    const float lp = state2 + g * bp;
    state1 = 2.0f * bp - state1;
    state2 = 2.0f * lp - state2;
    return k * bp;
}

void Resonator::reset() noexcept
{
    state1 = 0.0f;
    state2 = 0.0f;
}
} // namespace feedback::dsp
