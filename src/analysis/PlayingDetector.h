#pragma once

#include "base/Largest.h"
#include "base/Silence.h"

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
    // The per-sample detectors for a run of samples, their state in locals (see Run); end()
    // hands it back.
    struct Run;
    Run begin() noexcept;
    void end(const Run& run) noexcept;
    // Zeros in change no filter, follower or peak and raise no event: they only move the
    // counters and the history position, which skipZeros(n) moves as n calls of
    // pushSample(0) would.
    bool isAtRest() const noexcept;
    void skipZeros(int n) noexcept;
    void process(float blockPeak, float steadiness, float gateThreshold, int numSamples) noexcept;

    // The level the input's noise reaches alone (linear; 0 for a clean input): a note that
    // collapses into the noise has dropped, though the noise keeps the level above a quarter
    // of the note's. Takes effect from the next chunk on.
    void setNoiseCeiling(float ceiling) noexcept { noiseCeiling = ceiling; }
    float getNoiseCeiling() const noexcept { return noiseCeiling; }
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
    // The samples counted since the last transient, since the last attack (for drops), and
    // into the current chunk; the hold-offs' counts stop at their lengths.
    int getHoldoffCount() const noexcept { return holdoffCounter; }
    int getDropHoldoffCount() const noexcept { return dropHoldoffCounter; }
    int getChunkCount() const noexcept { return chunkCounter; }

private:
    // Enters a finished chunk's peak in the history; true when it makes a sudden drop. One
    // call per chunk, out of the per-sample path.
    bool closeChunk(float peak, bool dropCounts) noexcept;

    // The transient detector fires when its envelope rises over kTransientJump times its
    // average, and re-arms once the envelope falls under kRearm times the average.
    static constexpr float kTransientJump = 2.0f;
    static constexpr float kRearm = 1.4f;
    // A sudden drop: the last kRecentChunks chunks peak under kDropShare of the history's peak.
    static constexpr int kRecentChunks = 3;
    static constexpr float kDropShare = 0.25f;
    // The noise's ceiling is measured on the smoothed envelope. In ceilings: what the noise
    // alone reaches in the recent chunks' raw peaks (hum and hiss were measured at 1.7 to
    // 1.9), and how far it raises the crests of a note it lies under (1.3 to 1.9).
    static constexpr float kNoiseReach = 2.0f;
    static constexpr float kNoiseOnCrests = 1.5f;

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
    // How many of the latest chunks peaked at +0 (up to the history's length): once all of
    // them did, the history holds only +0 without a scan.
    int zeroChunks = kPeakHistorySize;
    int chunkSamples = 1;
    int chunkCounter = 0;
    float chunkPeak = 0.0f;
    float dropThreshold = 0.0f;
    float noiseCeiling = 0.0f;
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

// Everything pushSample changes but the peak history, as locals the compiler keeps in
// registers across a block's loop; a chunk's end goes through the detector. The hold-offs and
// the chunk are sample indices of the run, compared with the sample's own, rather than
// counters that move every sample; end() turns them back into the counters.
struct PlayingDetector::Run
{
    // Samples up to and including the next one that ends a chunk.
    int samplesToChunkEnd() const noexcept { return chunkEnd - index + 1; }
    void next(float x) noexcept;
    // A sample that does not end a chunk: no chunk to close, and its magnitude is left to
    // takePeaks, which enters a stretch of them in the chunk's peak at once.
    void nextWithinChunk(float x) noexcept;
    void takePeaks(const float* x, int count) noexcept;

    PlayingDetector& detector;
    float highPassCoeff;
    float highPassPrevInput;
    float highPassStage1;
    float highPassStage2;
    float rise;
    float fall;
    float averageCoeff;
    float transientEnvelope;
    float transientAverage;
    float transientThreshold;
    bool armed;
    bool transientSeen;
    int index;       // of the sample being taken, from 0 at begin()
    int holdoffFrom; // the first index at which a transient may fire
    int dropFrom;    // the first index at which a chunk's drop may count
    int chunkEnd;    // the index of the sample that ends the current chunk
    int holdoffSamples;
    int dropHoldoffSamples;
    int chunkSamples;
    float chunkPeak;
    bool suddenDropSeen;

private:
    void detect(float x) noexcept;
};

// A counter c before the run lets its event through from index (limit - 1 - c) on: the
// sample at which it has counted up to the limit.
inline PlayingDetector::Run PlayingDetector::begin() noexcept
{
    return {*this,
            highPassCoeff,
            highPassPrevInput,
            highPassStage1,
            highPassStage2,
            transientCoeffs[0],
            transientCoeffs[1],
            averageCoeff,
            transientEnvelope,
            transientAverage,
            transientThreshold,
            armed,
            transientSeen,
            0,
            holdoffSamples - 1 - holdoffCounter,
            dropHoldoffSamples - 1 - dropHoldoffCounter,
            chunkSamples - 1 - chunkCounter,
            holdoffSamples,
            dropHoldoffSamples,
            chunkSamples,
            chunkPeak,
            suddenDropSeen};
}

inline void PlayingDetector::end(const Run& run) noexcept
{
    highPassPrevInput = run.highPassPrevInput;
    highPassStage1 = run.highPassStage1;
    highPassStage2 = run.highPassStage2;
    transientEnvelope = run.transientEnvelope;
    transientAverage = run.transientAverage;
    armed = run.armed;
    transientSeen = run.transientSeen;
    // The counters as the run's last sample left them, each capped at its limit.
    const int last = run.index - 1;
    holdoffCounter = std::min(last - run.holdoffFrom + holdoffSamples, holdoffSamples);
    dropHoldoffCounter = std::min(last - run.dropFrom + dropHoldoffSamples, dropHoldoffSamples);
    chunkCounter = last - run.chunkEnd + chunkSamples;
    chunkPeak = run.chunkPeak;
    suddenDropSeen = run.suddenDropSeen;
}

inline void PlayingDetector::pushSample(float x) noexcept
{
    Run run = begin();
    run.next(x);
    end(run);
}

// Inline, like the rest of the run: the block pipeline calls it for every input sample.
inline void PlayingDetector::Run::detect(float x) noexcept
{
    const float a = highPassCoeff;
    const float stage1 = a * (highPassStage1 + x - highPassPrevInput);
    highPassPrevInput = x;
    highPassStage2 = a * (highPassStage2 + stage1 - highPassStage1);
    highPassStage1 = stage1;

    // The rise is the faster, so the larger of the two steps' results is the one the
    // direction of the input chooses (as in EnvelopeFollower): no branch, which noise would
    // mispredict every other sample, and no select in the chain from sample to sample.
    const float r = std::fabs(highPassStage2);
    const float toward = r - transientEnvelope;
    transientEnvelope =
        std::max(transientEnvelope + toward * rise, transientEnvelope + toward * fall);
    transientAverage += (transientEnvelope - transientAverage) * averageCoeff;

    // A sample that re-arms cannot fire: its envelope would have to lie both under kRearm
    // and over kTransientJump times the average, which is never negative. The threshold is
    // tested first: between notes the envelope stays under it.
    if (armed)
    {
        if (transientEnvelope > transientThreshold && index >= holdoffFrom &&
            transientEnvelope > kTransientJump * transientAverage)
        {
            transientSeen = true;
            armed = false;
            // The hold-off counts from 0 at this sample; the drop's hold-off, cleared too,
            // has already counted this sample.
            holdoffFrom = index + holdoffSamples;
            dropFrom = index - 1 + dropHoldoffSamples;
        }
    }
    else if (transientEnvelope < kRearm * transientAverage)
    {
        armed = true;
    }
}

inline void PlayingDetector::Run::takePeaks(const float* x, int count) noexcept
{
    chunkPeak = std::max(chunkPeak, largestMagnitude(x, count));
}

inline void PlayingDetector::Run::nextWithinChunk(float x) noexcept
{
    detect(x);
    ++index;
}

inline void PlayingDetector::Run::next(float x) noexcept
{
    detect(x);
    chunkPeak = std::max(chunkPeak, std::fabs(x));
    if (index == chunkEnd)
    {
        chunkEnd += chunkSamples;
        // A drop right after an attack is the attack's own decay, not a stop.
        if (detector.closeChunk(chunkPeak, index >= dropFrom))
            suddenDropSeen = true;
        chunkPeak = 0.0f;
    }
    ++index;
}
} // namespace feedback::analysis
