#pragma once

#include "analysis/Silence.h"

#include <algorithm>
#include <array>
#include <cmath>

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

    // The analyser for a run of samples, its state in locals (see Run); end() hands it back.
    struct Run;
    Run begin() noexcept;
    void end(const Run& run) noexcept;
    // The window holds one quiet value throughout and the score is settled, so that value in
    // changes nothing but the ring position (and rebuilds the sums from the unchanged ring),
    // which skipRepeats(n) does as n calls of process with it would.
    bool isAtRest() const noexcept;
    void skipRepeats(int n) noexcept;
    float getLastEnvelope() const noexcept { return lastEnvelope; }
    // The largest of the last count envelope values in (count at most kWindowSize), taken in
    // the order they came in, from 0.
    float largestOfLatest(int count) const noexcept;

    float getSteadiness() const noexcept { return steadiness; }
    float getSum() const noexcept { return sum; }
    float getSumOfSquares() const noexcept { return sumOfSquares; }

private:
    struct Sums
    {
        float sum;
        float sumOfSquares;
    };
    Sums ringSums() const noexcept;
    void rebuildSums() noexcept;

    static constexpr float kInverseWindow = 1.0f / static_cast<float>(kWindowSize);
    static constexpr float kQuietMean = 0.001f; // about -60 dB below full scale

    std::array<float, kWindowSize> history{};
    int writeIndex = 0;
    // How many of the latest envelope values equal the last one, up to the window's length.
    float lastEnvelope = 0.0f;
    int repeatsInWindow = kWindowSize;
    float sum = 0.0f;
    float sumOfSquares = 0.0f;
    // The sums are what rebuildSums gives for the ring as it is, so skipped repeats, which
    // leave the ring alone, need not rebuild them again.
    bool sumsFromRing = true;
    float steadiness = 0.0f;
    float smoothingCoeff = 0.0f;
    float smoothingStep = 0.0f; // 1 - smoothingCoeff
};

// Everything process() changes but the ring, as locals the compiler keeps in registers
// across a block's loop; the ring is written through the analyser.
struct SustainAnalyzer::Run
{
    float next(float envelope) noexcept;

    static_assert((kWindowSize & (kWindowSize - 1)) == 0, "the ring index wraps by a mask");

    SustainAnalyzer& analyzer;
    int writeIndex;
    float lastEnvelope;
    int repeatsInWindow;
    float sum;
    float sumOfSquares;
    bool sumsFromRing;
    float steadiness;
    float smoothingCoeff;
    float smoothingStep;
};

inline SustainAnalyzer::Run SustainAnalyzer::begin() noexcept
{
    return {*this,        writeIndex,   lastEnvelope, repeatsInWindow, sum,
            sumOfSquares, sumsFromRing, steadiness,   smoothingCoeff,  smoothingStep};
}

inline void SustainAnalyzer::end(const Run& run) noexcept
{
    writeIndex = run.writeIndex;
    lastEnvelope = run.lastEnvelope;
    repeatsInWindow = run.repeatsInWindow;
    sum = run.sum;
    sumOfSquares = run.sumOfSquares;
    sumsFromRing = run.sumsFromRing;
    steadiness = run.steadiness;
}

inline float SustainAnalyzer::process(float envelope) noexcept
{
    Run run = begin();
    const float score = run.next(envelope);
    end(run);
    return score;
}

// Inline: the block pipeline calls it for every input sample.
inline float SustainAnalyzer::Run::next(float envelope) noexcept
{
    float& slot = analyzer.history[static_cast<size_t>(writeIndex)];
    const float old = slot;
    slot = envelope;
    writeIndex = (writeIndex + 1) & (kWindowSize - 1);
    repeatsInWindow =
        sameBits(envelope, lastEnvelope) ? std::min(repeatsInWindow + 1, kWindowSize) : 1;
    lastEnvelope = envelope;

    // Running sums keep the cost constant per sample. Once per trip round the ring they
    // are rebuilt from it, so the rounding left behind by a loud burst (or an overflow)
    // cannot outlive the burst and skew the steadiness of every later note.
    sum += envelope - old;
    sumOfSquares += envelope * envelope - old * old;
    sumsFromRing = false;
    if (writeIndex == 0)
    {
        const Sums rebuilt = analyzer.ringSums();
        sum = rebuilt.sum;
        sumOfSquares = rebuilt.sumOfSquares;
        sumsFromRing = true;
    }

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
    steadiness = steadiness + (target - steadiness) * smoothingStep;
    return steadiness;
}
} // namespace feedback::analysis
