#include "analysis/PlayingDetector.h"

#include "base/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace feedback::analysis
{
namespace
{
// Rates in radians or reciprocal seconds, each formed in single precision.
constexpr auto kHighPassOmega = static_cast<float>(kTwoPi * 2000.0); // 2 kHz corner
constexpr float kTransientRise = 1.0f / 0.001f;                      // 1 ms
constexpr float kTransientFall = 1.0f / 0.02f;                       // 20 ms
constexpr float kTransientAverage = 1.0f / 0.1f;                     // 100 ms
static_assert(kTransientRise >= kTransientFall, "the per-sample step takes the larger result");

// Times in seconds, in single precision (the sample counts fall a sample short of the
// decimal products at some rates).
constexpr float kHoldoff = 0.04f;     // between two transients
constexpr float kChunk = 0.005f;      // one entry of the peak history
constexpr float kDropHoldoff = 0.11f; // after an attack, before a drop can count
// After an attack or a pick over ringing strings, before another such pick can count: the
// attack's own brightness settles, and a pick is at least this far from the next.
constexpr float kRingingPickHoldoff = 0.06f;
constexpr float kIdleAfter = 0.22f; // without activity before the player counts as idle
constexpr double kQuietCap = 10.0;  // the quiet count stops growing here
constexpr float kLevelRise = 0.35f; // time constant of the rising level reference
constexpr float kGainFall = 0.045f; // time constant of the idle gain closing
constexpr float kGainRise = 0.5f;   // time constant of the idle gain opening
// Thresholds before the first block sets them from the gate threshold.
constexpr float kInitialTransientThreshold = 0.0005f;
constexpr float kInitialDropThreshold = 0.005f;
// Shares of the gate threshold: a block above half of it is loud, a transient must rise
// above a twentieth of it.
constexpr float kLoudShare = 0.5f;
constexpr float kTransientShare = 0.05f;
// A loud block above this multiple of the level reference jumps.
constexpr float kLevelJump = 2.0f;
// A loud block less steady than this is playing, not ringing.
constexpr float kBusySteadiness = 0.15f;

// Sample counts come from single-precision factors times the double rate, truncated.
int samplesFor(float seconds, double rate) noexcept
{
    return static_cast<int>(static_cast<double>(seconds) * rate);
}

int quietCap(double rate) noexcept
{
    return static_cast<int>(kQuietCap * rate);
}
} // namespace

void PlayingDetector::prepare(double rate) noexcept
{
    const float inv = 1.0f / static_cast<float>(rate);
    sampleRate = rate;
    levelReference = 0.0f;

    // Both hold-offs start expired so the first attack or drop counts at once.
    const int holdoffSamples = std::max(1, samplesFor(kHoldoff, rate));
    const int dropHoldoffSamples = std::max(1, samplesFor(kDropHoldoff, rate));
    const int chunkSamples =
        std::max(1, static_cast<int>(std::lround(static_cast<double>(kChunk) * rate)));
    state = {};
    state.highPassCoeff = std::exp(-kHighPassOmega * inv);
    state.rise = -std::expm1(-kTransientRise * inv);
    state.fall = -std::expm1(-kTransientFall * inv);
    state.averageCoeff = -std::expm1(-kTransientAverage * inv);
    state.transientThreshold = kInitialTransientThreshold;
    state.armed = true;
    state.holdoffFrom = -1;
    state.dropFrom = -1;
    state.chunkEnd = chunkSamples - 1;
    state.holdoffSamples = holdoffSamples;
    state.dropHoldoffSamples = dropHoldoffSamples;
    state.ringingPickFrom = -1;
    state.ringingPickHoldoffSamples = std::max(1, samplesFor(kRingingPickHoldoff, rate));
    state.chunkSamples = chunkSamples;
    samplesSinceJump = holdoffSamples;

    peakHistory.fill(0.0f);
    peakWriteIndex = 0;
    brightHistory.fill(0.0f);
    brightWriteIndex = 0;
    zeroChunks = kPeakHistorySize;
    dropThreshold = kInitialDropThreshold;
    noiseCeiling = 0.0f;

    quietSamples = quietCap(rate); // starts out idle
    idleSamples = samplesFor(kIdleAfter, rate);

    recentlyActive = false;
    onset = false;
    ringingPick = false;
    suddenDrop = false;
    idleGainStart = 1.0f;
    idleGain = 1.0f;
    factorsBlock = -1;
}

void PlayingDetector::process(float blockPeak, float steadiness, float gateThreshold,
                              int numSamples) noexcept
{
    // An empty block carries no level: judged as silence it would reset the level
    // reference, and the next block of the same ringing note would look like an attack.
    if (numSamples <= 0)
    {
        onset = false;
        ringingPick = false;
        suddenDrop = false;
        idleGainStart = idleGain;
        return;
    }

    const float half = kLoudShare * gateThreshold;
    const bool loud = blockPeak > half;
    const bool jump = loud && blockPeak > kLevelJump * levelReference;

    // Without a transient, only the first block of a run of level jumps is an attack. A run
    // ends only after the transient hold-off without jumps or onsets: with blocks of 40 ms
    // or more that is one quiet block, as a plain previous-block flag would have it.
    const int holdoffSamples = state.holdoffSamples;
    onset = state.transientSeen ? loud : (jump && samplesSinceJump >= holdoffSamples);
    samplesSinceJump = jump || onset ? 0 : std::min(samplesSinceJump + numSamples, holdoffSamples);
    suddenDrop = state.suddenDropSeen && !onset;
    ringingPick = state.ringingPickSeen && loud && !onset;

    state.transientSeen = false;
    state.ringingPickSeen = false;
    state.suddenDropSeen = false;
    // The drop's hold-off counts from 0 at the next block's first sample.
    if (onset)
        state.dropFrom = state.dropHoldoffSamples - 1;

    state.transientThreshold = kTransientShare * gateThreshold;
    dropThreshold = half;

    const bool busy = loud && !(steadiness >= kBusySteadiness);

    if (numSamples != factorsBlock)
    {
        const auto rate = static_cast<float>(sampleRate);
        const auto n = static_cast<float>(numSamples);
        factorsBlock = numSamples;
        levelRise = 1.0f - std::exp(n / (rate * -kLevelRise));
        gainFallDecay = std::exp(-n / (rate * kGainFall));
        gainRiseDecay = std::exp(-n / (rate * kGainRise));
    }
    if (blockPeak >= levelReference)
        levelReference = levelReference + (blockPeak - levelReference) * levelRise;
    else
        levelReference = blockPeak;

    if (onset || busy || suddenDrop)
        quietSamples = 0;
    else
        quietSamples = std::min(quietSamples + numSamples, quietCap(sampleRate));
    recentlyActive = quietSamples < idleSamples;

    const float target = recentlyActive ? 0.0f : 1.0f;
    idleGainStart = idleGain;
    idleGain = target + (idleGain - target) * (target < idleGain ? gainFallDecay : gainRiseDecay);
}

bool PlayingDetector::isAtRest() const noexcept
{
    // A zero in: the high-pass stays at 0, the two followers keep their values (at 0, or where
    // the flushed tiny step holds them), the peak history stays 0, and no event is raised.
    const PerSample& s = state;
    const float envelope = s.transientEnvelope;
    const float fall = 0.0f > envelope ? s.rise : s.fall;
    const bool settled =
        sameBits(envelope + (0.0f - envelope) * fall, envelope) &&
        sameBits(s.transientAverage + (envelope - s.transientAverage) * s.averageCoeff,
                 s.transientAverage);
    const bool quiet =
        !(!s.armed && envelope < kRearm * s.transientAverage) &&
        !(envelope > s.transientThreshold && envelope > kTransientJump * s.transientAverage);
    return settled && quiet && isPositiveZero(s.highPassPrevInput) &&
           isPositiveZero(s.highPassStage1) && isPositiveZero(s.highPassStage2) &&
           isPositiveZero(s.chunkPeak) && zeroChunks == kPeakHistorySize;
}

void PlayingDetector::skipZeros(int n) noexcept
{
    state.holdoffFrom = std::max(state.holdoffFrom - n, -1);
    state.dropFrom = std::max(state.dropFrom - n, -1);
    state.ringingPickFrom = std::max(state.ringingPickFrom - n, -1);
    // The samples counted into the chunk, as if n more had come.
    const int chunkSamples = state.chunkSamples;
    const int counted = chunkSamples - 1 - state.chunkEnd + n;
    state.chunkEnd = chunkSamples - 1 - counted % chunkSamples;
    const int closed = counted / chunkSamples;
    peakWriteIndex = (peakWriteIndex + closed % kPeakHistorySize) % kPeakHistorySize;
    zeroChunks = std::min(zeroChunks + closed, kPeakHistorySize);
    // At rest the brightness peaks are +0, like the level's.
    if (closed >= kBrightHistorySize)
        brightHistory.fill(0.0f);
    else
        for (int i = 0; i < closed; ++i)
        {
            brightHistory[static_cast<size_t>(brightWriteIndex)] = 0.0f;
            brightWriteIndex = (brightWriteIndex + 1) % kBrightHistorySize;
        }
}

bool PlayingDetector::closeChunk(float peak, bool dropCounts) noexcept
{
    peakHistory[static_cast<size_t>(peakWriteIndex)] = peak;
    peakWriteIndex = (peakWriteIndex + 1) % kPeakHistorySize;
    zeroChunks = isPositiveZero(peak) ? std::min(zeroChunks + 1, kPeakHistorySize) : 0;
    if (!dropCounts)
        return false;

    float longPeak = 0.0f;
    for (float p : peakHistory)
        longPeak = std::max(longPeak, p);
    // The noise adds to the note's crests: the note itself must stand over the threshold.
    if (longPeak - kNoiseOnCrests * noiseCeiling <= dropThreshold)
        return false;

    float recentPeak = 0.0f;
    for (int back = 1; back <= kRecentChunks; ++back)
        recentPeak = std::max(recentPeak,
                              peakHistory[static_cast<size_t>(
                                  (peakWriteIndex - back + kPeakHistorySize) % kPeakHistorySize)]);
    // A note that collapses into the noise has dropped, though the noise is left; one still
    // standing over the noise is judged as on a clean input.
    return recentPeak < kDropShare * longPeak || recentPeak < kNoiseReach * noiseCeiling;
}

bool PlayingDetector::closeBrightChunk(float brightPeak, bool pickCounts, float threshold) noexcept
{
    constexpr int size = kBrightHistorySize;
    brightHistory[static_cast<size_t>(brightWriteIndex)] = brightPeak;
    brightWriteIndex = (brightWriteIndex + 1) % size;
    if (!pickCounts)
        return false;
    float latest = 0.0f;
    float before = 0.0f;
    for (int back = 1; back <= size; ++back)
    {
        const float peak =
            brightHistory[static_cast<size_t>((brightWriteIndex - back + size) % size)];
        (back <= kBrightChunks ? latest : before) =
            std::max(back <= kBrightChunks ? latest : before, peak);
    }
    // Strings that ring already: a pick from silence is an onset's.
    return latest > threshold && before > threshold && latest > kBrightRise * before;
}

void PlayingDetector::openIdleGain() noexcept
{
    idleGainStart = 1.0f;
    idleGain = 1.0f;
}
} // namespace feedback::analysis
