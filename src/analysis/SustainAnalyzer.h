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

    // Everything a sample reads or changes but the ring. The block loop keeps a copy in
    // locals, which the compiler keeps in registers (the members would be stored and
    // reloaded around every ring write), steps it through the analyser, which writes the
    // ring, and hands it back with endRun.
    struct PerSample
    {
        int writeIndex;
        float sum;
        float sumOfSquares;
        float steadiness;
        float smoothingCoeff;
        float smoothingStep;
    };
    PerSample perSample() const noexcept { return state; }
    // Samples up to and including the next one that brings the ring index round to 0.
    static int samplesToWrap(const PerSample& s) noexcept { return kWindowSize - s.writeIndex; }
    float next(PerSample& s, float envelope) noexcept;
    // A sample that does not bring the ring index round to 0: no wrap, no rebuild to check.
    float nextWithinRing(PerSample& s, float envelope) noexcept;
    // Takes back the state after `taken` samples stepped on it (the last value and its
    // repeats are read back from the ring, out of the per-sample path).
    void endRun(const PerSample& s, int taken) noexcept;

    // The window holds one quiet value throughout and the score is settled, so that value in
    // changes nothing but the ring position (and rebuilds the sums from the unchanged ring),
    // which skipRepeats(n) does as n calls of process with it would.
    bool isAtRest() const noexcept;
    void skipRepeats(int n) noexcept;
    float getLastEnvelope() const noexcept { return lastEnvelope; }
    // The largest of the last count envelope values in (count at most kWindowSize), taken in
    // the order they came in, from 0.
    float largestOfLatest(int count) const noexcept;

    float getSteadiness() const noexcept { return state.steadiness; }
    float getSum() const noexcept { return state.sum; }
    float getSumOfSquares() const noexcept { return state.sumOfSquares; }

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

    // Inline, so that the state stays in registers: its address never leaves the loop.
    void enter(PerSample& s, float envelope) noexcept;
    static float score(PerSample& s) noexcept;

    std::array<float, kWindowSize> history{};
    PerSample state{};
    float lastEnvelope = 0.0f;
    int repeatsInWindow = kWindowSize;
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
};

inline void SustainAnalyzer::endRun(const PerSample& s, int taken) noexcept
{
    state = s;
    if (taken == 0)
        return;
    countRepeats(taken);
    sumSlotsUpTo(state.writeIndex);
}

inline float SustainAnalyzer::process(float envelope) noexcept
{
    PerSample s = state;
    const float score = next(s, envelope);
    endRun(s, 1);
    return score;
}

// Inline, like the rest of the step: the block loop calls it for every input sample.
inline void SustainAnalyzer::enter(PerSample& s, float envelope) noexcept
{
    float& slot = history[static_cast<size_t>(s.writeIndex)];
    const float old = slot;
    slot = envelope;
    // Running sums keep the cost constant per sample. Once per trip round the ring they
    // are rebuilt from it, so the rounding left behind by a loud burst (or an overflow)
    // cannot outlive the burst and skew the steadiness of every later note.
    s.sum += envelope - old;
    s.sumOfSquares += envelope * envelope - old * old;
}

inline float SustainAnalyzer::nextWithinRing(PerSample& s, float envelope) noexcept
{
    enter(s, envelope);
    ++s.writeIndex;
    return score(s);
}

inline float SustainAnalyzer::next(PerSample& s, float envelope) noexcept
{
    static_assert((kWindowSize & (kWindowSize - 1)) == 0, "the ring index wraps by a mask");
    enter(s, envelope);
    s.writeIndex = (s.writeIndex + 1) & (kWindowSize - 1);
    if (s.writeIndex == 0)
    {
        const Sums rebuilt = takeRingSums();
        s.sum = rebuilt.sum;
        s.sumOfSquares = rebuilt.sumOfSquares;
    }
    return score(s);
}

inline float SustainAnalyzer::score(PerSample& s) noexcept
{
    // The mean, a product with a power of two, is under the quiet limit exactly when the sum
    // is under the limit times the window: the quiet branch needs no product.
    if (s.sum < kQuietSum)
    {
        s.steadiness = s.steadiness * s.smoothingCoeff;
        return s.steadiness;
    }

    const float mean = s.sum * kInverseWindow;
    const float variance = s.sumOfSquares * kInverseWindow - mean * mean;
    // Rounding in the running sums can push the variance slightly below zero.
    const float deviation = std::sqrt(std::max(0.0f, variance));
    const float cv = deviation / (mean + 0.000001f);
    const float target = cv > 1.0f ? 0.0f : 1.0f - cv;
    s.steadiness = s.steadiness + (target - s.steadiness) * s.smoothingStep;
    return s.steadiness;
}
} // namespace feedback::analysis
