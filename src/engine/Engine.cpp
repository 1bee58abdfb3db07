#include "engine/Engine.h"

#include "base/FloatBits.h"
#include "base/Silence.h"
#include "state/StateMachineInput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace feedback
{
namespace
{
// A detection every 11.6 ms: the float 11.6 widened, the value every hop has been derived
// from (the double 0.0116 would round some rates' hops one sample lower).
constexpr double kDetectIntervalSeconds = static_cast<double>(11.6f) / 1000.0;
constexpr double kLags = analysis::YinDetector::kLagCount;
// The input's noise lies under this share of the gate threshold, and is learned after this
// long in Idle under it (seconds).
constexpr float kNoiseShareOfGate = 0.5f;
constexpr double kNoiseSettle = 0.5;
// Until a noise is learned, the note's bands are followed from this many times the gate down:
// early enough to learn the note's share of them while it stands clear of a noise that may
// rise under half the gate, and not over the loud part of a clean note, which has no need.
constexpr float kUnlearnedNoiseFollowFrom = 8.0f;

// Scales each voice sample by the idle-gain ramp, a straight line from its start towards its
// end. True when every sample is then +0, which spares the mix a scan for silence.
bool scaleByRamp(float* wet, int n, float start, float delta) noexcept
{
    const float invN = 1.0f / static_cast<float>(n);
    std::uint32_t bits = 0;
    for (int i = 0; i < n; ++i)
    {
        const float y = wet[i] * ((static_cast<float>(i) * delta) * invN + start);
        wet[i] = y;
        bits |= bitsOf(y);
    }
    return bits == 0;
}
} // namespace

void Engine::prepare(double sampleRate, int maxBlock) noexcept
{
    preparedRate = sampleRate;
    preparedMaxBlock = maxBlock;
    inputAnalysis.prepare(sampleRate);
    pitchTracker.prepare(sampleRate);
    noiseFloor.prepare(sampleRate);
    noiseSettleSamples = static_cast<int>(kNoiseSettle * sampleRate);
    noteMeter.prepare(sampleRate);
    // No string rings before the first note: the noise is learned from the first block on.
    waitedSamples = noiseSettleSamples;
    stateMachine.prepare(sampleRate);
    voice.prepare(sampleRate);

    // A detection's lags are spread over the blocks of one interval.
    detectHop = static_cast<int>(sampleRate * kDetectIntervalSeconds);
    samplesSinceDetect = detectHop;
    const double blocksPerHop =
        sampleRate * kDetectIntervalSeconds / static_cast<double>(std::max(maxBlock, 1));
    const double steps = std::ceil(kLags / std::max(blocksPerHop, 1.0));
    detectStepsPerBlock = static_cast<int>(std::clamp(steps, 16.0, kLags));
    detectionUnread = false;
    runningFrameEnd = unreadFrameEnd = readingFrameEnd = 0;
    samplesProcessed = 0;
    report = {};
}

void Engine::reset() noexcept
{
    prepare(preparedRate, preparedMaxBlock);
}

// At most one bounded step of pitch detection per block keeps blocks even. Idle under the
// gate, the state machine reads no pitch and the hold is reset after the block, so a
// detection's result matters only if a later block reads it before the next one finishes.
// A block that reads no pitch then only counts its step's lags, so the detections keep
// their timeline, and a detection it finishes is worked out by the first block that reads
// the pitch before the next one finishes, or never.
bool Engine::advanceDetection(int n, bool pitchRead) noexcept
{
    samplesSinceDetect += n;
    report.detectionStarted = false;
    if (!pitchTracker.isDetecting())
    {
        if (samplesSinceDetect < detectHop)
            return false;
        pitchTracker.beginDetect(!pitchRead);
        runningFrameEnd = samplesProcessed;
        samplesSinceDetect = 0;
        report.detectionStarted = true;
        report.detectionStartSample = samplesProcessed;
    }
    if (!pitchRead)
    {
        if (!pitchTracker.count(detectStepsPerBlock))
            return false;
        // An older unread result is stale now.
        detectionUnread = true;
        unreadFrameEnd = runningFrameEnd;
        return true;
    }
    // The detection running would supersede the unread one within this block, or else the
    // unread one is worked out before the running one works out anything.
    if (detectionUnread)
    {
        if (pitchTracker.finishesWithin(detectStepsPerBlock))
            detectionUnread = false;
        else
            workOutUnread();
    }
    if (!pitchTracker.step(detectStepsPerBlock))
        return false;
    readingFrameEnd = runningFrameEnd;
    return true;
}

void Engine::workOutUnread() noexcept
{
    pitchTracker.workOutFinished();
    readingFrameEnd = unreadFrameEnd;
    detectionUnread = false;
}

void Engine::process(const float* mono, float* wet, int n, const Controls& controls) noexcept
{
    // Zeros into analysis at rest leave every value as it is, the envelope and the steadiness
    // included; only counters and ring positions move, and those are moved in one go. A block
    // whose first sample is not +0 has sound, which spares hiss the checks.
    report.analysisSkipped = !alwaysRunSamples && (n <= 0 || bitsOf(mono[0]) == 0) &&
                             analysisAtRest() && isDigitalSilence(mono, n);
    analysis::InputAnalysis::Levels levels;
    if (report.analysisSkipped && n > 0)
    {
        levels = inputAnalysis.skipZeros(n);
        pitchTracker.skipZeros(n);
    }
    else if (pitchTracker.decimates())
    {
        // The detector's anti-alias filter is one more chain of dependent operations, which
        // the loop overlaps with the others.
        levels = inputAnalysis.analyse(mono, n, pitchTracker);
    }
    else
    {
        levels = inputAnalysis.analyse(mono, n);
        pitchTracker.pushSamples(mono, n);
    }
    const float blockPeak = levels.peak;
    const float steadiness = levels.steadiness;
    samplesProcessed += std::max(n, 0);
    report.inputLevel = blockPeak;
    report.steadiness = steadiness;

    const float gate = gateGain(controls.gateThresholdDecibels);
    const bool pitchRead =
        alwaysRunSamples ||
        !(stateMachine.model().state == state::FeedbackState::Idle && blockPeak < gate);
    const bool finished = advanceDetection(n, pitchRead);
    report.detectionFinished = finished && pitchRead;
    if (pitchRead)
    {
        if (detectionUnread)
            workOutUnread();
        report.detectedPitch = pitchTracker.getReportedPitch();
        report.detectedClarity = pitchTracker.getClarity();
    }
    report.detectionUnread = detectionUnread;

    // What stays under half the gate while the machine waits is the input's noise, unless
    // it is the rise of a pick; a string may ring on quietly for a while after its feedback
    // ended, so the first kNoiseSettle seconds of waiting teach nothing.
    const bool waiting = blockPeak < kNoiseShareOfGate * gate &&
                         stateMachine.model().state == state::FeedbackState::Idle;
    waitedSamples = waiting ? std::min(waitedSamples + std::max(n, 0), noiseSettleSamples) : 0;
    if (waiting && waitedSamples >= noiseSettleSamples)
    {
        noiseFloor.learn(blockPeak, n);
        noteMeter.hearNoise(mono, n);
    }
    inputAnalysis.judgePlaying(levels, gate, noiseFloor.getCeiling(), n);
    const analysis::PlayingDetector& playing = inputAnalysis.playing();
    if (playing.isOnset())
    {
        noiseFloor.forgetRecent();
        noteMeter.forgetRecentNoise();
    }
    report.noiseFloor = noiseFloor.getCeiling();
    report.onset = playing.isOnset();
    report.ringingPick = playing.isRingingPick();
    report.suddenDrop = playing.isSuddenDrop();
    report.recentlyActive = playing.isRecentlyActive();
    report.idleGainStart = playing.getIdleGainStart();
    report.idleGain = playing.getIdleGain();

    state::StateMachineInput input;
    input.steadiness = steadiness;
    input.level = blockPeak;
    input.clarity = report.detectedClarity;
    input.pitch = report.detectedPitch;
    input.pitchAge = samplesProcessed - readingFrameEnd;
    input.suddenDrop = report.suddenDrop;
    input.onset = report.onset;
    input.ringingPick = report.ringingPick;
    input.sensitivity = controls.sensitivity;
    input.stability = controls.stability;
    input.feedbackAmount = controls.feedbackAmount;
    input.attackTime = controls.attack;
    input.releaseTime = controls.release;
    input.gateThreshold = gate;
    input.noiseFloor = report.noiseFloor;
    report.noteLevel = followNote(mono, n, gate);
    input.noteLevel = report.noteLevel;
    input.pitchBand = noteMeter.pitchBandLevel();
    input.hold = controls.hold;

    if (input.onset)
        pitchTracker.resetPitchHold();
    stateMachine.update(input, n);
    const state::FeedbackModel& model = stateMachine.model();
    report.model = model;
    if (model.state == state::FeedbackState::Idle)
        pitchTracker.resetPitchHold();
    // A bloom on a ringing note enters at full gain rather than fading up from idle.
    if (model.bloomStarted && !report.recentlyActive)
        inputAnalysis.openIdleGain();

    voice.setOrganic(controls.growl, controls.wander);
    voice.setOnsetTime(controls.attack);
    voice.updateGlide(model, controls.harmonicMode, controls.stability, n);
    report.voiceSkipped = false;
    report.wetSilent = true;
    if (n <= 0)
        return;

    // A resting voice gives 0 for any input; only its wander clock runs on. Its 0 under the
    // idle-gain ramp, which runs between two gains in [0, 1], is +0 at every sample.
    report.voiceSkipped = !alwaysRunSamples && voice.isResting(model);
    if (report.voiceSkipped)
    {
        voice.advanceResting(n);
        std::fill_n(wet, n, 0.0f);
        report.wetSilent = true;
        return;
    }
    voice.process(mono, wet, n, model);
    const float gainStart = playing.getIdleGainStart();
    report.wetSilent = scaleByRamp(wet, n, gainStart, playing.getIdleGain() - gainStart);
}

// Under loud noise the whole input's level no longer tells a fading note from the noise; the
// band of the note's pitch still does. A noise may also rise while the note rings, after a
// clean lead-in taught none: until one is learned, it is taken to lie under half the gate,
// where a DI's noise does, and the note's share of its bands is learned over it.
float Engine::followNote(const float* mono, int n, float gate) noexcept
{
    const state::FeedbackModel& model = stateMachine.model();
    const bool noteHeld = !report.onset && model.state != state::FeedbackState::Idle &&
                          model.state != state::FeedbackState::Listening &&
                          model.targetPitch.has_value();
    const bool following = noteHeld && (noteMeter.isFollowing() || report.noiseFloor > 0.0f ||
                                        report.inputLevel < kUnlearnedNoiseFollowFrom * gate);
    if (!following)
    {
        noteMeter.stop();
        return -1.0f;
    }
    const float ceiling = report.noiseFloor > 0.0f ? report.noiseFloor : kNoiseShareOfGate * gate;
    return noteMeter.follow(mono, n, *model.targetPitch, report.inputLevel, ceiling);
}

bool Engine::analysisAtRest() const noexcept
{
    return inputAnalysis.isAtRest() && pitchTracker.isAtRest();
}

Engine::View Engine::getView() const noexcept
{
    return {inputAnalysis, pitchTracker, voice};
}
} // namespace feedback
