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

    // Everything the per-sample detectors read or change but the peak history. The block
    // loop keeps a copy in locals, which the compiler keeps in registers, steps it through
    // the detector, which closes the chunks, and hands it back with endRun. The hold-offs
    // and the chunk are sample indices, compared with the sample's own, rather than
    // counters that move every sample; endRun counts them from the next run's first sample.
    struct PerSample
    {
        float highPassCoeff = 0.0f;
        float highPassPrevInput = 0.0f;
        float highPassStage1 = 0.0f;
        float highPassStage2 = 0.0f;
        float rise = 0.0f;
        float fall = 0.0f;
        float averageCoeff = 0.0f;
        float transientEnvelope = 0.0f;
        float transientAverage = 0.0f;
        float transientThreshold = 0.0f;
        bool armed = true;
        bool transientSeen = false;
        bool suddenDropSeen = false;
        int index = 0;       // of the sample being taken, from 0 in each run
        int holdoffFrom = 0; // the first index at which a transient may fire
        int dropFrom = 0;    // the first index at which a chunk's drop may count
        int chunkEnd = 0;    // the index of the sample that ends the current chunk
        int holdoffSamples = 1;
        int dropHoldoffSamples = 1;
        int chunkSamples = 1;
        float chunkPeak = 0.0f;
        // The transient envelope's peak over the chunk, and the first index at which a pick
        // over ringing strings may count (after an attack or another such pick).
        float chunkBrightPeak = 0.0f;
        int ringingPickFrom = 0;
        int ringingPickHoldoffSamples = 1;
        bool ringingPickSeen = false;
    };
    PerSample perSample() const noexcept { return state; }
    // Samples up to and including the next one that ends a chunk.
    static int samplesToChunkEnd(const PerSample& s) noexcept { return s.chunkEnd - s.index + 1; }
    void next(PerSample& s, float x) noexcept;
    // A sample that does not end a chunk: no chunk to close, and its magnitude is left to
    // takePeaks, which enters a stretch of them in the chunk's peak at once.
    static void nextWithinChunk(PerSample& s, float x) noexcept;
    static void takePeaks(PerSample& s, const float* x, int count) noexcept;
    void endRun(const PerSample& s) noexcept;

    // Zeros in change no filter, follower or peak and raise no event: they only move the
    // hold-offs, the chunk and the history position, which skipZeros(n) moves as n calls of
    // pushSample(0) would.
    bool isAtRest() const noexcept;
    void skipZeros(int n) noexcept;
    void process(float blockPeak, float steadiness, float gateThreshold, int numSamples) noexcept;

    // The level the input's noise reaches alone (linear; 0 for a clean input): a note that
    // collapses into the noise has dropped, though the noise keeps the level above a quarter
    // of the note's. Takes effect from the next chunk on.
    void setNoiseCeiling(float ceiling) noexcept { noiseCeiling = ceiling; }
    // Lets feedback that starts while the player is idle enter at full gain at once.
    void openIdleGain() noexcept;

    bool isOnset() const noexcept { return onset; }
    // A pick heard over strings that still ring: their brightness rises, though too little
    // against them for an onset. It tells a run of picked notes from a held note or chord.
    bool isRingingPick() const noexcept { return ringingPick; }
    bool isSuddenDrop() const noexcept { return suddenDrop; }
    bool isRecentlyActive() const noexcept { return recentlyActive; }
    float getIdleGainStart() const noexcept { return idleGainStart; }
    float getIdleGain() const noexcept { return idleGain; }

private:
    // Enters a finished chunk's peak in the history; true when it makes a sudden drop. One
    // call per chunk, out of the per-sample path.
    bool closeChunk(float peak, bool dropCounts) noexcept;
    // Enters a finished chunk's brightness peak; true when it makes a pick over ringing
    // strings.
    bool closeBrightChunk(float brightPeak, bool pickCounts, float threshold) noexcept;
    // The transient detector's step, inline like the rest of the per-sample path.
    static void detect(PerSample& s, float x) noexcept;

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
    // A pick over ringing strings: the brightness of the latest kBrightChunks chunks (15 ms,
    // more than a period of the lowest string, so its ripple does not count) rises over
    // kBrightRise times that of the kBrightChunks before. A ringing note's brightness only
    // falls, but for the beating of its partials.
    static constexpr int kBrightChunks = 3;
    static constexpr float kBrightRise = 1.3f;
    static constexpr int kBrightHistorySize = 2 * kBrightChunks;

    double sampleRate = 44100.0;
    float levelReference = 0.0f;
    // Samples since the last block that jumped or had an onset, capped at holdoffSamples.
    // It stands in for a flag of the previous block's jump, so that one attack cannot give
    // a second onset through the level path a block later, and the envelope's ripple at
    // the end of a jump run cannot restart the run when blocks are short.
    int samplesSinceJump = 1;
    PerSample state;
    std::array<float, kPeakHistorySize> peakHistory{};
    std::array<float, kBrightHistorySize> brightHistory{};
    int brightWriteIndex = 0;
    int peakWriteIndex = 0;
    // How many of the latest chunks peaked at +0 (up to the history's length): once all of
    // them did, the history holds only +0 without a scan.
    int zeroChunks = kPeakHistorySize;
    float dropThreshold = 0.0f;
    float noiseCeiling = 0.0f;
    int quietSamples = 0;
    int idleSamples = 0;
    bool recentlyActive = false;
    bool onset = false;
    bool ringingPick = false;
    bool suddenDrop = false;
    float idleGainStart = 1.0f;
    float idleGain = 1.0f;
    // The per-block smoothing factors, worked out again only when the block length changes.
    int factorsBlock = -1;
    float levelRise = 0.0f;
    float gainFallDecay = 0.0f;
    float gainRiseDecay = 0.0f;
};

inline void PlayingDetector::endRun(const PerSample& s) noexcept
{
    state = s;
    // An expired hold-off stays expired: one sample before the next run's first is as good
    // as any earlier one, and keeps the index from running away.
    state.holdoffFrom = std::max(s.holdoffFrom - s.index, -1);
    state.dropFrom = std::max(s.dropFrom - s.index, -1);
    state.ringingPickFrom = std::max(s.ringingPickFrom - s.index, -1);
    state.chunkEnd = s.chunkEnd - s.index;
    state.index = 0;
}

inline void PlayingDetector::pushSample(float x) noexcept
{
    PerSample s = state;
    next(s, x);
    endRun(s);
}

// Inline, like the rest of the step: the block loop calls it for every input sample.
inline void PlayingDetector::detect(PerSample& s, float x) noexcept
{
    const float a = s.highPassCoeff;
    const float stage1 = a * (s.highPassStage1 + x - s.highPassPrevInput);
    s.highPassPrevInput = x;
    s.highPassStage2 = a * (s.highPassStage2 + stage1 - s.highPassStage1);
    s.highPassStage1 = stage1;

    // The rise is the faster, so the larger of the two steps' results is the one the
    // direction of the input chooses (as in EnvelopeFollower): no branch, which noise would
    // mispredict every other sample, and no select in the chain from sample to sample.
    const float r = std::fabs(s.highPassStage2);
    const float toward = r - s.transientEnvelope;
    s.transientEnvelope =
        std::max(s.transientEnvelope + toward * s.rise, s.transientEnvelope + toward * s.fall);
    s.transientAverage += (s.transientEnvelope - s.transientAverage) * s.averageCoeff;
    s.chunkBrightPeak = std::max(s.chunkBrightPeak, s.transientEnvelope);

    // A sample that re-arms cannot fire: its envelope would have to lie both under kRearm
    // and over kTransientJump times the average, which is never negative. The threshold is
    // tested first: between notes the envelope stays under it.
    if (s.armed)
    {
        if (s.transientEnvelope > s.transientThreshold && s.index >= s.holdoffFrom &&
            s.transientEnvelope > kTransientJump * s.transientAverage)
        {
            s.transientSeen = true;
            s.armed = false;
            // The hold-off counts from 0 at this sample; the drop's hold-off, cleared too,
            // has already counted this sample.
            s.holdoffFrom = s.index + s.holdoffSamples;
            s.dropFrom = s.index - 1 + s.dropHoldoffSamples;
            s.ringingPickFrom = s.index + s.ringingPickHoldoffSamples;
        }
    }
    else if (s.transientEnvelope < kRearm * s.transientAverage)
    {
        s.armed = true;
    }
}

inline void PlayingDetector::takePeaks(PerSample& s, const float* x, int count) noexcept
{
    s.chunkPeak = std::max(s.chunkPeak, largestMagnitude(x, count));
}

inline void PlayingDetector::nextWithinChunk(PerSample& s, float x) noexcept
{
    detect(s, x);
    ++s.index;
}

inline void PlayingDetector::next(PerSample& s, float x) noexcept
{
    detect(s, x);
    s.chunkPeak = std::max(s.chunkPeak, std::fabs(x));
    if (s.index == s.chunkEnd)
    {
        s.chunkEnd += s.chunkSamples;
        // A drop right after an attack is the attack's own decay, not a stop.
        if (closeChunk(s.chunkPeak, s.index >= s.dropFrom))
            s.suddenDropSeen = true;
        if (closeBrightChunk(s.chunkBrightPeak, s.index >= s.ringingPickFrom, s.transientThreshold))
        {
            s.ringingPickSeen = true;
            s.ringingPickFrom = s.index + s.ringingPickHoldoffSamples;
        }
        s.chunkPeak = 0.0f;
        s.chunkBrightPeak = 0.0f;
    }
    ++s.index;
}
} // namespace feedback::analysis
