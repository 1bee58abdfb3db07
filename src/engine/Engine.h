#pragma once

#include "analysis/InputAnalysis.h"
#include "analysis/NoiseFloor.h"
#include "analysis/NoteBandMeter.h"
#include "analysis/PitchTracker.h"
#include "dsp/FeedbackVoice.h"
#include "dsp/HarmonicMode.h"
#include "engine/DecibelGain.h"
#include "state/FeedbackModel.h"
#include "state/FeedbackStateMachine.h"

#include <cstdint>
#include <optional>

namespace feedback
{
// The feedback engine without its host: analysis of the mono input, the detection cadence,
// the state machine, and the voice whose output it scales by the idle-gain ramp. Runs once
// per host block on the audio thread; takes no lock and allocates nothing. Its caller
// flushes denormals to zero (the plug-in's frame does): some of the analysis state would
// otherwise decay into them over a long silence.
class Engine
{
public:
    // The per-block settings in the parameters' own units; each takes effect at the next
    // block.
    struct Controls
    {
        float feedbackAmount;
        float sensitivity;
        float attack;  // s
        float release; // s
        HarmonicMode harmonicMode;
        float gateThresholdDecibels;
        float stability;
        float growl;
        float wander;
        // Feedback that has bloomed outlasts the fading string while it is on.
        bool hold;
    };

    // What the engine made of the last block, for offline inspection (the renderer's
    // timeline, the editor's lamp through the processor, the tests).
    struct BlockReport
    {
        state::FeedbackModel model;
        float inputLevel = 0.0f; // the block's largest envelope value
        float steadiness = 0.0f; // after the block's last sample
        // The last detection worked out: its clarity, and the pitch of the last successful
        // one worked out.
        std::optional<float> detectedPitch;
        float detectedClarity = 0.0f;
        bool detectionStarted = false;
        // A detection finished in this block and is the one detectedPitch and
        // detectedClarity give.
        bool detectionFinished = false;
        // A detection that finished while no block read the pitch (Idle under the gate) is
        // not worked out yet; the detected values are an earlier one's until a block reads
        // them.
        bool detectionUnread = false;
        std::int64_t detectionStartSample = -1; // input sample at which the last one started
        bool onset = false;
        bool ringingPick = false;
        bool suddenDrop = false;
        bool recentlyActive = false;
        // The playing detector's idle-gain ramp for the block, before a bloom may open it.
        float idleGainStart = 1.0f;
        float idleGain = 1.0f;
        // The level the input's noise reaches alone, as learned up to this block.
        float noiseFloor = 0.0f;
        // The note's level as the band of its pitch gives it under the noise (-1 when there
        // is no noise, no note to follow, or the band cannot tell).
        float noteLevel = -1.0f;
        // The block's result was known without its per-sample work: digital silence into
        // analysis at rest, and a voice resting in Idle.
        bool analysisSkipped = false;
        bool voiceSkipped = false;
        // Every wet sample of the block is +0.
        bool wetSilent = true;
    };

    // The engine objects themselves, read-only, in their state after the last block.
    struct View
    {
        const analysis::InputAnalysis& inputAnalysis;
        const analysis::PitchTracker& pitchTracker;
        const dsp::FeedbackVoice& voice;
    };

    // Clears every state; maxBlock sets how the pitch detection is spread over blocks. Like
    // every unit of the core, it allocates nothing.
    void prepare(double sampleRate, int maxBlock) noexcept;
    // Clears every state as prepare does, for the rate and block size last prepared.
    void reset() noexcept;
    // One block of n mono samples in, n wet samples out (neither is touched when n is 0).
    void process(const float* mono, float* wet, int n, const Controls& controls) noexcept;

    const BlockReport& getLastBlockReport() const noexcept { return report; }
    View getView() const noexcept;
    // Always run every sample, as a reference for the skipped blocks (tests, benchmarks).
    void setAlwaysRunSamples(bool always) noexcept { alwaysRunSamples = always; }

private:
    bool advanceDetection(int n, bool pitchRead) noexcept;
    void workOutUnread() noexcept;
    float followNote(const float* mono, int n, float gate) noexcept;
    bool analysisAtRest() const noexcept;

    analysis::InputAnalysis inputAnalysis;
    analysis::PitchTracker pitchTracker;
    analysis::NoiseFloor noiseFloor;
    int noiseSettleSamples = 1;
    int waitedSamples = 0; // in Idle under half the gate, up to noiseSettleSamples
    state::FeedbackStateMachine stateMachine;
    dsp::FeedbackVoice voice;
    // The detection cadence: a detection every detectHop samples, its lags counted
    // detectStepsPerBlock a block.
    int detectHop = 512;
    int detectStepsPerBlock = 128;
    int samplesSinceDetect = 0;
    // The last detection finished in a block that read no pitch, and was only counted.
    bool detectionUnread = false;
    // Where the frames of the detection running, the unread one and the one last worked out
    // ended, in input samples.
    std::int64_t runningFrameEnd = 0;
    std::int64_t unreadFrameEnd = 0;
    std::int64_t readingFrameEnd = 0;
    std::int64_t samplesProcessed = 0;
    BlockReport report;
    bool alwaysRunSamples = false;
    double preparedRate = 44100.0;
    int preparedMaxBlock = 0;
    DecibelGain gateGain;
    // Last: its store of noise would otherwise lie between the members every block reads.
    analysis::NoteBandMeter noteMeter;
};
} // namespace feedback
