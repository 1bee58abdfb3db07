#include "analysis/SustainAnalyzer.h"

#include <cmath>

namespace feedback::analysis
{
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
} // namespace feedback::analysis
