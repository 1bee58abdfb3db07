#include "analysis/SustainAnalyzer.h"

#include "base/Largest.h"

#include <algorithm>
#include <cmath>

namespace feedback::analysis
{
void SustainAnalyzer::prepare(double sampleRate) noexcept
{
    // 80 ms time constant: e^(-1 / (0.08 * rate)).
    const float smoothingCoeff = std::exp(-12.5f / static_cast<float>(sampleRate));
    state = {0, 0.0f, 0.0f, 0.0f, smoothingCoeff, 1.0f - smoothingCoeff};
    history.fill(0.0f);
    lastEnvelope = 0.0f;
    repeatsInWindow = kWindowSize;
    sumsFromRing = true;
    startTrip();
}

void SustainAnalyzer::countRepeats(int taken) noexcept
{
    // Each value in sets the sums apart from the ring, but the one that brings the index
    // round to 0, which rebuilds them from it.
    sumsFromRing = state.writeIndex == 0;
    // The run's values are the latest in the ring: the repeats of its last one are counted
    // back from it, and carry on the count from before the run if every one of them repeats.
    const auto at = [this](int back)
    { return history[static_cast<size_t>((state.writeIndex - back) & (kWindowSize - 1))]; };
    const float last = at(1);
    // A run longer than the ring has overwritten its own first values: only the ring's
    // length of them can still be counted.
    taken = std::min(taken, kWindowSize);
    int repeats = 1;
    while (repeats < taken && sameBits(at(repeats + 1), last))
        ++repeats;
    if (repeats == taken && sameBits(last, lastEnvelope))
        repeats = std::min(repeatsInWindow + taken, kWindowSize);
    repeatsInWindow = repeats;
    lastEnvelope = last;
}

bool SustainAnalyzer::isAtRest() const noexcept
{
    // Far under the quiet limit, the sums rebuilt from the ring keep the score on its quiet
    // branch, where a settled score stays as it is.
    const float value = lastEnvelope;
    return repeatsInWindow >= kWindowSize && value >= 0.0f && value < 0.5f * kQuietMean &&
           sameBits(state.sum + (value - value), state.sum) &&
           sameBits(state.sumOfSquares + (value * value - value * value), state.sumOfSquares) &&
           state.sum * kInverseWindow < kQuietMean &&
           sameBits(state.steadiness * state.smoothingCoeff, state.steadiness);
}

void SustainAnalyzer::skipRepeats(int n) noexcept
{
    if (n <= 0)
        return;
    const int end = state.writeIndex + n;
    state.writeIndex = end % kWindowSize;
    // process() rebuilds the sums each time the ring comes round to 0. The slots passed over
    // keep their values: the lane sums take them as the trip's, whenever they come to them.
    if (end >= kWindowSize && !sumsFromRing)
        rebuildSums();
}

float SustainAnalyzer::largestOfLatest(int count) const noexcept
{
    const int start = (state.writeIndex - count + kWindowSize) & (kWindowSize - 1);
    const int first = std::min(count, kWindowSize - start);
    return std::max(largestValue(history.data() + start, first),
                    largestValue(history.data(), count - first));
}

void SustainAnalyzer::rebuildSums() noexcept
{
    const Sums rebuilt = takeRingSums();
    state.sum = rebuilt.sum;
    state.sumOfSquares = rebuilt.sumOfSquares;
    sumsFromRing = true;
}

void SustainAnalyzer::startTrip() noexcept
{
    laneTotals.fill(0.0);
    laneSquares.fill(0.0);
    summedUpTo = 0;
}

void SustainAnalyzer::sumSlotsUpTo(int end) noexcept
{
    // Independent lanes in double: exact enough for any float envelope, and cheap. Both sums
    // in one pass, which widens each value once.
    const int whole = end - end % kLanes;
    for (int i = summedUpTo; i < whole; i += kLanes)
        for (size_t lane = 0; lane < kLanes; ++lane)
        {
            const auto e = static_cast<double>(history[static_cast<size_t>(i) + lane]);
            laneTotals[lane] += e;
            laneSquares[lane] += e * e;
        }
    summedUpTo = std::max(summedUpTo, whole);
}

SustainAnalyzer::Sums SustainAnalyzer::takeRingSums() noexcept
{
    sumSlotsUpTo(kWindowSize);
    double total = 0.0;
    double totalOfSquares = 0.0;
    for (size_t lane = 0; lane < kLanes; ++lane)
    {
        total += laneTotals[lane];
        totalOfSquares += laneSquares[lane];
    }
    startTrip();
    return {static_cast<float>(total), static_cast<float>(totalOfSquares)};
}
} // namespace feedback::analysis
