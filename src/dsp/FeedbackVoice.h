#pragma once

#include "dsp/BipolarDraw.h"
#include "dsp/HarmonicMode.h"
#include "dsp/PartialFollower.h"
#include "dsp/ResonatorBank.h"
#include "state/FeedbackModel.h"

#include <array>
#include <cstdint>
#include <random>

namespace feedback::dsp
{
// Resting loop gain, and the cap applied when a note is choked or replaced.
inline constexpr float kIdleLoopGain = 0.85f;
// Upper clamp of the loop-gain regulator.
inline constexpr float kMaxLoopGain = 1.35f;

// Synthesises the feedback tone: the dry signal excites the resonator bank, whose output
// is cleaned of DC, soft-clipped and fed back on the next sample, while a regulator moves
// the loop gain so the loop's envelope settles at a level set by the model's intensity.
class FeedbackVoice
{
public:
    void prepare(double sampleRate);
    void setOnsetTime(float seconds) noexcept;
    void setOrganic(float organicAmount, float wanderAmount) noexcept;
    void updateGlide(const state::FeedbackModel& model, HarmonicMode mode, float stability,
                     int numSamples) noexcept;
    float processSample(float x, const state::FeedbackModel& model) noexcept;
    // n samples for one block's model, exactly as n calls of processSample.
    void process(const float* input, float* output, int n,
                 const state::FeedbackModel& model) noexcept;
    // The model is Idle and the voice has rung out completely: every sample gives 0 whatever
    // its input and only the wander clock moves on, which advanceResting(n) moves exactly as
    // n calls of processSample would.
    bool isResting(const state::FeedbackModel& model) const noexcept;
    void advanceResting(int n) noexcept;

    void tune(float frequencyHz, HarmonicMode mode) noexcept;
    void tuneWithWander() noexcept;
    void advanceWander() noexcept;
    float shapeWet(float s) noexcept;
    // Back to silence; coefficients, tuning, wander and the generator stay.
    void reset() noexcept;

    const ResonatorBank& getBank() const noexcept { return bank; }
    float getLoopGain() const noexcept { return loop.loopGain; }

    // Hands visit(name, index, value) every float that the samples move on, the bank's and
    // the follower's included, so that a check can see whether any of it decays into the
    // subnormal range, which costs time without being heard.
    template <typename Visit>
    void visitState(Visit&& visit) const;

private:
    // What every sample changes. A run of samples works on a local copy, which the compiler
    // keeps in registers, and stores it back once.
    struct LoopState
    {
        float smoothedLevel = 0.0f;
        float loopGain = 0.9f;
        float wetEnvelope = 0.0f;
        float lastWet = 0.0f;
        float wetPower = 0.0f;
        float dcPrevIn = 0.0f;
        float dcState = 0.0f;
        float tailGain = 0.0f;
        double onsetProgress = 0.0;
    };

    // Samples between two wander steps: nothing in them calls out of the loop.
    void processRun(const float* input, float* output, int n,
                    const state::FeedbackModel& model) noexcept;
    // One sample of the loop driven by the string, before the onset's fade-in.
    float driveSample(LoopState& s, ResonatorBank::Filters& filters, float x,
                      const state::FeedbackModel& model) const noexcept;
    // tailEnded: a choked tail reached silence, and the voice is to be reset.
    float renderSample(LoopState& s, ResonatorBank::Filters& filters, float x,
                       const state::FeedbackModel& model, bool& tailEnded) const noexcept;
    float runLoop(LoopState& s, ResonatorBank::Filters& filters, float excitation) const noexcept;
    // The bank tuned to the glide and the wander, on the string's partials where heard; the
    // follower then listens where the bank's partials belong.
    void tuneBank(float detune) noexcept;
    // The loop's envelope takes in the last loop sample, and the regulator moves the loop gain
    // towards the level target.
    void followWet(LoopState& s, float target) const noexcept;
    float shapeWet(LoopState& s, float wet) const noexcept;
    static LoopState restingState() noexcept;

    ResonatorBank bank;
    // The string itself, heard where the bank's partials sound.
    PartialFollower follower;
    LoopState loop;
    double sampleRate = 44100.0;
    float levelDecay = 0.98f;
    float glideFrequency = 0.0f;
    std::int32_t lastNoteId = 0;
    float lastTunedFrequency = 0.0f;
    float loopGainRise = 0.0f;
    float loopGainFall = 0.0f;
    float relaxSmoothing = 0.0f;
    float envelopeSmoothing = 0.0f;
    float organic = 0.0f;
    float dcPole = 0.995f;
    float tailDecay = 0.0f;
    float fadeStep = 0.0f;
    // Always onsetTime's at sampleRate, which setOnsetTime relies on.
    float onsetTime = 1.5f;
    double onsetIncrement = 1.0 / (1.5 * 44100.0);
    HarmonicMode harmonicMode = HarmonicMode::Natural;
    HarmonicMode tunedMode = HarmonicMode::Natural; // of the last tuning updateGlide asked for
    std::int32_t wanderInterval = 1;
    std::int32_t wanderCountdown = 1;
    std::array<float, 2> wanderSmoothing{};
    float wander = 0.0f;
    float wanderPitch = 0.0f;
    float wanderLevel = 0.0f;
    float wanderGain = 1.0f;
    std::minstd_rand rng{kSeed};

    static constexpr std::int32_t kSeed = 1374496523;
};

template <typename Visit>
void FeedbackVoice::visitState(Visit&& visit) const
{
    const LoopState& s = loop;
    visit("smoothed level", 0, s.smoothedLevel);
    visit("loop gain", 0, s.loopGain);
    visit("wet envelope", 0, s.wetEnvelope);
    visit("last wet", 0, s.lastWet);
    visit("wet power", 0, s.wetPower);
    visit("dc input", 0, s.dcPrevIn);
    visit("dc state", 0, s.dcState);
    visit("tail gain", 0, s.tailGain);
    visit("onset progress", 0, s.onsetProgress);
    visit("glide frequency", 0, glideFrequency);
    visit("wander pitch", 0, wanderPitch);
    visit("wander level", 0, wanderLevel);
    visit("wander gain", 0, wanderGain);
    bank.visitState(visit);
    follower.visitState(visit);
}
} // namespace feedback::dsp
