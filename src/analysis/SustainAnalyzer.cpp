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

void SustainAnalyzer::rebuildSums() noexcept
{
    // Independent lanes in double: exact enough for any float envelope, and cheap.
    constexpr int kLanes = 8;
    std::array<double, kLanes> totals{};
    std::array<double, kLanes> squares{};
    for (size_t i = 0; i < history.size(); i += kLanes)
        for (size_t lane = 0; lane < kLanes; ++lane)
        {
            const auto e = static_cast<double>(history[i + lane]);
            totals[lane] += e;
            squares[lane] += e * e;
        }
    double total = 0.0;
    double totalOfSquares = 0.0;
    for (size_t lane = 0; lane < kLanes; ++lane)
    {
        total += totals[lane];
        totalOfSquares += squares[lane];
    }
    sum = static_cast<float>(total);
    sumOfSquares = static_cast<float>(totalOfSquares);
}
} // namespace feedback::analysis
