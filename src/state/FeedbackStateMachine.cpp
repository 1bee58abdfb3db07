#include "state/FeedbackStateMachine.h"

#include "state/BloomCurve.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace feedback::state
{
namespace
{
// Timer limits, in seconds.
constexpr double kArmDelay = 0.06;       // Armed before the bloom starts
constexpr double kDecayHold = 0.3;       // under the decay threshold before Decaying
constexpr double kStableRequired = 0.22; // usable pitch before it can count as stable
constexpr double kNoteAgeCap = 1.0;      // a pick older than this belongs to an old note
constexpr double kRestrikeWindow = 0.1;  // wait before a re-picked pitch is judged
constexpr double kRestrikeTimeout = 0.3; // give-up time when it brings no usable pitch
constexpr double kBloomSettle = 0.5;     // younger feedback is dropped, not kept, on a re-pick
constexpr double kTrackWindow = 0.035;   // cap of the time since the target last moved
constexpr double kForeignLimit = 0.4;    // a foreign pitch this long leaves the note
constexpr double kUnheardLimit = 1.0;    // without a reading of the note, it has faded
// A detection reports at most about one interval (11.6 ms) after the end of its input; an
// older reading is credited no more than that.
constexpr double kReadingLatency = 0.012;
// A run of usable readings survives one failed reading but not two: a chord's sum, less
// periodic than one string, fails a single detection now and then while its strings ring on.
// Counted in readings, not time: in large host blocks the detections lie further apart.
constexpr int kFailedReadingsBridged = 1;

// 10^(-30/20) in single precision: arming needs the level within 30 dB of the note's peak.
constexpr float kArmRange = 0.031622775f;
// The steadiness arming needs falls with the sensitivity from 0.75 x 0.6 to 0.75 x 0.15.
constexpr float kArmLevel = 0.6f;
constexpr float kArmLevelPerSensitivity = 0.45f;
constexpr float kArmSteadiness = 0.75f;
// Idle starts listening above the gate threshold with at least this steadiness; Listening
// holds on down to this share of the threshold.
constexpr float kListenSteadiness = 0.1f;
constexpr float kGateHold = 0.5f;
// A block whose level rises this far above the slow average (seconds) is still being struck.
constexpr float kLevelAverageTime = 0.25f;
constexpr float kLevelJump = 1.9f;
// Clarities a pitch needs to count towards stability, to be matched against the target, and
// to move it.
constexpr float kStableClarity = 0.35f;
constexpr float kMatchClarity = 0.6f;
constexpr float kTrackClarity = 0.8f;
// Rates (per second) of the fast and slow pitch averages, and their bounds as ratios: the
// pitch within about +-66 cents of the fast average, the two within about +-22 cents. A
// run's first reading still weighs e^(-5 x 0.22) = 1/3 in the slow average when the stable
// time is up, so a start more than 3 x 22 cents off could only hold the arming back: such
// a reading starts the run afresh instead.
constexpr float kFastPitchRate = 25.0f;
constexpr float kSlowPitchRate = 5.0f;
constexpr float kNearFastAverage = 1.039f;
constexpr float kAveragesAgree = 1.013f;
// Readings of one note or chord: the same pitch class, a fifth or a fourth from it.
constexpr float kSameStrings[] = {1.0f, 1.5f, 4.0f / 3.0f};
// The pitch hold settles downwards, onto a chord's lower string or a lower partial of the
// string: a dyad's upper string read first gives way to the lower one a third under it, a
// fifth or sixth partial to the one below. A major or minor third down is such a move; a
// third up is a hammer-on, another note.
constexpr float kLowerThirds[] = {0.8f, 5.0f / 6.0f};
// Octave-equivalent pitches within this many cents of the target match it.
constexpr float kMatchCents = 60.0f;
// A string's upper partials other than its octaves. A reading there is the string itself,
// its fundamental faded under them, rather than a new note: no slide reaches that far.
constexpr float kUpperPartials[] = {3.0f, 5.0f, 6.0f, 7.0f};
constexpr float kHeardCents = 25.0f;
// The decay threshold is the higher of 10^(kDecayFloor - kDecayPerSensitivity x sensitivity)
// and 10^(kDecayUnderPeak - kDecayPerSensitivity x sensitivity) x the note's peak.
constexpr float kDecayFloor = -3.0f;
constexpr float kDecayUnderPeak = -2.1f;
constexpr float kDecayPerSensitivity = 0.6f;
// A pitch reading counts against the target only from a level this many times the noise's:
// nearer the noise, the detector may be reading the hum rather than the string.
constexpr float kForeignOverNoise = 4.0f;
// The band of the target's pitch within this share of its recent peak, which falls 8.7 dB a
// second (a time constant of kBandPeakTime seconds, about a low string's decay), still holds
// the note. A string that moved to another pitch leaves the band 20 dB and more down at once,
// which the falling peak takes seconds to reach.
constexpr float kStillSounding = 0.25f;
constexpr float kBandPeakTime = 1.0f;
// Decaying feedback this weak has ended.
constexpr float kDecayEnd = 0.005f;
// A level 40 dB under the note's peak still speaks for the note's pitch.
constexpr float kSoundingShare = 0.01f;
// The target follows bends of up to kTrackReach cents plus kTrackRate cents per second since
// its last move, and ignores moves under kTrackMinCents.
constexpr float kTrackReach = 15.0f;
constexpr float kTrackRate = 2000.0f;
constexpr float kTrackMinCents = 0.01f;
// Decaying recovers on a steady note that rises this far over its lowest level, and above
// an absolute floor.
constexpr float kRecoverSteadiness = 0.25f;
constexpr float kRecoverRise = 4.0f;
constexpr float kRecoverFloor = 0.003f;

std::int32_t samplesFor(double seconds, double sampleRate)
{
    return static_cast<std::int32_t>(seconds * sampleRate);
}

bool isUsable(const StateMachineInput& in, float minClarity)
{
    return in.pitch.has_value() && *in.pitch > 0.0f && in.clarity >= minClarity;
}

// Octave-equivalent pitches match: 2x, 1/2x or 4x the target within kMatchCents.
bool matchesTarget(float pitch, float target, float cents = kMatchCents)
{
    const float r = std::log2(pitch / target);
    return std::fabs(r - std::round(r)) * 1200.0f <= cents;
}

bool isUpperPartial(float pitch, float target, float cents = kMatchCents)
{
    return std::any_of(std::begin(kUpperPartials), std::end(kUpperPartials),
                       [&](float k)
                       { return std::fabs(std::log2(pitch / (k * target))) * 1200.0f <= cents; });
}

// a and b within a ratio of bound of each other.
bool within(float a, float b, float bound)
{
    return a <= bound * b && b <= bound * a;
}

// A reading of the note's own strings: the target in any octave, one of its upper partials,
// or a string a fifth or a fourth from it, as a chord's readings move. Closer than a match:
// a hum line half a semitone from the note is no reading of it.
bool readsTheNote(float pitch, float target)
{
    return isUpperPartial(pitch, target, kHeardCents) ||
           std::any_of(std::begin(kSameStrings), std::end(kSameStrings),
                       [&](float interval)
                       { return matchesTarget(pitch, interval * target, kHeardCents); });
}
} // namespace

void FeedbackStateMachine::prepare(double newSampleRate)
{
    modelData = FeedbackModel{};
    sampleRate = newSampleRate;
    bloomRamp = 0.0;
    attackRamp = 0.0;
    rampIncrement = 0.0;
    attackStep = BlockStep{};
    decayFactor = 1.0f;
    releaseDecay = BlockDecay{};
    armTimer.prepare(samplesFor(kArmDelay, sampleRate));
    quietTimer.prepare(samplesFor(kDecayHold, sampleRate));
    unheardTimer.prepare(samplesFor(kUnheardLimit, sampleRate));
    clearPitch = 0.0f;
    levelAverage = 0.0f;
    levelAverageDecay = BlockDecay{};
    levelJump = false;
    fastPitch = 0.0f;
    slowPitch = 0.0f;
    stableTimer.prepare(samplesFor(kStableRequired, sampleRate));
    timingPitch = false;
    pitchStable = false;
    inputClock = 0;
    lastFailedEnd = 0;
    failedReadings = 0;
    notePeak = 0.0f;
    waitForOnset = false;
    noteAge.prepare(samplesFor(kNoteAgeCap, sampleRate));
    noteAge.markReached();
    restrikePending = false;
    restrikeTimer.prepare(samplesFor(kRestrikeWindow, sampleRate));
    restrikeTimeout.prepare(samplesFor(kRestrikeTimeout, sampleRate));
    bloomTime.prepare(samplesFor(kBloomSettle, sampleRate));
    trackTimer.prepare(samplesFor(kTrackWindow, sampleRate));
    decayFloor = 0.0f;
    foreignTimer.prepare(samplesFor(kForeignLimit, sampleRate));
    bandPeak = 0.0f;
    bandPeakDecay = BlockDecay{};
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
    modelData.held = false;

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

    armLevel = kArmLevel - kArmLevelPerSensitivity * in.sensitivity;
    updateOnsetTracking(in, n);

    if (in.onset)
    {
        waitForOnset = false;
        noteAge.reset();
        notePeak = in.level;
        restartStability();
        handleAttack();
    }
    else
    {
        noteAge.advance(n);
        notePeak = std::max(notePeak, in.level);
        // A note picked over the strings still ringing from a run is another note: until one
        // is held, nothing arms. Feedback already sounding is judged by its onsets alone.
        if (in.ringingPick && !isFeeding())
            restartStability();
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
    rampIncrement = attackStep.over(numSamples, in.attackTime, sampleRate);
    decayFactor = releaseDecay.over(numSamples, in.releaseTime, sampleRate);
}

void FeedbackStateMachine::transitionTo(FeedbackState next)
{
    modelData.state = next;
    quietTimer.reset();
    unheardTimer.reset();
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
        clearPitch = modelData.targetPitch.value_or(0.0f);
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
    const float a = levelAverageDecay.over(numSamples, kLevelAverageTime, sampleRate);
    levelAverage += (in.level - levelAverage) * (1.0f - a);
    levelJump = in.level > kGateHold * in.gateThreshold && in.level > kLevelJump * levelAverage;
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
    inputClock += numSamples;
    const std::int64_t readingEnd = inputClock - in.pitchAge;
    if (in.suddenDrop || in.level < in.gateThreshold)
    {
        restartStability();
        pitchStable = false;
        return;
    }
    if (!isUsable(in, kStableClarity))
    {
        // The gap neither counts towards the stable time nor lets the note arm; a second
        // failed reading ends the run.
        pitchStable = false;
        if (failedReadings == 0 || readingEnd != lastFailedEnd)
        {
            ++failedReadings;
            lastFailedEnd = readingEnd;
        }
        if (!timingPitch || failedReadings > kFailedReadingsBridged)
            restartStability();
        return;
    }

    const float p = *in.pitch;
    bool fresh = !timingPitch;
    timingPitch = true;
    if (fresh)
        fastPitch = slowPitch = p;
    else if (failedReadings > 0)
    {
        // Across a failed reading only a reading that agrees with the run, or with the run
        // moved to another of its strings, continues it.
        if (!within(p, fastPitch, kAveragesAgree) && !followSameStrings(p, kAveragesAgree))
        {
            fastPitch = slowPitch = p;
            stableTimer.reset();
            fresh = true;
        }
    }
    else if (!within(p, fastPitch, kNearFastAverage))
    {
        // The pitch hold settling a note into another octave reports the same note, and a
        // chord's reading moving a fifth or a fourth (to another string or the period they
        // share) or a third down (to a lower string or partial) reports the same strings:
        // the averages move with it, or the count would start again on every string the
        // detector reads on the way to the root.
        followSameStrings(p, kNearFastAverage);
    }
    failedReadings = 0;

    const float dt = static_cast<float>(numSamples) / static_cast<float>(sampleRate);
    fastPitch = p + (fastPitch - p) * std::exp(-kFastPitchRate * dt);
    slowPitch = p + (slowPitch - p) * std::exp(-kSlowPitchRate * dt);

    // About +-66 cents around the fast average. A reading outside it is another note, or
    // the pick's first reading was the attack's or the old note's: measure afresh from it,
    // as from a pick, or the slow average would take a second to forget the stray start.
    if (!within(p, fastPitch, kNearFastAverage))
    {
        fastPitch = slowPitch = p;
        stableTimer.reset();
        fresh = true;
    }

    // A fresh run is timed from the input its first reading was measured on rather than
    // from the block that brought it, so that the host's block size does not move the arming.
    stableTimer.advance(fresh ? static_cast<int>(std::clamp<std::int64_t>(
                                    in.pitchAge, 0, samplesFor(kReadingLatency, sampleRate)))
                              : numSamples);
    if (!stableTimer.reached())
    {
        pitchStable = false;
        return;
    }
    // The pitch is near the fast average now; the two averages within about +-22 cents of
    // each other.
    pitchStable =
        fastPitch <= kAveragesAgree * slowPitch && slowPitch <= kAveragesAgree * fastPitch;
}

bool FeedbackStateMachine::followSameStrings(float p, float bound)
{
    for (size_t i = 0; i < std::size(kSameStrings); ++i)
    {
        const float from = fastPitch * kSameStrings[i];
        const int octaves = static_cast<int>(std::lround(std::log2(p / from)));
        const float moved = std::ldexp(from, octaves);
        // A fifth or a fourth only as the interval itself, up or down: the fifth an octave
        // up is a reading of three periods, which leads from a subharmonic into the note.
        const bool reaches = i > 0 ? octaves == 0 || octaves == -1 : octaves != 0;
        if (reaches && within(p, moved, bound))
        {
            slowPitch *= moved / fastPitch;
            fastPitch = moved;
            return true;
        }
    }
    // Waiting in Idle, the engine keeps no hold: there is nothing to settle.
    if (modelData.state == FeedbackState::Idle)
        return false;
    for (const float third : kLowerThirds)
    {
        const float moved = fastPitch * third;
        if (within(p, moved, bound))
        {
            slowPitch *= moved / fastPitch;
            fastPitch = moved;
            return true;
        }
    }
    return false;
}

void FeedbackStateMachine::restartStability()
{
    stableTimer.reset();
    timingPitch = false;
    failedReadings = 0;
}

void FeedbackStateMachine::resolveRestrike(const StateMachineInput& in, int numSamples)
{
    restrikeTimer.advance(numSamples);
    restrikeTimeout.advance(numSamples);
    if (!restrikeTimer.reached())
        return;

    if (isUsable(in, kMatchClarity) && modelData.targetPitch.has_value())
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
           in.steadiness >= kArmSteadiness * armLevel && pitchStable;
}

float FeedbackStateMachine::decayThreshold(const StateMachineInput& in) const
{
    return std::max(std::pow(10.0f, kDecayFloor - kDecayPerSensitivity * in.sensitivity),
                    std::pow(10.0f, kDecayUnderPeak - kDecayPerSensitivity * in.sensitivity) *
                        notePeak);
}

bool FeedbackStateMachine::shouldDecay(const StateMachineInput& in) const
{
    const float threshold = decayThreshold(in);
    // The noise adds to the level of the note it lies under; the note's band, where known,
    // still hears a note that has sunk under the noise.
    return in.level < threshold + in.noiseFloor && !(in.noteLevel >= threshold);
}

bool FeedbackStateMachine::decayWarranted(const StateMachineInput& in, int numSamples)
{
    // A noise that rose while the note rang holds the level up after the string has faded,
    // but the detector no longer reads the note in it. Under half the gate the readings may
    // be of a mix of the fading string and a hum line near it, which draws the target
    // along as if the string were bent onto the line: a reading there is of the note only
    // if it also reads the pitch the note had while it stood clear of the noise.
    if (modelData.targetPitch.has_value() && in.level >= kGateHold * in.gateThreshold)
        clearPitch = *modelData.targetPitch;
    const bool heard = modelData.targetPitch.has_value() && isUsable(in, kStableClarity) &&
                       readsTheNote(*in.pitch, *modelData.targetPitch) &&
                       readsTheNote(*in.pitch, clearPitch);
    if (heard)
        unheardTimer.reset();
    else
        unheardTimer.advance(numSamples);
    // Only a level a DI's noise may reach, under half the gate: a chord whose readings fail
    // for a while rings louder. The note's band, where known, still hears a note sunk under
    // a noise the detector fails in.
    const bool unheard = unheardTimer.reached() && in.level < kGateHold * in.gateThreshold &&
                         !(in.noteLevel >= decayThreshold(in));
    if (!shouldDecay(in) && !unheard)
    {
        quietTimer.reset();
        return false;
    }
    quietTimer.advance(numSamples);
    return quietTimer.reached();
}

bool FeedbackStateMachine::foreignNoteTimeout(const StateMachineInput& in, int numSamples)
{
    // Written so that a NaN band level forgets the peak.
    bandPeak = in.pitchBand >= 0.0f
                   ? std::max(in.pitchBand,
                              bandPeak * bandPeakDecay.over(numSamples, kBandPeakTime, sampleRate))
                   : 0.0f;
    if (!modelData.targetPitch.has_value() || !isUsable(in, kMatchClarity) ||
        in.level < kForeignOverNoise * in.noiseFloor)
        return false;
    if (matchesTarget(*in.pitch, *modelData.targetPitch) ||
        isUpperPartial(*in.pitch, *modelData.targetPitch))
    {
        foreignTimer.reset();
        return false;
    }
    foreignTimer.advance(numSamples);
    // A new pitch takes the string off the old one, whose band then empties; a band that
    // holds on as a ringing string decays is the note still sounding under a noise (a hum's
    // line, or a period common to it and the string) that the detector reads instead.
    const bool stillSounding = in.pitchBand >= kStillSounding * bandPeak && bandPeak > 0.0f;
    return foreignTimer.reached() && !stillSounding;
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
    if (!modelData.targetPitch.has_value() || !isUsable(in, kTrackClarity) ||
        in.level < kSoundingShare * notePeak)
        return;

    const float cents = std::fabs(1200.0f * std::log2(*in.pitch / *modelData.targetPitch));
    const float allowed =
        kTrackRate * (static_cast<float>(trackTimer.elapsed()) / static_cast<float>(sampleRate)) +
        kTrackReach;
    if (cents >= kTrackMinCents && cents <= allowed)
    {
        modelData.targetPitch = *in.pitch;
        trackTimer.reset();
    }
}

bool FeedbackStateMachine::shouldRecover(const StateMachineInput& in) const
{
    return !waitForOnset && !in.suddenDrop && modelData.targetPitch.has_value() &&
           isUsable(in, kMatchClarity) && in.steadiness >= kRecoverSteadiness &&
           in.level >=
               std::max({kSoundingShare * notePeak, kRecoverRise * decayFloor, kRecoverFloor}) &&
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
    restartStability();
    transitionTo(FeedbackState::Idle);
}

void FeedbackStateMachine::handleIdle(const StateMachineInput& in)
{
    notePeak = in.level;
    if (!waitForOnset && in.level > in.gateThreshold && in.steadiness > kListenSteadiness)
        transitionTo(FeedbackState::Listening);
}

void FeedbackStateMachine::handleListening(const StateMachineInput& in)
{
    if (in.level < kGateHold * in.gateThreshold)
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
        // The quiet time goes on counting under Hold, so letting go of it after the note
        // has faded starts the decay at once.
        if (!in.hold)
        {
            transitionTo(FeedbackState::Decaying);
            return false;
        }
        modelData.held = true;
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
    {
        transitionTo(FeedbackState::Sustaining);
        // A bloom completed under Hold on a faded note stays held.
        if (modelData.held)
            quietTimer.markReached();
    }
}

void FeedbackStateMachine::handleDecaying(const StateMachineInput& in, int numSamples)
{
    decayFloor = std::min(decayFloor, in.level);
    // Hold switched on while the feedback dies away catches it, and it swells back as a
    // recovered note does; a note that faded before it bloomed has no feedback to hold.
    const bool caught = in.hold && modelData.intensity > 0.0f;
    if (caught || shouldRecover(in))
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
    if (modelData.intensity <= kDecayEnd)
        transitionTo(FeedbackState::Idle);
}
} // namespace feedback::state
