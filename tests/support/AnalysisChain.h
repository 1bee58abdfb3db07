/*
 * Runs every sample of a block through the envelope follower, steadiness analysis, pitch tracker
 * and playing detector, then takes the block-level decisions from what they gathered. prepare()
 * has to come first, because it derives the detection hop and the step budget from the rate and
 * block size. A pitch detection can stretch over several blocks, and its outcome is repeated in
 * every result until the next one finishes. An onset acts back on the tracker, so it affects later
 * blocks.
 */
#pragma once

#include "analysis/EnvelopeFollower.h"
#include "analysis/PitchTracker.h"
#include "analysis/PlayingDetector.h"
#include "analysis/SustainAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace feedback::test
{
// The analysis half of the processor's block pipeline without JUCE: the four analysis
// objects, the detection cadence and the onset-driven pitch-hold reset, driven block by
// block exactly as the processor drives them. Tests of the analysis on real recordings
// use it to see what the state machine would see.
class AnalysisChain
{
public:
    struct BlockResult
    {
        float blockPeak = 0.0f;
        float steadiness = 0.0f;
        bool detectionStarted = false;
        // Keeps the latest start in the following blocks too, so a detection that finishes later
        // can be matched to its start; -1 until the first one.
        int64_t detectionStartSample = -1; // absolute input sample at which it started
        bool detectionFinished = false;
        std::optional<float> detectedPitch;
        float detectedClarity = 0.0f;
        bool onset = false;
        bool suddenDrop = false;
        bool recentlyActive = false;
    };

    void prepare(double rate, int maximumBlockSize)
    {
        sampleRate = rate;
        envelopeFollower.prepare(rate, 0.005f, 0.1f);
        sustainAnalyzer.prepare(rate);
        pitchTracker.prepare(rate);
        playingDetector.prepare(rate);

        detectHop = static_cast<int>(rate * static_cast<double>(11.6f) / 1000.0);
        // A full hop is already counted, so the first block starts a detection at once.
        samplesSinceDetect = detectHop;
        const double blocksPerHop =
            rate * static_cast<double>(11.6f) / (static_cast<double>(maximumBlockSize) * 1000.0);
        // Shares 1024 steps among the blocks of one hop, rounded up. At 48000 Hz, 64-sample blocks
        // make 8.7 blocks per hop, hence 118 steps; a block longer than the hop gets all 1024.
        detectStepsPerBlock =
            std::clamp(static_cast<int>(std::ceil(1024.0 / std::max(blocksPerHop, 1.0))), 16, 1024);
        detectedPitch.reset();
        detectedClarity = 0.0f;
        samplesProcessed = 0;
        currentDetectionStart = -1;
    }

    // One host block; gateLinear is the gate threshold as a linear level.
    BlockResult processBlock(const float* samples, int n, float gateLinear = 0.01f)
    {
        BlockResult result;
        for (int i = 0; i < n; ++i)
        {
            const float x = samples[i];
            const float e = envelopeFollower.processSample(x);
            result.blockPeak = std::max(result.blockPeak, e);
            // The block keeps the steadiness at its last sample, but the maximum of the envelope.
            result.steadiness = sustainAnalyzer.process(e);
            pitchTracker.pushSample(x);
            playingDetector.pushSample(x);
        }
        samplesProcessed += n;

        // Counts on while a detection runs, so the hop is measured from start to start; one that
        // overruns the hop is followed by the next in the block after it finishes.
        samplesSinceDetect += n;
        bool finished = false;
        if (pitchTracker.isDetecting())
            finished = pitchTracker.step(detectStepsPerBlock);
        else if (samplesSinceDetect >= detectHop)
        {
            pitchTracker.beginDetect();
            samplesSinceDetect = 0;
            // This block is already counted, so the start is the position just after its last
            // sample: 64 for a first block of 64.
            currentDetectionStart = samplesProcessed;
            result.detectionStarted = true;
            finished = pitchTracker.step(detectStepsPerBlock);
        }
        if (finished)
        {
            detectedPitch = pitchTracker.getReportedPitch();
            detectedClarity = pitchTracker.getClarity();
        }
        result.detectionFinished = finished;
        result.detectionStartSample = currentDetectionStart;
        result.detectedPitch = detectedPitch;
        result.detectedClarity = detectedClarity;

        playingDetector.process(result.blockPeak, result.steadiness, gateLinear, n);
        result.onset = playingDetector.isOnset();
        result.suddenDrop = playingDetector.isSuddenDrop();
        result.recentlyActive = playingDetector.isRecentlyActive();
        // Comes after the result is filled: this block still reports the held pitch, and
        // detectedPitch itself is not cleared.
        if (result.onset)
            pitchTracker.resetPitchHold();
        return result;
    }

    double getSampleRate() const { return sampleRate; }
    int getDetectHop() const { return detectHop; }
    int getDetectStepsPerBlock() const { return detectStepsPerBlock; }
    int64_t getSamplesProcessed() const { return samplesProcessed; }

    analysis::EnvelopeFollower envelopeFollower;
    analysis::SustainAnalyzer sustainAnalyzer;
    analysis::PitchTracker pitchTracker;
    analysis::PlayingDetector playingDetector;

private:
    double sampleRate = 44100.0;
    int detectHop = 512;
    int detectStepsPerBlock = 128;
    int samplesSinceDetect = 0;
    std::optional<float> detectedPitch;
    float detectedClarity = 0.0f;
    int64_t samplesProcessed = 0;
    int64_t currentDetectionStart = -1;
};
} // namespace feedback::test
