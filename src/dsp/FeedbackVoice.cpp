#include "dsp/FeedbackVoice.h"

#include "base/FloatBits.h"
#include "base/MathConstants.h"
#include "dsp/SoftClip.h"
#include "state/BloomCurve.h"

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
namespace
{
using state::FeedbackState;

constexpr float kCentsPerOctave = 1200.0f;
// The level the loop's envelope is held to at full intensity.
constexpr float kLoopTarget = 0.35f;
// The share of the input that drives the loop, scaled by the intensity.
constexpr float kStringDrive = 0.5f;
// The tail stops running the bank under this gain (-80 dB).
constexpr float kTailFloor = 0.0001f;
// Once the bank stops, the loop's envelope and last sample die away by these each sample.
constexpr float kRestingEnvelopeDecay = 0.999f;
constexpr float kRestingWetDecay = 0.99f;
// A note re-armed further than this from the last one starts with a fresh loop and timbre.
constexpr float kNewNoteCents = 60.0f;
// The loop's DC blocker corner (20 Hz) in radians per second, formed in single precision.
constexpr float kDcBlockOmega = 20.0f * static_cast<float>(kTwoPi);
// Rates (1 / time constant, per second): the level following the intensity (5 ms), the
// loop's envelope (10 ms), the loop gain relaxing to its idle value off the note (1 s) and
// the tail (120 ms).
constexpr float kLevelRate = 200.0f;
constexpr float kEnvelopeRate = 100.0f;
constexpr float kRelaxRate = 1.0f;
constexpr float kTailRate = 1.0f / 0.12f;
// The regulator's loop gain moves by these per second per unit of envelope error: slowly
// up, faster down, so that the loop swells without overshooting.
constexpr float kLoopGainRise = 3.0f;
constexpr float kLoopGainFall = 10.0f;
// The share of the envelope's own movement taken off the loop gain: it brakes a fast rise.
constexpr float kEnvelopeBrake = 0.9f;
// Fades (a choke's tail, the onset's retreat while armed) run at this many full scales a
// second: 20 ms.
constexpr float kFadeRate = 50.0f;
// The bloom is never shorter than this (seconds).
constexpr float kShortestOnset = 0.001f;
// The glide takes 5 ms at stability 0, rising exponentially to 180 ms at stability 1:
// log2(180 ms / 5 ms) octaves over the stability range.
constexpr float kShortestGlide = 0.005f;
constexpr float kGlideOctaves = 5.169925f;
// Growl's second-harmonic colour at its top.
constexpr float kMostOrganic = 0.9f;
// The loop's soft clip approaches this level.
constexpr float kLoopCeiling = 1.5f;
// The wet signal's gain after shaping.
constexpr float kWetGain = 1.5f;
// Wander steps every 5 ms; its pitch and level follow their random draws over 0.7 s and
// 1.5 s. At full wander the whole bank drifts by up to 10 cents (an octave over this) and
// the loop's level by up to a quarter.
constexpr double kWanderInterval = 0.005;
constexpr float kWanderPitchTime = 0.7f;
constexpr float kWanderLevelTime = 1.5f;
constexpr float kWanderPerOctave = kCentsPerOctave / 10.0f;
constexpr float kWanderLevelDepth = 0.25f;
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
    loop = restingState();
    levelDecay = std::exp(-kLevelRate / fs);
    glideFrequency = 0.0f;
    lastNoteId = 0;
    lastTunedFrequency = 0.0f;
    loopGainRise = kLoopGainRise / fs;
    loopGainFall = kLoopGainFall / fs;
    relaxSmoothing = 1.0f - std::exp(-kRelaxRate / fs);
    envelopeSmoothing = 1.0f - std::exp(-kEnvelopeRate / fs);
    dcPole = std::exp(-kDcBlockOmega / fs);
    tailDecay = std::exp(-kTailRate / fs);
    fadeStep = kFadeRate / fs;
    onsetTime = std::max(onsetTime, kShortestOnset);
    onsetIncrement = 1.0 / (static_cast<double>(onsetTime) * sampleRate);
    wanderInterval =
        std::max(1, static_cast<std::int32_t>(std::round(kWanderInterval * sampleRate)));
    wanderCountdown = wanderInterval;
    const auto interval = static_cast<float>(wanderInterval);
    wanderSmoothing = {1.0f - std::exp(-interval / (kWanderPitchTime * fs)),
                       1.0f - std::exp(-interval / (kWanderLevelTime * fs))};
    wanderPitch = 0.0f;
    wanderLevel = 0.0f;
    wanderGain = 1.0f;
    rng.seed(kSeed);
    bank.prepare(sampleRate);
    bank.placeInLoop(dcPole);
    follower.prepare(sampleRate);
}

void FeedbackVoice::setOnsetTime(float seconds) noexcept
{
    // Set every block, and hosts keep it still: the division is done only for a new time
    // (prepare works it out for the new rate).
    const float time = std::max(seconds, kShortestOnset);
    if (bitsOf(time) == bitsOf(onsetTime))
        return;
    onsetTime = time;
    onsetIncrement = 1.0 / (static_cast<double>(onsetTime) * sampleRate);
}

void FeedbackVoice::setOrganic(float organicAmount, float wanderAmount) noexcept
{
    organic = organicAmount < 0.0f ? 0.0f : std::min(organicAmount, 1.0f) * kMostOrganic;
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
    const bool newNote = model.noteId != lastNoteId;
    if (newNote)
    {
        lastNoteId = model.noteId;
        bank.clearOctaveShifts();
        follower.reset();
        // A re-armed note close to the last one keeps its loop gain and timbre.
        if (lastTunedFrequency <= 0.0f ||
            std::fabs(kCentsPerOctave * std::log2(target / lastTunedFrequency)) > kNewNoteCents)
        {
            loop.loopGain = std::min(loop.loopGain, kIdleLoopGain);
            bank.resetTimbre();
        }
        // No glide between notes.
        current = target;
    }

    if (current > 0.0f)
    {
        const float clamped = stability > 0.0f ? std::min(stability, 1.0f) : 0.0f;
        const float glideTime = kShortestGlide * std::exp2(kGlideOctaves * clamped);
        const float a = std::exp(-static_cast<float>(numSamples) /
                                 (static_cast<float>(sampleRate) * glideTime));
        glideFrequency = current + (target - current) * (1.0f - a);
    }
    else
    {
        glideFrequency = target;
    }

    // The wander steps tune the bank every few milliseconds; a block need only when the
    // note or the mode has moved.
    if (newNote || bitsOf(glideFrequency) != bitsOf(lastTunedFrequency) || mode != tunedMode)
        tuneWithWander();
    lastTunedFrequency = glideFrequency;
    tunedMode = mode;
}

inline float FeedbackVoice::runLoop(LoopState& s, ResonatorBank::Filters& filters,
                                    float excitation) const noexcept
{
    const float y = filters.processSample(excitation);
    s.dcState = (s.dcState * dcPole - s.dcPrevIn) + y;
    s.dcPrevIn = y;
    // 1.5 tanh(x / 1.5), its scales folded into the clip's coefficients.
    return static_cast<float>(softClip(static_cast<double>(s.dcState), kLoopCeiling));
}

inline void FeedbackVoice::followWet(LoopState& s, float target) const noexcept
{
    const float d = (std::fabs(s.lastWet) - s.wetEnvelope) * envelopeSmoothing;
    s.wetEnvelope += d;
    // The brake term holds the gain back while the envelope rises fast and releases it while it
    // falls.
    const float err = target - s.wetEnvelope;
    const float rate = err > 0.0f ? loopGainRise : loopGainFall;
    s.loopGain = std::clamp(s.loopGain + (err * rate - kEnvelopeBrake * d), 0.0f, kMaxLoopGain);
}

inline float FeedbackVoice::shapeWet(LoopState& s, float wet) const noexcept
{
    // The square with its slow average removed: second-harmonic colour without DC.
    const float square = wet * wet;
    s.wetPower += (square - s.wetPower) * (1.0f - dcPole);
    return (wet + (square - s.wetPower) * organic) * kWetGain;
}

inline float FeedbackVoice::driveSample(LoopState& s, ResonatorBank::Filters& filters, float x,
                                        const state::FeedbackModel& model) const noexcept
{
    s.tailGain = 1.0f;
    s.smoothedLevel += (1.0f - levelDecay) * (model.intensity - s.smoothedLevel);
    const float target = kLoopTarget * wanderGain * s.smoothedLevel;
    // The regulator follows the loop one sample behind, so this sample's excitation need not
    // wait for it: the loop gain moves by well under a thousandth per sample.
    const float excitation =
        limitExcitation(kStringDrive * x * s.smoothedLevel) + s.loopGain * s.lastWet;
    followWet(s, target);
    const float wet = runLoop(s, filters, excitation);
    s.lastWet = wet;
    return shapeWet(s, wet);
}

inline float FeedbackVoice::renderSample(LoopState& s, ResonatorBank::Filters& filters, float x,
                                         const state::FeedbackModel& model,
                                         bool& tailEnded) const noexcept
{
    if (model.state == FeedbackState::Armed)
        s.onsetProgress = std::max(s.onsetProgress - static_cast<double>(fadeStep), 0.0);
    float fadeIn = 1.0f;
    // pow(0, k) is 0: an idle voice need not pay for it on every sample.
    if (s.onsetProgress <= 0.0)
        fadeIn = 0.0f;
    else if (s.onsetProgress < 1.0)
        fadeIn = static_cast<float>(std::pow(s.onsetProgress, state::kBloomCurve));
    if (model.state == FeedbackState::Blooming || model.state == FeedbackState::Sustaining)
        s.onsetProgress = std::min(s.onsetProgress + onsetIncrement, 1.0);

    if (!model.choke && model.state != FeedbackState::Idle)
        return fadeIn * driveSample(s, filters, x, model);

    s.smoothedLevel *= levelDecay;
    s.loopGain += (kIdleLoopGain - s.loopGain) * relaxSmoothing;
    if (model.choke)
    {
        if (s.tailGain <= 0.0f)
            return 0.0f;
        s.loopGain = std::min(s.loopGain, kIdleLoopGain);
        s.tailGain = std::max(s.tailGain - fadeStep, 0.0f);
        if (s.tailGain <= 0.0f)
        {
            tailEnded = true;
            return 0.0f;
        }
    }
    else
    {
        s.tailGain *= tailDecay;
        if (s.tailGain < kTailFloor)
        {
            // Inaudible: stop running the bank and let the loop memory die away.
            s.wetEnvelope *= kRestingEnvelopeDecay;
            s.lastWet *= kRestingWetDecay;
            return 0.0f;
        }
    }

    const float excitation = s.loopGain * s.lastWet;
    s.wetEnvelope += (std::fabs(s.lastWet) - s.wetEnvelope) * envelopeSmoothing;
    const float wet = runLoop(s, filters, excitation);
    s.lastWet = wet;
    return fadeIn * s.tailGain * shapeWet(s, wet);
}

float FeedbackVoice::processSample(float x, const state::FeedbackModel& model) noexcept
{
    float y = 0.0f;
    process(&x, &y, 1, model);
    return y;
}

void FeedbackVoice::process(const float* input, float* output, int n,
                            const state::FeedbackModel& model) noexcept
{
    // Each run starts on a sample that may take a wander step and ends before the next one.
    for (int i = 0; i < n;)
    {
        advanceWander();
        const int run = std::min(n - i, wanderCountdown);
        wanderCountdown -= run - 1;
        processRun(input + i, output + i, run, model);
        i += run;
    }
}

void FeedbackVoice::processRun(const float* input, float* output, int n,
                               const state::FeedbackModel& model) noexcept
{
    // The string is heard while the loop is driven by it: a voice ringing out or resting
    // hears nothing, so that skipping a resting voice's samples changes nothing. Heard in a
    // loop of its own, without the feedback loop's per-sample test of the stride.
    if (!model.choke && model.state != FeedbackState::Idle)
        follower.listen(input, n);
    LoopState s = loop;
    ResonatorBank::Filters filters = bank.getFilters();
    // A held note, its bloom complete: every sample is driven at full fade-in (a product with
    // 1), so the loop leaves out the onset and the state's tests.
    const bool holding =
        model.state == FeedbackState::Blooming || model.state == FeedbackState::Sustaining;
    if (holding && !model.choke && s.onsetProgress >= 1.0)
    {
        for (int i = 0; i < n; ++i)
            output[i] = driveSample(s, filters, input[i], model);
        loop = s;
        bank.setFilters(filters);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        bool tailEnded = false;
        output[i] = renderSample(s, filters, input[i], model, tailEnded);
        if (tailEnded)
        {
            // Rare: the whole voice goes back to silence, through the members.
            bank.setFilters(filters);
            reset();
            s = loop;
            filters = bank.getFilters();
        }
    }
    loop = s;
    bank.setFilters(filters);
}

bool FeedbackVoice::isResting(const state::FeedbackModel& model) const noexcept
{
    // The release path's decays leave zeros (of either sign) as they are; the relaxing loop
    // gain must already sit where its own rounding holds it.
    const auto isZero = [](float v) { return std::fabs(v) <= 0.0f; };
    const LoopState& s = loop;
    const float relaxed = s.loopGain + (kIdleLoopGain - s.loopGain) * relaxSmoothing;
    return model.state == FeedbackState::Idle && isZero(s.tailGain) && isZero(s.smoothedLevel) &&
           isZero(s.wetEnvelope) && isZero(s.lastWet) && isZero(relaxed - s.loopGain);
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

void FeedbackVoice::tune(float frequencyHz, HarmonicMode mode) noexcept
{
    bank.tune(frequencyHz, mode);
}

void FeedbackVoice::tuneWithWander() noexcept
{
    // Wander detunes the whole bank by up to +-10 cents.
    tuneBank(std::exp2(wander * wanderPitch / kWanderPerOctave));
}

void FeedbackVoice::tuneBank(float detune) noexcept
{
    bank.setStringPartials(follower.getHeard());
    bank.tune(glideFrequency, harmonicMode, detune);
    follower.listenAt(bank.getPlaces());
}

void FeedbackVoice::advanceWander() noexcept
{
    if (wanderCountdown-- > 1)
        return;
    wanderCountdown = wanderInterval;

    const float pitchDraw = bipolarDraw(rng);
    const float levelDraw = bipolarDraw(rng);
    wanderPitch += wanderSmoothing[0] * (pitchDraw - wanderPitch);
    wanderLevel += wanderSmoothing[1] * (levelDraw - wanderLevel);
    wanderGain = 1.0f + wanderLevel * (wander * kWanderLevelDepth);

    bank.advanceModulation(wanderInterval);
    bank.followShares();
    follower.read();
    if (glideFrequency > 0.0f)
        tuneWithWander();
}

float FeedbackVoice::shapeWet(float s) noexcept
{
    return shapeWet(loop, s);
}

void FeedbackVoice::reset() noexcept
{
    bank.reset();
    loop = restingState();
    lastTunedFrequency = 0.0f;
}

FeedbackVoice::LoopState FeedbackVoice::restingState() noexcept
{
    LoopState s;
    s.loopGain = kIdleLoopGain;
    return s;
}
} // namespace feedback::dsp
