#pragma once

#include "analysis/Silence.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace feedback::analysis
{
// Tells attacks, sudden level drops and idle time apart from a note that simply rings.
// pushSample runs the per-sample transient and drop detectors; process turns the events
// latched during a block into that block's outputs and the smoothed idle gain.
class PlayingDetector
{
public:
    static constexpr int kPeakHistorySize = 16;

    void prepare(double sampleRate) noexcept;
    void pushSample(float x) noexcept;
    // Zeros in change no filter, follower or peak and raise no event: they only move the
    // counters and the history position, which skipZeros(n) moves as n calls of
    // pushSample(0) would.
    bool isAtRest() const noexcept;
    void skipZeros(int n) noexcept;
    void process(float blockPeak, float steadiness, float gateThreshold, int numSamples) noexcept;

    // Lets feedback that starts while the player is idle enter at full gain at once.
    void openIdleGain() noexcept;

    bool isOnset() const noexcept { return onset; }
    bool isSuddenDrop() const noexcept { return suddenDrop; }
    bool isRecentlyActive() const noexcept { return recentlyActive; }
    float getIdleGainStart() const noexcept { return idleGainStart; }
    float getIdleGain() const noexcept { return idleGain; }

    float getLevelReference() const noexcept { return levelReference; }
    float getTransientEnvelope() const noexcept { return transientEnvelope; }
    float getTransientAverage() const noexcept { return transientAverage; }
    float getTransientThreshold() const noexcept { return transientThreshold; }
    float getDropThreshold() const noexcept { return dropThreshold; }
    bool isArmed() const noexcept { return armed; }
    bool isTransientSeen() const noexcept { return transientSeen; }
    int getHoldoffSamples() const noexcept { return holdoffSamples; }
    int getChunkSamples() const noexcept { return chunkSamples; }
    int getDropHoldoffSamples() const noexcept { return dropHoldoffSamples; }
    int getIdleSamples() const noexcept { return idleSamples; }

private:
    // The transient detector fires when its envelope rises over kTransientJump times its
    // average, and re-arms once the envelope falls under kRearm times the average.
    static constexpr float kTransientJump = 2.0f;
    static constexpr float kRearm = 1.4f;
    // A sudden drop: the last kRecentChunks chunks peak under kDropShare of the history's peak.
    static constexpr int kRecentChunks = 3;
    static constexpr float kDropShare = 0.25f;

    double sampleRate = 44100.0;
    float levelReference = 0.0f;
    // Samples since the last block that jumped or had an onset, capped at holdoffSamples.
    // It stands in for a flag of the previous block's jump, so that one attack cannot give
    // a second onset through the level path a block later, and the envelope's ripple at
    // the end of a jump run cannot restart the run when blocks are short.
    int samplesSinceJump = 1;
    float highPassCoeff = 0.0f;
    float highPassPrevInput = 0.0f;
    float highPassStage1 = 0.0f;
    float highPassStage2 = 0.0f;
    std::array<float, 2> transientCoeffs{};
    float averageCoeff = 0.0f;
    float transientEnvelope = 0.0f;
    float transientAverage = 0.0f;
    float transientThreshold = 0.0f;
    bool armed = true;
    int holdoffSamples = 1;
    int holdoffCounter = 0;
    bool transientSeen = false;
    std::array<float, kPeakHistorySize> peakHistory{};
    int peakWriteIndex = 0;
    int chunkSamples = 1;
    int chunkCounter = 0;
    float chunkPeak = 0.0f;
    float dropThreshold = 0.0f;
    int dropHoldoffSamples = 1;
    int dropHoldoffCounter = 0;
    bool suddenDropSeen = false;
    int quietSamples = 0;
    int idleSamples = 0;
    bool recentlyActive = false;
    bool onset = false;
    bool suddenDrop = false;
    float idleGainStart = 1.0f;
    float idleGain = 1.0f;
    // The per-block smoothing factors, worked out again only when the block length changes.
    int factorsBlock = -1;
    float levelRise = 0.0f;
    float gainFallDecay = 0.0f;
    float gainRiseDecay = 0.0f;
};

// Inline: the block pipeline calls it for every input sample.
inline void PlayingDetector::pushSample(float x) noexcept
{
    const float a = highPassCoeff;
    const float stage1 = a * (highPassStage1 + x - highPassPrevInput);
    highPassPrevInput = x;
    highPassStage2 = a * (highPassStage2 + stage1 - highPassStage1);
    highPassStage1 = stage1;

    const float r = std::fabs(highPassStage2);
    // Both coefficients loaded first: a select rather than a branch, which noise would
    // mispredict every other sample.
    const float rise = transientCoeffs[0];
    const float fall = transientCoeffs[1];
    transientEnvelope += (r - transientEnvelope) * (r > transientEnvelope ? rise : fall);
    transientAverage += (transientEnvelope - transientAverage) * averageCoeff;

    const int h = holdoffCounter + 1;
    holdoffCounter = std::min(h, holdoffSamples);

    if (!armed && transientEnvelope < kRearm * transientAverage)
        armed = true;
    if (h >= holdoffSamples && armed && transientEnvelope > transientThreshold &&
        transientEnvelope > kTransientJump * transientAverage)
    {
        transientSeen = true;
        armed = false;
        holdoffCounter = 0;
        dropHoldoffCounter = 0;
    }

    const int d = dropHoldoffCounter + 1;
    dropHoldoffCounter = std::min(d, dropHoldoffSamples);

    chunkPeak = std::max(chunkPeak, std::fabs(x));
    if (++chunkCounter < chunkSamples)
        return;

    chunkCounter = 0;
    peakHistory[static_cast<size_t>(peakWriteIndex)] = chunkPeak;
    peakWriteIndex = (peakWriteIndex + 1) % kPeakHistorySize;
    chunkPeak = 0.0f;

    // A drop right after an attack is the attack's own decay, not a stop.
    if (d < dropHoldoffSamples)
        return;

    float longPeak = 0.0f;
    for (float p : peakHistory)
        longPeak = std::max(longPeak, p);
    if (longPeak <= dropThreshold)
        return;

    float recentPeak = 0.0f;
    for (int back = 1; back <= kRecentChunks; ++back)
        recentPeak = std::max(recentPeak,
                              peakHistory[static_cast<size_t>(
                                  (peakWriteIndex - back + kPeakHistorySize) % kPeakHistorySize)]);
    if (recentPeak < kDropShare * longPeak)
        suddenDropSeen = true;
}
} // namespace feedback::analysis
