#include "state/FeedbackStateMachine.h"

#include "state/BloomCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace feedback::state
{
namespace
{
// 10^(-30/20) in single precision: arming needs the level within 30 dB of the note's peak.
constexpr float kArmRange = 0.031622775f;

std::int32_t samplesFor(double seconds, double sampleRate)
{
    return static_cast<std::int32_t>(seconds * sampleRate);
}

bool isUsable(const StateMachineInput& in, float minClarity)
{
    return in.pitch.has_value() && *in.pitch > 0.0f && in.clarity >= minClarity;
}

// Octave-equivalent pitches match: 2x, 1/2x or 4x the target within 60 cents.
bool matchesTarget(float pitch, float target)
{
    const float r = std::log2(pitch / target);
    return std::fabs(r - std::round(r)) * 1200.0f <= 60.0f;
}
} // namespace

void FeedbackStateMachine::prepare(double newSampleRate)
{
    modelData = FeedbackModel{};
    sampleRate = newSampleRate;
    bloomRamp = 0.0;
    attackRamp = 0.0;
    rampIncrement = 0.0;
    decayFactor = 1.0f;
    armTimer.prepare(samplesFor(0.06, sampleRate));
    quietTimer.prepare(samplesFor(0.3, sampleRate));
    levelAverage = 0.0f;
    levelJump = false;
    fastPitch = 0.0f;
    slowPitch = 0.0f;
    stableTimer.prepare(samplesFor(0.22, sampleRate));
    pitchStable = false;
    notePeak = 0.0f;
    waitForOnset = false;
    noteAge.prepare(samplesFor(1.0, sampleRate));
    noteAge.markReached();
    restrikePending = false;
    restrikeTimer.prepare(samplesFor(0.1, sampleRate));
    restrikeTimeout.prepare(samplesFor(0.3, sampleRate));
    bloomTime.prepare(samplesFor(0.5, sampleRate));
    trackTimer.prepare(samplesFor(0.035, sampleRate));
    decayFloor = 0.0f;
    foreignTimer.prepare(samplesFor(0.4, sampleRate));
    armLevel = 0.0f;
}

void FeedbackStateMachine::update(const StateMachineInput& in, int numSamples)
{
    // A negative length is a caller fault; treat it as an empty block.
    const int n = std::max(numSamples, 0);
    updateRates(in, n);
    modelData.bloomStarted = false;
    // An empty block holds no audio: the level and steadiness of 0 it arrives with say
    // nothing about the note, and judged as silence they would drop a held note (Listening
    // to Idle, Armed to Decaying) whenever a host sends one.
    if (n == 0)
        return;

    if (in.suddenDrop)
    {
        waitForOnset = true;
        silence();
        return;
    }
    // Written as a negated comparison so that a NaN amount silences as well.
    if (!(in.feedbackAmount > 0.0f))
    {
        silence();
        return;
    }

    armLevel = 0.6f - 0.45f * in.sensitivity;
    updateOnsetTracking(in, n);

    if (in.onset)
    {
        waitForOnset = false;
        noteAge.reset();
        notePeak = in.level;
        stableTimer.reset();
        handleAttack();
    }
    else
    {
        noteAge.advance(n);
        notePeak = std::max(notePeak, in.level);
    }

    updatePitchStability(in, n);
    if (restrikePending)
        resolveRestrike(in, n);

    switch (modelData.state)
    {
    case FeedbackState::Idle:
        handleIdle(in);
        break;
    case FeedbackState::Listening:
        handleListening(in);
        break;
    case FeedbackState::Armed:
        handleArmed(in, n);
        break;
    case FeedbackState::Blooming:
        handleBlooming(in, n);
        break;
    case FeedbackState::Sustaining:
        if (holdFeedback(in, n))
            modelData.intensity = in.feedbackAmount;
        break;
    case FeedbackState::Decaying:
        handleDecaying(in, n);
        break;
    }
}

void FeedbackStateMachine::updateRates(const StateMachineInput& in, int numSamples)
{
    // An empty block advances nothing, even with a zero time (0 / 0 would be NaN).
    if (numSamples == 0)
    {
        rampIncrement = 0.0;
        decayFactor = 1.0f;
        return;
    }
    rampIncrement = numSamples / (static_cast<double>(in.attackTime) * sampleRate);
    decayFactor = std::exp(-static_cast<float>(numSamples) /
                           (in.releaseTime * static_cast<float>(sampleRate)));
}

void FeedbackStateMachine::transitionTo(FeedbackState next)
{
    modelData.state = next;
    quietTimer.reset();
    foreignTimer.reset();
    if (next != FeedbackState::Blooming && next != FeedbackState::Sustaining)
        restrikePending = false;

    switch (next)
    {
    case FeedbackState::Idle:
        modelData.targetPitch.reset();
        modelData.intensity = 0.0f;
        break;
    case FeedbackState::Decaying:
        decayFloor = std::numeric_limits<float>::max();
        break;
    case FeedbackState::Armed:
        modelData.choke = false;
        armTimer.reset();
        trackTimer.reset();
        bloomRamp = 0.0;
        attackRamp = 0.0;
        // Through unsigned arithmetic so the wrap at the top is defined.
        modelData.noteId =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(modelData.noteId) + 1u);
        break;
    case FeedbackState::Listening:
    case FeedbackState::Blooming:
    case FeedbackState::Sustaining:
        break;
    }
}

void FeedbackStateMachine::updateOnsetTracking(const StateMachineInput& in, int numSamples)
{
    const float a =
        std::exp(-static_cast<float>(numSamples) / (0.25f * static_cast<float>(sampleRate)));
    levelAverage += (in.level - levelAverage) * (1.0f - a);
    levelJump = in.level > 0.5f * in.gateThreshold && in.level > 1.9f * levelAverage;
}

void FeedbackStateMachine::handleAttack()
{
    const bool feeding =
        modelData.state == FeedbackState::Blooming || modelData.state == FeedbackState::Sustaining;
    if (feeding && bloomTime.reached())
    {
        // Established feedback carries on while the re-picked pitch is under test.
        restrikePending = true;
        restrikeTimer.reset();
        restrikeTimeout.reset();
        foreignTimer.reset();
        return;
    }
    abandonNote();
}

void FeedbackStateMachine::updatePitchStability(const StateMachineInput& in, int numSamples)
{
    if (in.suddenDrop || in.level < in.gateThreshold || !isUsable(in, 0.5f))
    {
        stableTimer.reset();
        pitchStable = false;
        return;
    }

    const float p = *in.pitch;
    if (stableTimer.elapsed() == 0)
        fastPitch = slowPitch = p;

    const float dt = static_cast<float>(numSamples) / static_cast<float>(sampleRate);
    fastPitch = p + (fastPitch - p) * std::exp(-25.0f * dt);
    slowPitch = p + (slowPitch - p) * std::exp(-5.0f * dt);

    // About +-80 cents around the fast average. A reading outside it is another note, or
    // the pick's first reading was the attack's or the old note's: measure afresh from it,
    // as from a pick, or the slow average would take a second to forget the stray start.
    if (!(p <= 1.047f * fastPitch && fastPitch <= 1.047f * p))
    {
        fastPitch = slowPitch = p;
        stableTimer.reset();
    }

    stableTimer.advance(numSamples);
    if (!stableTimer.reached())
    {
        pitchStable = false;
        return;
    }
    // The pitch is near the fast average now; the two averages within about +-22 cents of
    // each other.
    pitchStable = fastPitch <= 1.013f * slowPitch && slowPitch <= 1.013f * fastPitch;
}

void FeedbackStateMachine::resolveRestrike(const StateMachineInput& in, int numSamples)
{
    restrikeTimer.advance(numSamples);
    restrikeTimeout.advance(numSamples);
    if (!restrikeTimer.reached())
        return;

    if (isUsable(in, 0.6f) && modelData.targetPitch.has_value())
    {
        if (matchesTarget(*in.pitch, *modelData.targetPitch))
        {
            restrikePending = false;
            return;
        }
    }
    else if (!restrikeTimeout.reached())
    {
        return;
    }
    abandonNote();
}

bool FeedbackStateMachine::shouldArm(const StateMachineInput& in) const
{
    return !waitForOnset && !levelJump && in.level >= kArmRange * notePeak &&
           in.steadiness >= 0.75f * armLevel && pitchStable;
}

bool FeedbackStateMachine::shouldDecay(const StateMachineInput& in) const
{
    const float threshold = std::max(std::pow(10.0f, -3.0f - 0.6f * in.sensitivity),
                                     std::pow(10.0f, -2.1f - 0.6f * in.sensitivity) * notePeak);
    return in.level < threshold;
}

bool FeedbackStateMachine::decayWarranted(const StateMachineInput& in, int numSamples)
{
    if (!shouldDecay(in))
    {
        quietTimer.reset();
        return false;
    }
    quietTimer.advance(numSamples);
    return quietTimer.reached();
}

bool FeedbackStateMachine::foreignNoteTimeout(const StateMachineInput& in, int numSamples)
{
    if (!modelData.targetPitch.has_value() || !isUsable(in, 0.6f))
        return false;
    if (matchesTarget(*in.pitch, *modelData.targetPitch))
    {
        foreignTimer.reset();
        return false;
    }
    foreignTimer.advance(numSamples);
    return foreignTimer.reached();
}

void FeedbackStateMachine::leaveNote()
{
    // A slide to a new note long after the last pick must not start feedback by itself.
    if (noteAge.reached())
        waitForOnset = true;
    abandonNote();
}

void FeedbackStateMachine::trackTarget(const StateMachineInput& in, int numSamples)
{
    trackTimer.advance(numSamples);
    if (!modelData.targetPitch.has_value() || !isUsable(in, 0.8f) || in.level < 0.01f * notePeak)
        return;

    const float cents = std::fabs(1200.0f * std::log2(*in.pitch / *modelData.targetPitch));
    // Follows bends of up to 15 cents plus 2000 cents per second since the last move.
    const float allowed =
        2000.0f * (static_cast<float>(trackTimer.elapsed()) / static_cast<float>(sampleRate)) +
        15.0f;
    if (cents >= 0.01f && cents <= allowed)
    {
        modelData.targetPitch = *in.pitch;
        trackTimer.reset();
    }
}

bool FeedbackStateMachine::shouldRecover(const StateMachineInput& in) const
{
    return !waitForOnset && !in.suddenDrop && modelData.targetPitch.has_value() &&
           isUsable(in, 0.6f) && in.steadiness >= 0.25f &&
           in.level >= std::max({0.01f * notePeak, 4.0f * decayFloor, 0.003f}) &&
           matchesTarget(*in.pitch, *modelData.targetPitch);
}

void FeedbackStateMachine::abandonNote()
{
    modelData.choke = true;
    modelData.intensity = 0.0f;
    modelData.targetPitch.reset();
    restrikePending = false;
    if (modelData.state != FeedbackState::Idle)
    {
        modelData.state = FeedbackState::Listening;
        quietTimer.reset();
        foreignTimer.reset();
    }
}

void FeedbackStateMachine::silence()
{
    modelData.choke = true;
    stableTimer.reset();
    transitionTo(FeedbackState::Idle);
}

void FeedbackStateMachine::handleIdle(const StateMachineInput& in)
{
    notePeak = in.level;
    if (!waitForOnset && in.level > in.gateThreshold && in.steadiness > 0.1f)
        transitionTo(FeedbackState::Listening);
}

void FeedbackStateMachine::handleListening(const StateMachineInput& in)
{
    if (in.level < 0.5f * in.gateThreshold)
    {
        transitionTo(FeedbackState::Idle);
        return;
    }
    if (shouldArm(in))
    {
        modelData.targetPitch = in.pitch;
        transitionTo(FeedbackState::Armed);
    }
}

void FeedbackStateMachine::handleArmed(const StateMachineInput& in, int numSamples)
{
    if (shouldDecay(in))
    {
        transitionTo(FeedbackState::Decaying);
        return;
    }
    if (levelJump || !pitchStable)
    {
        transitionTo(FeedbackState::Listening);
        return;
    }
    armTimer.advance(numSamples);
    if (!armTimer.reached())
        return;

    // A fresh bloom starts at full intensity; its audible fade-in is the voice's.
    bloomTime.reset();
    bloomRamp = 1.0;
    modelData.bloomStarted = true;
    transitionTo(FeedbackState::Blooming);
    modelData.intensity = in.feedbackAmount;
}

bool FeedbackStateMachine::holdFeedback(const StateMachineInput& in, int numSamples)
{
    bloomTime.advance(numSamples);
    if (decayWarranted(in, numSamples))
    {
        transitionTo(FeedbackState::Decaying);
        return false;
    }
    if (!restrikePending)
    {
        if (foreignNoteTimeout(in, numSamples))
        {
            leaveNote();
            return false;
        }
        trackTarget(in, numSamples);
    }
    return true;
}

void FeedbackStateMachine::handleBlooming(const StateMachineInput& in, int numSamples)
{
    if (!holdFeedback(in, numSamples))
        return;

    bloomRamp = std::min(bloomRamp + rampIncrement, 1.0);
    attackRamp = std::min(attackRamp + rampIncrement, 1.0);
    modelData.intensity =
        bloomRamp < 0.0 ? 0.0f
                        : static_cast<float>(std::pow(bloomRamp, kBloomCurve)) * in.feedbackAmount;
    if (bloomRamp >= 1.0 && attackRamp >= 1.0)
        transitionTo(FeedbackState::Sustaining);
}

void FeedbackStateMachine::handleDecaying(const StateMachineInput& in, int numSamples)
{
    decayFloor = std::min(decayFloor, in.level);
    if (shouldRecover(in))
    {
        // Continue from the present intensity rather than restarting the ramp.
        const float r = modelData.intensity / in.feedbackAmount;
        bloomRamp =
            r < 0.0f ? 0.0 : std::pow(static_cast<double>(std::min(r, 1.0f)), kBloomCurveInverse);
        bloomTime.markReached();
        transitionTo(FeedbackState::Blooming);
        return;
    }
    if (foreignNoteTimeout(in, numSamples))
    {
        leaveNote();
        return;
    }
    modelData.intensity *= decayFactor;
    if (modelData.intensity <= 0.005f)
        transitionTo(FeedbackState::Idle);
}
} // namespace feedback::state
