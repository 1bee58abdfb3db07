#include "dsp/FeedbackVoice.h"

#include "dsp/MathConstants.h"
#include "state/BloomCurve.h"

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
namespace
{
using state::FeedbackState;

constexpr float kLoopTarget = 0.35f;
constexpr float kTailFloor = 0.0001f;
constexpr float kNewNoteCents = 60.0f;
// The loop's DC blocker corner (20 Hz) in radians per second, formed in single precision.
constexpr float kDcBlockOmega = 20.0f * static_cast<float>(kTwoPi);
// The tail's time constant: 120 ms.
constexpr float kTailRate = 1.0f / 0.12f;
// The glide time spans log2(180 ms / 5 ms) octaves over the stability range.
constexpr float kGlideOctaves = 5.169925f;
// The loop's soft clip approaches this level.
constexpr float kLoopCeiling = 1.5f;
// Far beyond any real signal, and far below what would overflow the bank's power sums
// and leave the loop NaN for good.
constexpr float kExcitationLimit = 1.0e6f;

// NaN counts as silence.
float limitExcitation(float e) noexcept
{
    if (std::fabs(e) <= kExcitationLimit)
        return e;
    if (e > 0.0f)
        return kExcitationLimit;
    return e < 0.0f ? -kExcitationLimit : 0.0f;
}
} // namespace

void FeedbackVoice::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto fs = static_cast<float>(sampleRate);
    smoothedLevel = 0.0f;
    levelDecay = std::exp(-200.0f / fs);
    glideFrequency = 0.0f;
    lastNoteId = 0;
    lastTunedFrequency = 0.0f;
    loopGain = kIdleLoopGain;
    loopGainRise = 3.0f / fs;
    loopGainFall = 10.0f / fs;
    relaxSmoothing = 1.0f - std::exp(-1.0f / fs);
    envelopeSmoothing = 1.0f - std::exp(-100.0f / fs);
    wetEnvelope = 0.0f;
    lastWet = 0.0f;
    wetPower = 0.0f;
    dcPrevIn = 0.0f;
    dcState = 0.0f;
    dcPole = std::exp(-kDcBlockOmega / fs);
    tailGain = 0.0f;
    tailDecay = std::exp(-kTailRate / fs);
    fadeStep = 50.0f / fs;
    onsetProgress = 0.0;
    onsetTime = std::max(onsetTime, 0.001f);
    onsetIncrement = 1.0 / (static_cast<double>(onsetTime) * sampleRate);
    wanderInterval = std::max(1, static_cast<std::int32_t>(std::round(0.005 * sampleRate)));
    wanderCountdown = wanderInterval;
    const auto interval = static_cast<float>(wanderInterval);
    wanderSmoothing = {1.0f - std::exp(-interval / (0.7f * fs)),
                       1.0f - std::exp(-interval / (1.5f * fs))};
    wanderPitch = 0.0f;
    wanderLevel = 0.0f;
    wanderGain = 1.0f;
    rng.seed(kSeed);
    bank.prepare(sampleRate);
}

void FeedbackVoice::setOnsetTime(float seconds) noexcept
{
    onsetTime = std::max(seconds, 0.001f);
    onsetIncrement = 1.0 / (static_cast<double>(onsetTime) * sampleRate);
}

void FeedbackVoice::setOrganic(float organicAmount, float wanderAmount) noexcept
{
    organic = organicAmount < 0.0f ? 0.0f : std::min(organicAmount, 1.0f) * 0.9f;
    wander = std::clamp(wanderAmount, 0.0f, 1.0f);
    bank.setWander(wander);
}

void FeedbackVoice::updateGlide(const state::FeedbackModel& model, HarmonicMode mode,
                                float stability, int numSamples) noexcept
{
    harmonicMode = mode;
    if (!model.targetPitch.has_value())
    {
        glideFrequency = 0.0f;
        return;
    }

    const float target = *model.targetPitch;
    float current = glideFrequency;
    if (model.noteId != lastNoteId)
    {
        lastNoteId = model.noteId;
        bank.clearOctaveShifts();
        // A re-armed note close to the last one keeps its loop gain and timbre.
        if (lastTunedFrequency <= 0.0f ||
            std::fabs(1200.0f * std::log2(target / lastTunedFrequency)) > kNewNoteCents)
        {
            loopGain = std::min(loopGain, kIdleLoopGain);
            bank.resetTimbre();
        }
        // No glide between notes.
        current = target;
    }

    if (current > 0.0f)
    {
        // 5 ms at stability 0 rising exponentially to 180 ms at stability 1.
        const float clamped = stability > 0.0f ? std::min(stability, 1.0f) : 0.0f;
        const float glideTime = 0.005f * std::exp2(kGlideOctaves * clamped);
        const float a = std::exp(-static_cast<float>(numSamples) /
                                 (static_cast<float>(sampleRate) * glideTime));
        glideFrequency = current + (target - current) * (1.0f - a);
    }
    else
    {
        glideFrequency = target;
    }

    tuneWithWander();
    lastTunedFrequency = glideFrequency;
}

float FeedbackVoice::processSample(float x, const state::FeedbackModel& model) noexcept
{
    advanceWander();

    if (model.state == FeedbackState::Armed)
        onsetProgress = std::max(onsetProgress - static_cast<double>(fadeStep), 0.0);
    float fadeIn = 1.0f;
    // pow(0, k) is 0: an idle voice need not pay for it on every sample.
    if (onsetProgress <= 0.0)
        fadeIn = 0.0f;
    else if (onsetProgress < 1.0)
        fadeIn = static_cast<float>(std::pow(onsetProgress, state::kBloomCurve));
    if (model.state == FeedbackState::Blooming || model.state == FeedbackState::Sustaining)
        onsetProgress = std::min(onsetProgress + onsetIncrement, 1.0);

    if (!model.choke && model.state != FeedbackState::Idle)
    {
        tailGain = 1.0f;
        smoothedLevel += (1.0f - levelDecay) * (model.intensity - smoothedLevel);
        const float target = kLoopTarget * wanderGain * smoothedLevel;
        const float s = runLoop(limitExcitation(0.5f * x * smoothedLevel + loopGain * lastWet));

        const float d = (std::fabs(s) - wetEnvelope) * envelopeSmoothing;
        wetEnvelope += d;
        // The -0.9 d term brakes the gain while the envelope rises fast and releases it
        // while it falls.
        const float err = target - wetEnvelope;
        const float rate = err > 0.0f ? loopGainRise : loopGainFall;
        loopGain = std::clamp(loopGain + (err * rate - 0.9f * d), 0.0f, kMaxLoopGain);
        lastWet = s;
        return fadeIn * shapeWet(s);
    }

    smoothedLevel *= levelDecay;
    loopGain += (kIdleLoopGain - loopGain) * relaxSmoothing;
    if (model.choke)
    {
        if (tailGain <= 0.0f)
            return 0.0f;
        loopGain = std::min(loopGain, kIdleLoopGain);
        tailGain = std::max(tailGain - fadeStep, 0.0f);
        if (tailGain <= 0.0f)
        {
            reset();
            return 0.0f;
        }
    }
    else
    {
        tailGain *= tailDecay;
        if (tailGain < kTailFloor)
        {
            // Inaudible: stop running the bank and let the loop memory die away.
            wetEnvelope *= 0.999f;
            lastWet *= 0.99f;
            return 0.0f;
        }
    }

    const float s = runLoop(loopGain * lastWet);
    wetEnvelope += (std::fabs(s) - wetEnvelope) * envelopeSmoothing;
    lastWet = s;
    return fadeIn * tailGain * shapeWet(s);
}

bool FeedbackVoice::isResting(const state::FeedbackModel& model) const noexcept
{
    // The release path's decays leave zeros (of either sign) as they are; the relaxing loop
    // gain must already sit where its own rounding holds it.
    const auto isZero = [](float v) { return std::fabs(v) <= 0.0f; };
    const float relaxed = loopGain + (kIdleLoopGain - loopGain) * relaxSmoothing;
    return model.state == FeedbackState::Idle && isZero(tailGain) && isZero(smoothedLevel) &&
           isZero(wetEnvelope) && isZero(lastWet) && isZero(relaxed - loopGain);
}

void FeedbackVoice::advanceResting(int n) noexcept
{
    int left = n;
    while (left >= wanderCountdown)
    {
        left -= wanderCountdown;
        wanderCountdown = 1; // the sample that takes the wander step
        advanceWander();
    }
    wanderCountdown -= left;
}

float FeedbackVoice::runLoop(float excitation) noexcept
{
    const float y = bank.processSample(excitation);
    dcState = dcState * dcPole + (y - dcPrevIn);
    dcPrevIn = y;
    return std::tanh(dcState * (1.0f / kLoopCeiling)) * kLoopCeiling;
}

void FeedbackVoice::tune(float frequencyHz, HarmonicMode mode) noexcept
{
    bank.tune(frequencyHz, mode);
}

void FeedbackVoice::tuneWithWander() noexcept
{
    // Wander detunes the whole bank by up to +-10 cents.
    tune(glideFrequency * std::exp2(wander * wanderPitch / 120.0f), harmonicMode);
}

void FeedbackVoice::advanceWander() noexcept
{
    if (wanderCountdown-- > 1)
        return;
    wanderCountdown = wanderInterval;

    const float pitchDraw = rng.nextBipolar();
    const float levelDraw = rng.nextBipolar();
    wanderPitch += wanderSmoothing[0] * (pitchDraw - wanderPitch);
    wanderLevel += wanderSmoothing[1] * (levelDraw - wanderLevel);
    wanderGain = 1.0f + wanderLevel * (wander * 0.25f);

    bank.advanceModulation(wanderInterval);
    if (wander > 0.0f && glideFrequency > 0.0f)
        tuneWithWander();
}

float FeedbackVoice::shapeWet(float s) noexcept
{
    // The square with its slow average removed: second-harmonic colour without DC.
    const float square = s * s;
    wetPower += (square - wetPower) * (1.0f - dcPole);
    return (s + (square - wetPower) * organic) * 1.5f;
}

void FeedbackVoice::reset() noexcept
{
    bank.reset();
    smoothedLevel = 0.0f;
    wetEnvelope = 0.0f;
    lastWet = 0.0f;
    dcState = 0.0f;
    dcPrevIn = 0.0f;
    wetPower = 0.0f;
    lastTunedFrequency = 0.0f;
    tailGain = 0.0f;
    onsetProgress = 0.0;
    loopGain = kIdleLoopGain;
}
} // namespace feedback::dsp
