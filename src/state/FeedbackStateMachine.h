#pragma once

#include "base/FloatBits.h"
#include "state/FeedbackModel.h"
#include "state/SampleTimer.h"
#include "state/StateMachineInput.h"

#include <cmath>

namespace feedback::state
{
// Decides once per block whether feedback waits, arms, blooms, sustains or decays, and
// which pitch it locks to. Every timer counts samples and advances by the block length,
// so a limit is reached in the first block whose accumulated samples reach it.
class FeedbackStateMachine
{
public:
    FeedbackStateMachine() { prepare(44100.0); }

    // The only reset: derives the sample counts from the rate and clears every member.
    void prepare(double sampleRate);

    // Advances by one block; numSamples may be 0 (no time passes).
    void update(const StateMachineInput& in, int numSamples);

    const FeedbackModel& model() const noexcept { return modelData; }

private:
    // A value that depends on the block length and a time. Hosts keep one block length and
    // times rarely move, so it is worked out again only when either changes.
    template <typename T, T (*Formula)(int numSamples, float time, double rate)>
    class PerBlock
    {
    public:
        T over(int numSamples, float time, double rate) noexcept
        {
            if (numSamples != block || bitsOf(time) != bitsOf(lastTime))
            {
                block = numSamples;
                lastTime = time;
                value = Formula(numSamples, time, rate);
            }
            return value;
        }

    private:
        int block = -1; // none worked out yet (update never passes a negative length)
        float lastTime = 0.0f;
        T value{};
    };

    // exp(-n / (time * rate)), what an exponential decay keeps over a block of n samples.
    static float decayOver(int numSamples, float time, double rate) noexcept
    {
        return std::exp(-static_cast<float>(numSamples) / (time * static_cast<float>(rate)));
    }
    // n / (time * rate), the share of a ramp over `time` that a block of n samples moves.
    static double stepOver(int numSamples, float time, double rate) noexcept
    {
        return numSamples / (static_cast<double>(time) * rate);
    }
    using BlockDecay = PerBlock<float, decayOver>;
    using BlockStep = PerBlock<double, stepOver>;

    void updateRates(const StateMachineInput& in, int numSamples);
    void transitionTo(FeedbackState next);
    void updateOnsetTracking(const StateMachineInput& in, int numSamples);
    void handleAttack();
    // Waiting for a note: Idle, Listening or Armed.
    bool isFeeding() const noexcept
    {
        return modelData.state != FeedbackState::Idle &&
               modelData.state != FeedbackState::Listening &&
               modelData.state != FeedbackState::Armed;
    }
    void updatePitchStability(const StateMachineInput& in, int numSamples);
    // A reading within bound of the fast average moved by an octave, a fifth, a fourth or a
    // third down (the same note or chord read on another of its strings or partials) moves
    // both averages there.
    bool followSameStrings(float pitch, float bound);
    // Forgets the run of usable readings: the next one starts timing afresh.
    void restartStability();
    void resolveRestrike(const StateMachineInput& in, int numSamples);
    bool shouldArm(const StateMachineInput& in) const;
    float decayThreshold(const StateMachineInput& in) const;
    bool shouldDecay(const StateMachineInput& in) const;
    bool decayWarranted(const StateMachineInput& in, int numSamples);
    bool foreignNoteTimeout(const StateMachineInput& in, int numSamples);
    void leaveNote();
    void trackTarget(const StateMachineInput& in, int numSamples);
    bool shouldRecover(const StateMachineInput& in) const;
    void abandonNote();

    void silence();
    void handleIdle(const StateMachineInput& in);
    void handleListening(const StateMachineInput& in);
    void handleArmed(const StateMachineInput& in, int numSamples);
    // Shared by Blooming and Sustaining; false when the block already left the state.
    bool holdFeedback(const StateMachineInput& in, int numSamples);
    void handleBlooming(const StateMachineInput& in, int numSamples);
    void handleDecaying(const StateMachineInput& in, int numSamples);

    FeedbackModel modelData;
    double sampleRate = 44100.0;
    double bloomRamp = 0.0;
    double attackRamp = 0.0;
    double rampIncrement = 0.0;
    BlockStep attackStep;
    float decayFactor = 1.0f;
    BlockDecay releaseDecay;
    SampleTimer armTimer;     // time Armed, towards the bloom
    SampleTimer quietTimer;   // below the decay threshold, towards Decaying
    SampleTimer unheardTimer; // without a reading of the note's strings, towards its fade
    float clearPitch = 0.0f;  // the target when the level last stood over half the gate
    float levelAverage = 0.0f;
    BlockDecay levelAverageDecay;
    bool levelJump = false;
    float fastPitch = 0.0f;
    float slowPitch = 0.0f;
    SampleTimer stableTimer;  // usable pitch, towards judging its stability
    bool timingPitch = false; // stableTimer times a run of usable readings
    bool pitchStable = false;
    // Input samples seen, and where the input of the last failed reading ended: a reading is
    // told from the next by its end, however many blocks it is handed over in.
    std::int64_t inputClock = 0;
    std::int64_t lastFailedEnd = 0;
    int failedReadings = 0; // failed readings since the run's last usable one
    float notePeak = 0.0f;
    bool waitForOnset = false;
    SampleTimer noteAge; // since the last pick attack, up to a second
    bool restrikePending = false;
    SampleTimer restrikeTimer;   // since a restrike, towards judging its pitch
    SampleTimer restrikeTimeout; // since a restrike, towards giving up on its pitch
    SampleTimer bloomTime;       // since the bloom began, towards settled feedback
    SampleTimer trackTimer;      // since the target last moved
    float decayFloor = 0.0f;
    SampleTimer foreignTimer; // with a foreign pitch, towards leaving the note
    // The recent peak of the band of the target's pitch, falling exponentially (0 while the
    // band is unknown).
    float bandPeak = 0.0f;
    BlockDecay bandPeakDecay;
    float armLevel = 0.0f;
};
} // namespace feedback::state
