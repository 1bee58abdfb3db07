#include "analysis/SustainAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace feedback::analysis
{
namespace
{
constexpr float kInverseWindow = 1.0f / static_cast<float>(SustainAnalyzer::kWindowSize);
constexpr float kQuietMean = 0.001f;
} // namespace

void SustainAnalyzer::prepare(double sampleRate) noexcept
{
    // 80 ms time constant: e^(-1 / (0.08 * rate)).
    smoothingCoeff = std::exp(-12.5f / static_cast<float>(sampleRate));
    history.fill(0.0f);
    writeIndex = 0;
    sum = 0.0f;
    sumOfSquares = 0.0f;
    steadiness = 0.0f;
}

float SustainAnalyzer::process(float envelope) noexcept
{
    const float old = history[static_cast<size_t>(writeIndex)];
    history[static_cast<size_t>(writeIndex)] = envelope;
    writeIndex = (writeIndex + 1) % kWindowSize;

    // Running sums keep the cost constant per sample; they are never rebuilt from the ring.
    sum += envelope - old;
    sumOfSquares += envelope * envelope - old * old;

    const float mean = sum * kInverseWindow;
    if (mean < kQuietMean)
    {
        steadiness = steadiness * smoothingCoeff;
        return steadiness;
    }

    const float variance = sumOfSquares * kInverseWindow - mean * mean;
    // Rounding in the running sums can push the variance slightly below zero.
    const float deviation = std::sqrt(std::max(0.0f, variance));
    const float cv = deviation / (mean + 0.000001f);
    const float target = cv > 1.0f ? 0.0f : 1.0f - cv;
    steadiness = steadiness + (target - steadiness) * (1.0f - smoothingCoeff);
    return steadiness;
}
} // namespace feedback::analysis
