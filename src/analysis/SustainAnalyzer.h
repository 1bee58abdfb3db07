#pragma once

#include <array>

namespace feedback::analysis
{
// Scores how evenly the envelope has held over the last 4096 samples: 1 for a note
// ringing at a constant level, lower for attacks and fast playing, decaying to 0 in silence.
class SustainAnalyzer
{
public:
    static constexpr int kWindowSize = 4096;

    void prepare(double sampleRate) noexcept;
    float process(float envelope) noexcept;

    float getSteadiness() const noexcept { return steadiness; }
    float getSmoothingCoeff() const noexcept { return smoothingCoeff; }
    float getSum() const noexcept { return sum; }
    float getSumOfSquares() const noexcept { return sumOfSquares; }
    int getWriteIndex() const noexcept { return writeIndex; }

private:
    std::array<float, kWindowSize> history{};
    int writeIndex = 0;
    float sum = 0.0f;
    float sumOfSquares = 0.0f;
    float steadiness = 0.0f;
    float smoothingCoeff = 0.0f;
};
} // namespace feedback::analysis
