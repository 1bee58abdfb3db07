/*
 * Feeds a feedback state machine synthetic detector readings block by block and pins when it
 * changes state, which pitch it holds, how strong it gets and when it chokes. A shared fixture
 * owns one prepared machine; helpers build a steady note, mark a block as a pick or as unpitched,
 * and repeat a block until a wanted state appears. Time advances through the sample count handed
 * to each update, so expected moments are block counts derived from seconds. Held after a pick, a
 * note goes through Listening, Armed, Blooming and Sustaining, and once it fades, through Decaying
 * back to Idle. Parameter tables cover thresholds and early exits.
 */
#include "state/FeedbackStateMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace feedback::state
{
namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr float kPitch = 220.0f;
constexpr float kAmount = 0.8f;
constexpr float kGate = 0.01f;
// Ten times kGate, so a held note clears the gate with room to spare while tests can still raise
// the level sharply, as with the jump to 0.5.
constexpr float kNoteLevel = 0.1f;

// Blocks of n samples a timer needs to reach a limit of the given seconds.
int blocksFor(double seconds, int n = kBlock)
{
    // The limit is cut to whole samples first, then the division rounds up, because a timer fires
    // in the block that reaches the limit. For 0.22 s that is 9702 samples, or 18.95 blocks of
    // 512, so 19. The block length must be positive.
    const auto limit = static_cast<int>(seconds * kRate);
    return (limit + n - 1) / n;
}

// Negative cents give a lower pitch. 1200 cents is an octave, so centsAbove(220, 1200) is 440.
float centsAbove(float pitch, float cents)
{
    return pitch * std::exp2(cents / 1200.0f);
}

// Baseline input that meets the arming conditions at the default sensitivity. Tests copy it and
// change one field, so a changed value here shifts many expected block counts. The onset and
// sudden-drop flags keep their defaults, and the tests rely on both being off.
StateMachineInput heldNote(std::optional<float> pitch = kPitch, float level = kNoteLevel)
{
    StateMachineInput in;
    in.steadiness = 0.9f;
    in.level = level;
    in.clarity = 0.95f;
    in.pitch = pitch;
    in.sensitivity = 0.5f;
    in.stability = 0.5f;
    in.feedbackAmount = kAmount;
    in.attackTime = 0.5f;
    in.releaseTime = 1.0f;
    in.gateThreshold = kGate;
    return in;
}

// Works on a copy, so the held note passed in stays free of the onset and can be fed again
// afterwards.
StateMachineInput picked(StateMachineInput in)
{
    in.onset = true;
    return in;
}

// Leaves the pitch value in place and removes only its clarity, so tests can show that a reading
// is ignored for being unclear and not for being absent.
StateMachineInput unclear(StateMachineInput in)
{
    in.clarity = 0.0f;
    return in;
}

// GoogleTest builds a new fixture for each test, so no state carries over between tests or between
// the parameters of one suite.
class FeedbackStateMachineTest : public ::testing::Test
{
protected:
    void SetUp() override { machine.prepare(kRate); }

    FeedbackState state() const { return machine.model().state; }

    // The model afterwards shows the last block only. Flags that last a single block, such as
    // bloomStarted, must therefore be checked after a run of one block.
    void run(const StateMachineInput& in, int blocks = 1, int n = kBlock)
    {
        for (int i = 0; i < blocks; ++i)
            machine.update(in, n);
    }

    // Blocks until the machine is in the wanted state, or -1 if it is not reached.
    int blocksUntil(FeedbackState wanted, const StateMachineInput& in, int n = kBlock,
                    int limit = 2000)
    {
        // At least one block is fed before the state is checked, so the result is never 0, and
        // blocks run earlier by the caller are not counted. The limit of 2000 blocks of 512
        // samples is about 23 s, far beyond the timers tested here.
        for (int blocks = 1; blocks <= limit; ++blocks)
        {
            machine.update(in, n);
            if (state() == wanted)
                return blocks;
        }
        return -1;
    }

    // Picks a note and holds it into the given state.
    void playInto(FeedbackState wanted, StateMachineInput in = heldNote())
    {
        // The pick alone reaches Listening, so asking for that state feeds no further block. From
        // a state such as Armed, the pick drops the current note and the road starts again.
        run(picked(in));
        if (state() != wanted)
        {
            // A fatal assertion in a helper returns from the helper only. The test goes on, so
            // callers that depend on the state fail at their own checks as well.
            ASSERT_GT(blocksUntil(wanted, in), 0);
        }
    }

    FeedbackStateMachine machine;
};

// Walks one note from pick to natural end, and other tables borrow its counts: pick in block 1,
// Armed after 18 more (block 19), Blooming after 6 more (block 25), Sustaining after 44 more
// (block 69).
TEST_F(FeedbackStateMachineTest, HeldNoteTakesTheWholeRoadWithPredictedBlockCounts)
{
    const auto in = heldNote();

    run(picked(in));
    EXPECT_EQ(state(), FeedbackState::Listening);
    EXPECT_TRUE(machine.model().choke) << "a pick in Idle still marks the old note as dropped";

    // The pick block already counts toward the 0.22 s of stable pitch.
    EXPECT_EQ(blocksUntil(FeedbackState::Armed, in), blocksFor(0.22) - 1);
    // The number changes on arming, not on the pick: it is 1 for the first armed note and 0 after
    // prepare.
    EXPECT_EQ(machine.model().noteId, 1);
    EXPECT_FALSE(machine.model().choke);
    ASSERT_TRUE(machine.model().targetPitch.has_value());
    EXPECT_FLOAT_EQ(*machine.model().targetPitch, kPitch);
    EXPECT_FLOAT_EQ(machine.model().intensity, 0.0f);

    EXPECT_EQ(blocksUntil(FeedbackState::Blooming, in), blocksFor(0.06));
    EXPECT_TRUE(machine.model().bloomStarted);
    EXPECT_FLOAT_EQ(machine.model().intensity, kAmount);
    run(in);
    EXPECT_FALSE(machine.model().bloomStarted) << "raised for one block only";

    // One Blooming block has passed; the attack time counts from the bloom's first update.
    EXPECT_EQ(blocksUntil(FeedbackState::Sustaining, in), blocksFor(0.5) - 1);
    EXPECT_FLOAT_EQ(machine.model().intensity, kAmount);

    // The note fades below the decay threshold (about -66 dBFS at sensitivity 0.5).
    const auto faded = unclear(heldNote(kPitch, 1e-4f));
    // The fade must last 0.3 s, or 26 blocks, before Sustaining gives way, so a short dip does not
    // end the note. The intensity is still kAmount when Decaying begins.
    EXPECT_EQ(blocksUntil(FeedbackState::Decaying, faded), blocksFor(0.3));

    // The expected decay is exponential with the 1 s release time as its time constant, and it
    // ends below 0.005. One block is 0.01161 time constants and ln(0.8 / 0.005) is 5.075, which
    // gives 437.1 and so 438 blocks.
    const double perBlock = kBlock / (1.0 * kRate);
    const int decayBlocks = static_cast<int>(std::ceil(std::log(kAmount / 0.005) / perBlock));
    float previous = machine.model().intensity;
    // Checks the first 437 blocks, each of which must lower the intensity without ending the note.
    // The 438th, fed after the loop, must end it.
    for (int blocks = 1; blocks < decayBlocks; ++blocks)
    {
        run(faded);
        ASSERT_EQ(state(), FeedbackState::Decaying) << "block " << blocks;
        ASSERT_LT(machine.model().intensity, previous);
        previous = machine.model().intensity;
    }
    run(faded);
    EXPECT_EQ(state(), FeedbackState::Idle);
    EXPECT_FALSE(machine.model().choke) << "the natural end lets the voice ring out";
    EXPECT_FALSE(machine.model().targetPitch.has_value());
    EXPECT_FLOAT_EQ(machine.model().intensity, 0.0f);
}

TEST_F(FeedbackStateMachineTest, LongBlocksReachEachLimitAfterOneBlockInTheState)
{
    constexpr int kLongBlock = 4096; // longer than the 0.06 s arm delay at 44.1 kHz
    const auto in = heldNote();
    run(picked(in), 1, kLongBlock);
    // The limit of 9702 samples takes three blocks of 4096, and the pick was the first, which
    // leaves two.
    EXPECT_EQ(blocksUntil(FeedbackState::Armed, in, kLongBlock), blocksFor(0.22, kLongBlock) - 1);
    // One block already exceeds the 2646-sample arm delay, yet the result is 1 and not 0: the
    // block that arms does not also start the bloom, so Armed stays visible for a block.
    EXPECT_EQ(blocksUntil(FeedbackState::Blooming, in, kLongBlock), 1);
}

TEST_F(FeedbackStateMachineTest, EmptyBlocksLetNoTimeElapse)
{
    playInto(FeedbackState::Armed);
    // A thousand updates of zero samples must not advance the 0.06 s arm delay, which would run
    // out after six ordinary blocks.
    run(heldNote(), 1000, 0);
    EXPECT_EQ(state(), FeedbackState::Armed);

    playInto(FeedbackState::Sustaining);
    const auto faded = unclear(heldNote(kPitch, 1e-4f));
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    const float intensity = machine.model().intensity;
    // With a release time and a block length of zero, a plain quotient would be NaN and would
    // spoil the intensity for good. The comparison below fails on NaN.
    auto noRelease = faded;
    noRelease.releaseTime = 0.0f; // would be 0 / 0 if the block length were divided
    run(noRelease, 100, 0);
    EXPECT_EQ(state(), FeedbackState::Decaying);
    EXPECT_FLOAT_EQ(machine.model().intensity, intensity);
}

// An empty block reaches the machine with level and steadiness 0 and the last detection's
// pitch; in every state it must change nothing, and the note carries on as if it had not
// been there.
TEST_F(FeedbackStateMachineTest, EmptyBlocksFromTheHostTakeNoDecision)
{
    const FeedbackState states[] = {FeedbackState::Listening, FeedbackState::Armed,
                                    FeedbackState::Blooming, FeedbackState::Sustaining};
    const auto in = heldNote();
    auto empty = in;
    empty.level = 0.0f;
    empty.steadiness = 0.0f;
    for (const auto wanted : states)
    {
        SCOPED_TRACE(static_cast<int>(wanted));
        // Starts each state from a clean machine, so that the note number and timers of the
        // previous round have no influence.
        machine.prepare(kRate);
        playInto(wanted);
        // A full copy taken before the empty blocks. Running it in step with the machine also
        // exposes hidden changes, such as an advanced timer or a shifted average, that the model
        // would not show at once.
        FeedbackStateMachine reference = machine;
        const FeedbackModel before = machine.model();
        // Level and steadiness of 0 would normally mean a vanished note, so this fails if
        // thresholds are looked at before the block length is.
        run(empty, 3, 0);
        EXPECT_EQ(state(), wanted);
        EXPECT_EQ(machine.model().noteId, before.noteId);
        EXPECT_EQ(machine.model().choke, before.choke);
        EXPECT_EQ(machine.model().targetPitch, before.targetPitch);
        EXPECT_FLOAT_EQ(machine.model().intensity, before.intensity);
        // The same held note afterwards takes the same road, block for block.
        for (int block = 0; block < 300; ++block)
        {
            machine.update(in, kBlock);
            reference.update(in, kBlock);
            ASSERT_EQ(state(), reference.model().state) << "block " << block;
            ASSERT_FLOAT_EQ(machine.model().intensity, reference.model().intensity);
        }
    }

    machine.prepare(kRate);
    playInto(FeedbackState::Sustaining);
    const auto faded = unclear(heldNote(kPitch, 1e-4f));
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    // The block that switches to Decaying does not set the floor, so one more is needed before the
    // floor holds 1e-4. Without it the last check would not test an established floor.
    run(faded); // the first Decaying block takes the lowest level
    auto emptyFaded = faded;
    emptyFaded.level = 0.0f;
    emptyFaded.steadiness = 0.0f;
    run(emptyFaded, 3, 0);
    EXPECT_EQ(state(), FeedbackState::Decaying);
    EXPECT_FLOAT_EQ(machine.getDecayFloor(), 1e-4f) << "an empty block is no new lowest level";
}

// The name serves as the GoogleTest suffix, so it must be unique within its suite and hold only
// letters, digits and underscores. The same holds for the other case structs.
struct GateCase
{
    std::string name;
    bool startListening;
    // A multiple of kGate, not an absolute level.
    float levelOverGate;
    FeedbackState expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages.
// Without it, a struct with no stream operator is shown as raw bytes.
void PrintTo(const GateCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds parameters to the existing fixture, so TEST_P bodies can use the same
// machine and helpers as the TEST_F ones.
class GateEdges : public FeedbackStateMachineTest, public ::testing::WithParamInterface<GateCase>
{
};

// Two limits give hysteresis: Idle needs a level above the gate to listen, while Listening is left
// only below half the gate. A level between the two keeps whichever state the machine is in.
TEST_P(GateEdges, ComparisonsAreStrictWhereTheyShouldBe)
{
    const auto& c = GetParam();
    if (c.startListening)
        playInto(FeedbackState::Listening);
    run(heldNote(kPitch, c.levelOverGate * kGate));
    EXPECT_EQ(state(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    FeedbackStateMachine, GateEdges,
    ::testing::Values(
        GateCase{"IdleAtGateStaysIdle", false, 1.0f, FeedbackState::Idle},
        GateCase{"IdleJustAboveGateListens", false, 1.0001f, FeedbackState::Listening},
        GateCase{"ListeningAtHalfGateKeepsListening", true, 0.5f, FeedbackState::Listening},
        GateCase{"ListeningBelowHalfGateGoesIdle", true, 0.4999f, FeedbackState::Idle}),
    [](const auto& p) { return p.param.name; });

TEST_F(FeedbackStateMachineTest, IdleNeedsSomeSteadinessToListen)
{
    auto in = heldNote();
    in.steadiness = 0.1f;
    // Ten blocks at exactly 0.1 show that waiting does not help: the steadiness must lie above the
    // limit.
    run(in, 10);
    EXPECT_EQ(state(), FeedbackState::Idle);
    in.steadiness = 0.11f;
    run(in);
    EXPECT_EQ(state(), FeedbackState::Listening);
}

struct ArmCase
{
    std::string name;
    float level; // held after a pick at full scale
    float steadiness;
    float sensitivity;
    bool arms;
};

void PrintTo(const ArmCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArmingConditions : public FeedbackStateMachineTest,
                         public ::testing::WithParamInterface<ArmCase>
{
};

// The pick at full scale sets the note's peak to 1.0, and the held level and steadiness are then
// judged against it. At sensitivity 0.5 the steadiness limit is 0.75 x 0.375 = 0.281, so 0.29 arms
// and 0.27 does not; at sensitivity 1 it falls to 0.1125, and at 0 it rises to 0.45.
TEST_P(ArmingConditions, ArmsOnlyOnASteadyNoteNearItsPeak)
{
    const auto& c = GetParam();
    auto in = heldNote();
    in.sensitivity = c.sensitivity;
    auto pick = in;
    pick.level = 1.0f;
    run(picked(pick));
    in.level = c.level;
    in.steadiness = c.steadiness;
    // 200 blocks are 2.3 s, about ten times what a good note needs, so not arming by then counts
    // as a refusal. The -1 for a state not reached turns into false.
    EXPECT_EQ(blocksUntil(FeedbackState::Armed, in, kBlock, 200) > 0, c.arms);
}

// The level must stay within 30 dB of the note's peak (0.0316) and the steadiness reach
// 0.75 x (0.6 - 0.45 x sensitivity).
INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, ArmingConditions,
                         ::testing::Values(ArmCase{"NearThePeak", 0.04f, 0.9f, 0.5f, true},
                                           ArmCase{"FarBelowThePeak", 0.03f, 0.9f, 0.5f, false},
                                           ArmCase{"SteadyEnough", 0.5f, 0.29f, 0.5f, true},
                                           ArmCase{"TooUnsteady", 0.5f, 0.27f, 0.5f, false},
                                           ArmCase{"UnsteadyButSensitive", 0.5f, 0.15f, 1.0f, true},
                                           ArmCase{"SteadyButInsensitive", 0.5f, 0.44f, 0.0f,
                                                   false}),
                         [](const auto& p) { return p.param.name; });

struct SlideCase
{
    std::string name;
    float centsPerSecond;
    bool arms;
};

void PrintTo(const SlideCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlidingPitch : public FeedbackStateMachineTest,
                     public ::testing::WithParamInterface<SlideCase>
{
};

TEST_P(SlidingPitch, OnlyASlowSlideCountsAsStable)
{
    // The fast (40 ms) and slow (200 ms) averages lag a slide by different amounts; once
    // they are more than about 22 cents apart the pitch is not stable.
    const auto& c = GetParam();
    // An exponential average trails a steady slide by the slope times its time constant, so these
    // two end up 0.16 s of slide apart. At 100 cents/s that is 16 cents, under the limit; at 300
    // cents/s it is 48, and 22 is passed after about 0.17 s, before the 0.22 s of stable pitch are
    // complete.
    run(picked(heldNote()));
    bool armed = false;
    for (int block = 1; block <= 60 && !armed; ++block)
    {
        const float seconds = static_cast<float>(block * kBlock / kRate);
        // The pitch is recomputed from the start pitch for each block, so rounding errors do not
        // add up over the slide.
        run(heldNote(centsAbove(kPitch, c.centsPerSecond * seconds)));
        armed = state() == FeedbackState::Armed;
    }
    EXPECT_EQ(armed, c.arms);
}

INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, SlidingPitch,
                         ::testing::Values(SlideCase{"SlowSlide", 100.0f, true},
                                           SlideCase{"FastSlide", 300.0f, false},
                                           SlideCase{"FastSlideDown", -300.0f, false}),
                         [](const auto& p) { return p.param.name; });

struct StrayStartCase
{
    std::string name;
    float ratio; // of the stray readings to the note
    int blocks;  // how many blocks they last
};

void PrintTo(const StrayStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class StrayStart : public FeedbackStateMachineTest,
                   public ::testing::WithParamInterface<StrayStartCase>
{
};

// The first readings after a pick may be the attack's or the old note's, octaves or a fifth
// away. Once the steady pitch arrives, the note arms as soon as one picked cleanly would.
TEST_P(StrayStart, CostsNoMoreThanItsOwnLength)
{
    const auto& c = GetParam();
    // A second machine picks the same note without stray readings and supplies the reference
    // count, so the bound follows the arming time if that is changed.
    FeedbackStateMachine clean;
    clean.prepare(kRate);
    clean.update(picked(heldNote()), kBlock);
    int cleanBlocks = 0;
    while (clean.model().state != FeedbackState::Armed && cleanBlocks < 2000)
    {
        clean.update(heldNote(), kBlock);
        ++cleanBlocks;
    }
    ASSERT_LT(cleanBlocks, 2000);

    run(picked(heldNote(kPitch * c.ratio)));
    // The pick block was the first stray one. With a length of 1 this runs no block at all.
    run(heldNote(kPitch * c.ratio), c.blocks - 1);
    ASSERT_NE(state(), FeedbackState::Armed);
    const int blocks = blocksUntil(FeedbackState::Armed, heldNote());
    ASSERT_GT(blocks, 0) << "never armed";
    // Blocks after the pick's: the stray ones, then the steady pitch until arming.
    const int afterPick = c.blocks - 1 + blocks;
    // Allows the clean road plus the stray length. Three stray blocks and a clean count of 18
    // permit 21 blocks after the pick; two of those are stray, which leaves 19 for the steady
    // pitch, the same number a clean note needs when its pick block is counted.
    EXPECT_LE(afterPick, cleanBlocks + c.blocks);
    // Compared exactly, so a target that still carries a trace of the stray readings fails.
    EXPECT_EQ(machine.model().targetPitch, kPitch);
}

INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, StrayStart,
                         ::testing::Values(StrayStartCase{"TwoOctavesBelow", 0.25f, 1},
                                           StrayStartCase{"AnOctaveAbove", 2.0f, 1},
                                           StrayStartCase{"AFifthAbove", 1.5f, 3},
                                           StrayStartCase{"ATwelfthBelow", 1.0f / 3.0f, 3},
                                           StrayStartCase{"ThirtyCentsOff", 1.0175f, 3}),
                         [](const auto& p) { return p.param.name; });

class LevelJumps : public FeedbackStateMachineTest,
                   public ::testing::WithParamInterface<std::pair<float, bool>>
{
};

TEST_P(LevelJumps, ANoteStillBeingStruckDoesNotArm)
{
    // Held too unsteady to arm until the 0.25 s level average has settled, then one block
    // rises by the given factor with a steady envelope.
    const auto [rise, arms] = GetParam();
    auto in = heldNote(kPitch, 0.05f);
    run(picked(in));
    // 0.2 lies below the 0.281 needed at this sensitivity, so the note stays in Listening although
    // its pitch has long been stable. The 200 blocks are 2.3 s, about nine time constants of the
    // level average.
    in.steadiness = 0.2f;
    run(in, 200);
    ASSERT_EQ(state(), FeedbackState::Listening);
    // Steadiness was the missing condition, so this one block arms unless the jump test objects.
    // It moves the average by about 4.5% of the rise: for 1.8 the limit is 1.9 x 1.036 = 1.97 and
    // the note arms, for 2.2 it is 1.9 x 1.054 = 2.00 and it does not.
    in.steadiness = 0.9f;
    in.level *= rise;
    run(in);
    EXPECT_EQ(state() == FeedbackState::Armed, arms);
}

// The jump test compares with 1.9 times the average after this block has entered it.
INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, LevelJumps,
                         ::testing::Values(std::make_pair(1.0f, true), std::make_pair(1.8f, true),
                                           std::make_pair(2.2f, false)));

struct ArmedExitCase
{
    std::string name;
    StateMachineInput input;
    FeedbackState expected;
};

void PrintTo(const ArmedExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArmedExits : public FeedbackStateMachineTest,
                   public ::testing::WithParamInterface<ArmedExitCase>
{
};

// One block must be enough to leave. It cannot bloom by itself, since the arm delay takes six
// blocks. A fade leads to Decaying at once here, without the 0.3 s wait that applies in
// Sustaining.
TEST_P(ArmedExits, LeaveBeforeBlooming)
{
    playInto(FeedbackState::Armed);
    run(GetParam().input);
    EXPECT_EQ(state(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    FeedbackStateMachine, ArmedExits,
    ::testing::Values(ArmedExitCase{"PitchSlidesAway", heldNote(kPitch * 1.1f),
                                    FeedbackState::Listening},
                      ArmedExitCase{"LevelJumps", heldNote(kPitch, 0.5f), FeedbackState::Listening},
                      ArmedExitCase{"NoteFades", heldNote(kPitch, 1e-4f), FeedbackState::Decaying}),
    [](const auto& p) { return p.param.name; });

struct AbandonCase
{
    std::string name;
    int blocksAfterPick;
    FeedbackState before;
};

void PrintTo(const AbandonCase& c, std::ostream* os)
{
    *os << c.name;
}

class AbandonedNotes : public FeedbackStateMachineTest,
                       public ::testing::WithParamInterface<AbandonCase>
{
};

// Before the bloom has settled, a new pick starts a new note in the same block, without waiting to
// compare pitches. Contrast this with established feedback, where the pick only opens a pending
// decision.
TEST_P(AbandonedNotes, APickBeforeFeedbackSettlesDropsTheNote)
{
    const auto& c = GetParam();
    run(picked(heldNote()));
    run(heldNote(), c.blocksAfterPick);
    ASSERT_EQ(state(), c.before);

    run(picked(heldNote()));
    EXPECT_EQ(state(), FeedbackState::Listening);
    EXPECT_TRUE(machine.model().choke);
    EXPECT_FLOAT_EQ(machine.model().intensity, 0.0f);
    EXPECT_FALSE(machine.model().targetPitch.has_value());
    EXPECT_FALSE(machine.isRestrikePending());
}

// Listening until block 18, Armed for blocks 19 to 24, Blooming from block 25 on (see the
// road above); 30 blocks after the pick the bloom is 0.07 s old.
INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, AbandonedNotes,
                         ::testing::Values(AbandonCase{"Listening", 5, FeedbackState::Listening},
                                           AbandonCase{"Armed", 20, FeedbackState::Armed},
                                           AbandonCase{"YoungBloom", 30, FeedbackState::Blooming}),
                         [](const auto& p) { return p.param.name; });

struct RestrikeCase
{
    std::string name;
    float pitch;            // pitch of the re-picked note
    int firstUsableBlock;   // counted from the pick block (1); earlier blocks have no pitch
    int expectedChokeBlock; // 0: the feedback is kept
    float expectedTarget;   // once kept; a confirmed bend within reach is followed
};

void PrintTo(const RestrikeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Restrikes : public FeedbackStateMachineTest,
                  public ::testing::WithParamInterface<RestrikeCase>
{
};

// A pick on established feedback is judged by its pitch: the same note or its octave keeps the
// feedback, another note chokes it. A decision takes at least 0.1 s (9 blocks), waits for a usable
// pitch if there is none yet, and without one chokes at 0.3 s (26 blocks).
TEST_P(Restrikes, EstablishedFeedbackJudgesTheRepickedPitch)
{
    const auto& c = GetParam();
    playInto(FeedbackState::Sustaining); // 0.5 s attack: the bloom is settled by now

    // Ten blocks beyond the last possible decision, so a kept note is also seen to stay in
    // Sustaining and has time to follow a bend.
    const int horizon = blocksFor(0.3) + 10;
    int chokedAt = 0;
    for (int block = 1; block <= horizon && chokedAt == 0; ++block)
    {
        auto in = heldNote(c.pitch);
        // The two changes are applied one after the other, so the pick block can be unclear as
        // well.
        if (block < c.firstUsableBlock)
            in = unclear(in);
        if (block == 1)
            in = picked(in);
        run(in);
        if (machine.model().choke)
            chokedAt = block;
        else
            ASSERT_EQ(state(), FeedbackState::Sustaining) << "block " << block;
    }

    EXPECT_EQ(chokedAt, c.expectedChokeBlock);
    EXPECT_FALSE(machine.isRestrikePending());
    if (c.expectedChokeBlock == 0)
    {
        EXPECT_FLOAT_EQ(machine.model().intensity, kAmount);
        ASSERT_TRUE(machine.model().targetPitch.has_value());
        EXPECT_FLOAT_EQ(*machine.model().targetPitch, c.expectedTarget);
    }
    else
    {
        EXPECT_EQ(state(), FeedbackState::Listening);
        EXPECT_FLOAT_EQ(machine.model().intensity, 0.0f);
        EXPECT_FALSE(machine.model().targetPitch.has_value());
    }
}

// The 55 and 65 cent cases bracket the matching window. Pitches that are clear only from block 15
// are decided in that block, because the 0.1 s minimum has already passed. A first usable block of
// 1000 lies beyond the horizon, so no reading there is ever usable.
INSTANTIATE_TEST_SUITE_P(
    FeedbackStateMachine, Restrikes,
    ::testing::Values(RestrikeCase{"SameNote", kPitch, 1, 0, kPitch},
                      RestrikeCase{"SameNoteSlightlySharp", centsAbove(kPitch, 55.0f), 1, 0,
                                   centsAbove(kPitch, 55.0f)},
                      RestrikeCase{"OctaveUp", 2.0f * kPitch, 1, 0, kPitch},
                      RestrikeCase{"SameNoteLateClearPitch", kPitch, 15, 0, kPitch},
                      RestrikeCase{"DifferentNote", 1.5f * kPitch, 1, blocksFor(0.1), 0.0f},
                      RestrikeCase{"DifferentNoteJustOutsideWindow", centsAbove(kPitch, 65.0f), 1,
                                   blocksFor(0.1), 0.0f},
                      RestrikeCase{"DifferentNoteLateClearPitch", 1.5f * kPitch, 15, 15, 0.0f},
                      RestrikeCase{"NoUsablePitch", kPitch, 1000, blocksFor(0.3), 0.0f}),
    [](const auto& p) { return p.param.name; });

TEST_F(FeedbackStateMachineTest, PendingRestrikePausesTargetTracking)
{
    playInto(FeedbackState::Sustaining);
    // A 10 cent bend would normally move the target at once.
    const float bent = centsAbove(kPitch, 10.0f);
    run(picked(heldNote(bent)));
    ASSERT_TRUE(machine.isRestrikePending());
    // The pick plus these 7 blocks make 8, one short of the 9 that decide. The next block settles
    // the question, and the target is checked one block later, once tracking has resumed.
    run(heldNote(bent), blocksFor(0.1) - 2);
    ASSERT_TRUE(machine.isRestrikePending());
    EXPECT_FLOAT_EQ(*machine.model().targetPitch, kPitch);
    run(heldNote(bent));
    EXPECT_FALSE(machine.isRestrikePending());
    run(heldNote(bent));
    EXPECT_FLOAT_EQ(*machine.model().targetPitch, bent);
}

// A sequence of blocks, each segment repeating one input.
struct Segment
{
    std::optional<float> pitch; // empty: no usable pitch in these blocks
    int blocks;
};

// Describes readings that drift away from a sustained note without a pick, and the block in which
// the note must be given up.
struct ForeignCase
{
    std::string name;
    float attackTime;
    int settleBlocks; // extra Sustaining blocks before the slide
    std::vector<Segment> segments;
    int expectedLeaveBlock; // counted over the segments' blocks
    bool expectWaitForOnset;
};

void PrintTo(const ForeignCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForeignPitches : public FeedbackStateMachineTest,
                       public ::testing::WithParamInterface<ForeignCase>
{
};

// A foreign pitch has to add up to 0.4 s, or 35 blocks, before the note is dropped. Afterwards the
// machine either listens again at once, when the pick was recent, or waits for a new one.
TEST_P(ForeignPitches, APersistentForeignPitchLeavesTheNote)
{
    const auto& c = GetParam();
    auto in = heldNote();
    in.attackTime = c.attackTime;
    playInto(FeedbackState::Sustaining, in);
    run(in, c.settleBlocks);

    int block = 0;
    int leftAt = 0;
    for (const auto& segment : c.segments)
    {
        // Once the note has been left, the condition also skips the remaining segments, so the
        // checks below see the model as it was in the leaving block.
        for (int i = 0; i < segment.blocks && leftAt == 0; ++i)
        {
            auto step = in;
            step.pitch = segment.pitch;
            if (!segment.pitch)
                step = unclear(step);
            run(step);
            ++block;
            if (state() != FeedbackState::Sustaining)
                leftAt = block;
        }
    }

    EXPECT_EQ(leftAt, c.expectedLeaveBlock);
    EXPECT_EQ(state(), FeedbackState::Listening);
    EXPECT_TRUE(machine.model().choke);
    EXPECT_FALSE(machine.model().targetPitch.has_value());
    EXPECT_EQ(machine.isWaitingForOnset(), c.expectWaitForOnset);
}

// 0.4 s is 17640 samples, or 34.45 blocks, so 35. The unusable case then leaves at 10 + 30 + 25 =
// 65, with its timer merely paused, and the matching case at 20 + 1 + 35 = 56, with its timer
// started afresh.
const int kForeignBlocks = blocksFor(0.4);
constexpr float kFifth = 1.5f * kPitch;

// With a 0.05 s attack the note is 0.35 s old when it sustains, so it is left well within a
// second of the pick; with 0.5 s and 20 more blocks the pick is over a second old.
INSTANTIATE_TEST_SUITE_P(
    FeedbackStateMachine, ForeignPitches,
    ::testing::Values(ForeignCase{"RecentPick", 0.05f, 0, {{kFifth, 100}}, kForeignBlocks, false},
                      ForeignCase{"OldPick", 0.5f, 20, {{kFifth, 100}}, kForeignBlocks, true},
                      ForeignCase{"UnusableBlocksNeitherAddNorReset",
                                  0.5f,
                                  20,
                                  {{kFifth, 10}, {std::nullopt, 30}, {kFifth, 100}},
                                  kForeignBlocks + 30,
                                  true},
                      ForeignCase{"MatchingPitchResetsTheTimer",
                                  0.5f,
                                  20,
                                  {{kFifth, 20}, {kPitch, 1}, {kFifth, 100}},
                                  21 + kForeignBlocks,
                                  true}),
    [](const auto& p) { return p.param.name; });

TEST_F(FeedbackStateMachineTest, SlideToANewNoteWaitsForAPick)
{
    playInto(FeedbackState::Sustaining);
    // Makes the pick older than a second by the time the foreign timer ends; otherwise the machine
    // would not wait for an onset.
    run(heldNote(), 20);
    run(heldNote(kFifth), kForeignBlocks);
    ASSERT_TRUE(machine.isWaitingForOnset());

    run(heldNote(kFifth), 200);
    EXPECT_EQ(state(), FeedbackState::Listening) << "never arms without a pick";
    run(picked(heldNote(kFifth)));
    EXPECT_FALSE(machine.isWaitingForOnset());
    EXPECT_GT(blocksUntil(FeedbackState::Armed, heldNote(kFifth)), 0);
    EXPECT_FLOAT_EQ(*machine.model().targetPitch, kFifth);
    EXPECT_EQ(machine.model().noteId, 2);
}

// The bound is the largest of three terms, and each row makes a different one win. For a peak of
// 0.1 and a lowest level of 9e-4 they are 0.001, 0.0036 and 0.003, so 0.0036 applies.
struct RecoveryCase
{
    std::string name;
    float noteLevel;  // the note's peak
    float fadedLevel; // lowest level once decaying
    float bound;      // max(1% of the peak, 4x the lowest level, 0.003)
};

void PrintTo(const RecoveryCase& c, std::ostream* os)
{
    *os << c.name;
}

class Recovery : public FeedbackStateMachineTest, public ::testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(Recovery, DecayingRecoversOnlyWhenTheLevelRisesFarEnough)
{
    const auto& c = GetParam();
    auto in = heldNote(kPitch, c.noteLevel);
    // The higher threshold matters for the 9e-4 row: it lies below 0.001 (-60 dBFS) but above the
    // 0.0005 or so that applies at sensitivity 0.5.
    in.sensitivity = 0.0f; // decay threshold: max(-60 dBFS, 42 dB under the peak)
    playInto(FeedbackState::Sustaining, in);
    // Pitch, clarity and steadiness stay good, so the level alone holds the recovery back.
    auto faded = in;
    faded.level = c.fadedLevel;
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    run(faded, 3);
    ASSERT_EQ(state(), FeedbackState::Decaying);
    ASSERT_FLOAT_EQ(machine.getDecayFloor(), c.fadedLevel);

    // Being above the recorded floor, this block leaves the floor as it is, and the second attempt
    // meets the same bound.
    auto below = faded;
    below.level = 0.99f * c.bound;
    run(below);
    EXPECT_EQ(state(), FeedbackState::Decaying);

    const float before = machine.model().intensity;
    auto above = faded;
    above.level = 1.01f * c.bound;
    run(above);
    EXPECT_EQ(state(), FeedbackState::Blooming);
    // The recovering block keeps the intensity, and the bloom then rises from that value. Starting
    // again from zero or jumping to the full amount would be audible as a break.
    EXPECT_FLOAT_EQ(machine.model().intensity, before);
    run(above);
    EXPECT_GE(machine.model().intensity, before);
    EXPECT_LT(machine.model().intensity, before + 0.05f) << "continues from where it was";
}

INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, Recovery,
                         ::testing::Values(RecoveryCase{"AbsoluteFloor", 0.1f, 1e-4f, 0.003f},
                                           RecoveryCase{"FourTimesTheLowest", 0.1f, 9e-4f, 3.6e-3f},
                                           RecoveryCase{"OnePercentOfThePeak", 1.0f, 1e-3f, 0.01f}),
                         [](const auto& p) { return p.param.name; });

TEST_F(FeedbackStateMachineTest, RecoveredFeedbackCountsAsEstablished)
{
    playInto(FeedbackState::Sustaining);
    const auto faded = unclear(heldNote(kPitch, 1e-4f));
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    run(faded);
    run(heldNote(kPitch, 0.05f));
    ASSERT_EQ(state(), FeedbackState::Blooming);
    // This bloom is one block old, and a first bloom that young would be dropped by a pick.
    // Recovery must therefore carry over that the feedback was already established.
    run(picked(heldNote(kPitch, 0.05f)));
    EXPECT_TRUE(machine.isRestrikePending()) << "a re-pick is judged, not abandoned";
    EXPECT_FALSE(machine.model().choke);
    EXPECT_GT(machine.model().intensity, 0.0f);
}

TEST_F(FeedbackStateMachineTest, DecayingDoesNotRecoverOnAForeignPitchOrUnsteadyNote)
{
    playInto(FeedbackState::Sustaining);
    const auto faded = unclear(heldNote(kPitch, 1e-4f));
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    run(faded); // the lowest level is taken from the first block spent decaying

    // 0.05 is far above the recovery bound of 0.003 for this note, so these refusals are due to
    // the pitch and the steadiness, not to the level.
    run(heldNote(kFifth, 0.05f));
    EXPECT_EQ(state(), FeedbackState::Decaying);
    auto unsteady = heldNote(kPitch, 0.05f);
    unsteady.steadiness = 0.2f;
    run(unsteady);
    EXPECT_EQ(state(), FeedbackState::Decaying);
    run(heldNote(2.0f * kPitch, 0.05f));
    EXPECT_EQ(state(), FeedbackState::Blooming) << "an octave of the target recovers";
}

TEST_F(FeedbackStateMachineTest, SuddenDropSilencesUntilTheNextPick)
{
    playInto(FeedbackState::Sustaining);
    auto drop = heldNote();
    drop.suddenDrop = true;
    run(drop);
    EXPECT_EQ(state(), FeedbackState::Idle);
    EXPECT_TRUE(machine.model().choke);
    EXPECT_TRUE(machine.isWaitingForOnset());
    EXPECT_FLOAT_EQ(machine.model().intensity, 0.0f);
    EXPECT_FALSE(machine.model().targetPitch.has_value());

    // Held for 3.5 s at a level and steadiness that would normally leave Idle, which shows that
    // the wait for an onset blocks it.
    run(heldNote(), 300);
    EXPECT_EQ(state(), FeedbackState::Idle);

    run(picked(heldNote()));
    EXPECT_EQ(state(), FeedbackState::Listening);
    EXPECT_GT(blocksUntil(FeedbackState::Blooming, heldNote()), 0);
}

class SilencingAmounts : public FeedbackStateMachineTest,
                         public ::testing::WithParamInterface<float>
{
};

// An amount that is zero, negative or not a number overrides the other readings, including a fresh
// pick. NaN compares false with everything, so a test for amount <= 0 alone would let it pass.
TEST_P(SilencingAmounts, NoFeedbackAmountSilencesEveryBlock)
{
    playInto(FeedbackState::Sustaining);
    auto off = heldNote();
    off.feedbackAmount = GetParam();
    run(off);
    EXPECT_EQ(state(), FeedbackState::Idle);
    EXPECT_TRUE(machine.model().choke);
    EXPECT_FLOAT_EQ(machine.model().intensity, 0.0f);

    run(picked(off));
    run(off, 300);
    EXPECT_EQ(state(), FeedbackState::Idle);
    EXPECT_EQ(machine.model().noteId, 1) << "never arms again";
}

INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, SilencingAmounts,
                         ::testing::Values(0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()));

struct TrackStep
{
    float cents; // input pitch relative to the locked note
    float clarity;
    float level;
};

struct TrackCase
{
    std::string name;
    std::vector<TrackStep> steps;
    float expectedCents; // where the target ends, relative to the locked note
};

// The steps themselves are not printed; the name has to identify the failing sequence.
void PrintTo(const TrackCase& c, std::ostream* os)
{
    *os << c.name;
}

class TargetTracking : public FeedbackStateMachineTest,
                       public ::testing::WithParamInterface<TrackCase>
{
};

// Feeds one block per step, too few to complete the foreign-pitch or fade timers, so a rejected
// reading must leave the target untouched while the note goes on sustaining.
TEST_P(TargetTracking, TargetFollowsBendsButNotJumps)
{
    playInto(FeedbackState::Sustaining);
    for (const auto& step : GetParam().steps)
    {
        auto in = heldNote(centsAbove(kPitch, step.cents), step.level);
        in.clarity = step.clarity;
        run(in);
    }
    ASSERT_EQ(state(), FeedbackState::Sustaining);
    ASSERT_TRUE(machine.model().targetPitch.has_value());
    // Converts back to cents, where the tolerance of 0.001 absorbs float rounding. In the two-step
    // rows, 30 to 65 is a move of 35 cents and allowed, while 30 to 72 is 42 and exceeds 38.2.
    EXPECT_NEAR(1200.0f * std::log2(*machine.model().targetPitch / kPitch),
                GetParam().expectedCents, 1e-3f);
}

// Once settled the target may move 15 cents plus 2000 cents/s over the 35 ms window
// (85 cents); one 512-sample block after a move it may move 38.2 cents.
INSTANTIATE_TEST_SUITE_P(
    FeedbackStateMachine, TargetTracking,
    ::testing::Values(TrackCase{"BendWithinReach", {{80.0f, 0.95f, kNoteLevel}}, 80.0f},
                      TrackCase{"JumpBeyondReach", {{90.0f, 0.95f, kNoteLevel}}, 0.0f},
                      TrackCase{"OctaveJump", {{1200.0f, 0.95f, kNoteLevel}}, 0.0f},
                      TrackCase{"UnclearPitch", {{10.0f, 0.7f, kNoteLevel}}, 0.0f},
                      TrackCase{"QuietNote", {{10.0f, 0.95f, 0.0009f}}, 0.0f},
                      TrackCase{"SecondBendWithinReach",
                                {{30.0f, 0.95f, kNoteLevel}, {65.0f, 0.95f, kNoteLevel}},
                                65.0f},
                      TrackCase{"SecondBendTooFast",
                                {{30.0f, 0.95f, kNoteLevel}, {72.0f, 0.95f, kNoteLevel}},
                                30.0f}),
    [](const auto& p) { return p.param.name; });

TEST_F(FeedbackStateMachineTest, JumpBeyondReachStartsTheForeignTimer)
{
    playInto(FeedbackState::Sustaining);
    const float jumped = centsAbove(kPitch, 90.0f);
    // A bend too far to follow must not be ignored for good: after 34 blocks the note still holds,
    // and the 35th gives it up.
    run(heldNote(jumped), kForeignBlocks - 1);
    EXPECT_EQ(state(), FeedbackState::Sustaining);
    run(heldNote(jumped));
    EXPECT_EQ(state(), FeedbackState::Listening);
}

TEST_F(FeedbackStateMachineTest, PrepareResetsEverything)
{
    playInto(FeedbackState::Sustaining);
    machine.prepare(48000.0);
    EXPECT_EQ(state(), FeedbackState::Idle);
    EXPECT_EQ(machine.model().noteId, 0);
    EXPECT_FALSE(machine.model().choke);
    EXPECT_FALSE(machine.model().targetPitch.has_value());
    EXPECT_FALSE(machine.isWaitingForOnset());

    // The new rate sets the limits: 0.06 s at 48 kHz is 2880 samples.
    run(picked(heldNote()), 1, 2880);
    ASSERT_GT(blocksUntil(FeedbackState::Armed, heldNote(), 2880), 0);
    // A block of 2879 samples falls one short of the limit, so two are needed. If the old rate
    // were still in use, the limit would be 2646 samples and one block would do.
    EXPECT_EQ(blocksUntil(FeedbackState::Blooming, heldNote(), 2879), 2);
}
} // namespace
} // namespace feedback::state
