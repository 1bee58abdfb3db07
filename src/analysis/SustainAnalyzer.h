#pragma once

#include "base/Silence.h"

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
    // How many of the latest envelope values equal the last one, up to the window's length.
    int getRepeats() const noexcept { return repeatsInWindow; }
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
    // The sums of the ring as it is, rebuilt lane by lane; the trip round the ring starts
    // again from slot 0.
    Sums takeRingSums() noexcept;
    void rebuildSums() noexcept;
    // Brings the lane sums up to the last whole group of lanes before slot end, every slot
    // since the last call written in this trip (or passed over unchanged).
    void sumSlotsUpTo(int end) noexcept;
    void startTrip() noexcept;
    // The last value, its repeats and whether the sums are the ring's, after a run of taken
    // values (at least one) that left the ring index where it is now.
    void countRepeats(int taken) noexcept;

    static constexpr float kInverseWindow = 1.0f / static_cast<float>(kWindowSize);
    static constexpr float kQuietMean = 0.001f; // about -60 dB below full scale
    static constexpr float kQuietSum = kQuietMean * static_cast<float>(kWindowSize);

    std::array<float, kWindowSize> history{};
    int writeIndex = 0;
    float lastEnvelope = 0.0f;
    int repeatsInWindow = kWindowSize;
    float sum = 0.0f;
    float sumOfSquares = 0.0f;
    // The sums are what rebuildSums gives for the ring as it is, so skipped repeats, which
    // leave the ring alone, need not rebuild them again.
    bool sumsFromRing = true;
    // The rebuild's lane sums over the slots below summedUpTo, taken block by block as a trip
    // round the ring writes them, in slot order as a scan of the whole ring would: the
    // rebuild at the trip's end adds only the slots after them, and finds none of them
    // evicted from the cache. The slots from summedUpTo to the write index wait for a later
    // call; none is written again before the rebuild has taken it. Sums that are the ring's
    // have just been rebuilt at slot 0, so their trip holds nothing yet.
    static constexpr int kLanes = 8;
    std::array<double, kLanes> laneTotals{};
    std::array<double, kLanes> laneSquares{};
    int summedUpTo = 0;
    float steadiness = 0.0f;
    float smoothingCoeff = 0.0f;
    float smoothingStep = 0.0f; // 1 - smoothingCoeff
};

// Everything process() changes but the ring, as locals the compiler keeps in registers
// across a block's loop; the ring is written through the analyser. The last value and its
// repeats are read back from the ring at the run's end, out of the per-sample path.
struct SustainAnalyzer::Run
{
    // Samples up to and including the next one that brings the ring index round to 0.
    int samplesToWrap() const noexcept { return kWindowSize - writeIndex; }
    float next(float envelope) noexcept;
    // A sample that does not bring the ring index round to 0: no wrap, no rebuild to check.
    float nextWithinRing(float envelope) noexcept;

    static_assert((kWindowSize & (kWindowSize - 1)) == 0, "the ring index wraps by a mask");

    SustainAnalyzer& analyzer;
    int writeIndex;
    int taken; // values written in this run
    float sum;
    float sumOfSquares;
    float steadiness;
    float smoothingCoeff;
    float smoothingStep;

private:
    void enter(float envelope) noexcept;
    float score() noexcept;
};

inline SustainAnalyzer::Run SustainAnalyzer::begin() noexcept
{
    return {*this, writeIndex, 0, sum, sumOfSquares, steadiness, smoothingCoeff, smoothingStep};
}

// Inline, so that the run stays in registers: its address never leaves the block's loop.
inline void SustainAnalyzer::end(const Run& run) noexcept
{
    sum = run.sum;
    sumOfSquares = run.sumOfSquares;
    steadiness = run.steadiness;
    if (run.taken == 0)
        return;
    writeIndex = run.writeIndex;
    countRepeats(run.taken);
    sumSlotsUpTo(writeIndex);
}

inline float SustainAnalyzer::process(float envelope) noexcept
{
    Run run = begin();
    const float score = run.next(envelope);
    end(run);
    return score;
}

// Inline, like the rest of the run: the block pipeline calls it for every input sample.
inline void SustainAnalyzer::Run::enter(float envelope) noexcept
{
    float& slot = analyzer.history[static_cast<size_t>(writeIndex)];
    const float old = slot;
    slot = envelope;
    ++taken;
    // Running sums keep the cost constant per sample. Once per trip round the ring they
    // are rebuilt from it, so the rounding left behind by a loud burst (or an overflow)
    // cannot outlive the burst and skew the steadiness of every later note.
    sum += envelope - old;
    sumOfSquares += envelope * envelope - old * old;
}

inline float SustainAnalyzer::Run::nextWithinRing(float envelope) noexcept
{
    enter(envelope);
    ++writeIndex;
    return score();
}

inline float SustainAnalyzer::Run::next(float envelope) noexcept
{
    enter(envelope);
    writeIndex = (writeIndex + 1) & (kWindowSize - 1);
    if (writeIndex == 0)
    {
        const Sums rebuilt = analyzer.takeRingSums();
        sum = rebuilt.sum;
        sumOfSquares = rebuilt.sumOfSquares;
    }
    return score();
}

inline float SustainAnalyzer::Run::score() noexcept
{
    // The mean, a product with a power of two, is under the quiet limit exactly when the sum
    // is under the limit times the window: the quiet branch needs no product.
    if (sum < kQuietSum)
    {
        steadiness = steadiness * smoothingCoeff;
        return steadiness;
    }

    const float mean = sum * kInverseWindow;
    const float variance = sumOfSquares * kInverseWindow - mean * mean;
    // Rounding in the running sums can push the variance slightly below zero.
    const float deviation = std::sqrt(std::max(0.0f, variance));
    const float cv = deviation / (mean + 0.000001f);
    const float target = cv > 1.0f ? 0.0f : 1.0f - cv;
    steadiness = steadiness + (target - steadiness) * smoothingStep;
    return steadiness;
}
} // namespace feedback::analysis
