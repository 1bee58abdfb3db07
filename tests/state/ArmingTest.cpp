#include "FeedbackStateMachineFixture.h"
#include "support/NamedCase.h"

#include <optional>
#include <utility>
#include <vector>

// What arms a note, and what sends an armed note back.
namespace feedback::state
{
namespace
{
// A detector's readings as the engine hands them over in host blocks: one reading per
// detection, each reported with the age of the input it was measured on. Readings are the
// note's pitch, a failed detection (nullopt) or another pitch. In small blocks a detection
// finishes every hop of the input (11.6 ms); in large ones only every other block or so.
class ReadingsInHostBlocks : public FeedbackStateMachineTest
{
protected:
    static constexpr int kHop = 512;
    static constexpr int kSmallBlock = 32;

    // Samples from the pick to the end of the first Armed block; -1 when it never arms.
    int armsAfter(const std::vector<std::optional<float>>& readings, int block = kSmallBlock,
                  int readingEvery = kHop)
    {
        machine.prepare(kRate);
        int elapsed = 0;
        bool first = true;
        for (size_t r = 0;; ++r)
        {
            const std::optional<float> reading = r < readings.size() ? readings[r] : kPitch;
            auto in = reading.has_value() ? heldNote(*reading) : unclear(heldNote(kPitch));
            for (int sinceReading = 0; sinceReading < readingEvery; sinceReading += block)
            {
                in.pitchAge = sinceReading + block;
                in.onset = first;
                first = false;
                machine.update(in, block);
                elapsed += block;
                if (state() == FeedbackState::Armed)
                    return elapsed;
                if (elapsed > static_cast<int>(kRate))
                    return -1;
            }
        }
    }
};

struct HostBlocks : test::NamedCase
{
    int block;
    int readingEvery; // samples between finished detections
};

class FailedReadings : public ReadingsInHostBlocks, public ::testing::WithParamInterface<HostBlocks>
{
};

// A chord's sum fails a detection now and then while its strings ring: one failed reading
// between readings of the same pitch costs the arming no more than its own length, while
// two failed readings, or a reading of another pitch after one, start the count again,
// however far apart the host's block size sets the detections.
TEST_P(FailedReadings, OneFailedReadingPausesTheCountAndTwoRestartIt)
{
    const auto& c = GetParam();
    const auto armsAfterReadings = [&](const std::vector<std::optional<float>>& readings)
    { return armsAfter(readings, c.block, c.readingEvery); };
    const int spacing = c.readingEvery;
    const std::vector<std::optional<float>> steady(8, kPitch);
    const int alone = armsAfterReadings(steady);
    ASSERT_GT(alone, 8 * spacing) << "the note played alone arms after the readings below";

    auto oneFailed = steady;
    oneFailed[5] = std::nullopt;
    const int paused = armsAfterReadings(oneFailed);
    EXPECT_GT(paused, alone - c.block) << "a failed reading let the note arm sooner";
    EXPECT_LE(paused, alone + spacing) << "one failed reading cost more than its own length";

    // Started afresh at reading 7: nearly the whole of the run alone is needed again from
    // there (less at most the one reading a fresh run is credited with).
    const int restartedAt = 7 * spacing;
    auto twoFailed = oneFailed;
    twoFailed[6] = std::nullopt;
    EXPECT_GE(armsAfterReadings(twoFailed), restartedAt + alone - 2 * spacing);

    auto otherPitch = oneFailed;
    otherPitch[6] = centsAbove(kPitch, 40.0f); // near enough without a gap, not across one
    EXPECT_GE(armsAfterReadings(otherPitch), 6 * spacing + alone - 2 * spacing);
}

// A chord's readings move to another of its strings, and the pitch hold settles a note into
// its octave, as often just after a failed reading as anywhere else: across the pause such a
// move carries the count on as it does without one, while the same move 40 cents wide is
// another note and starts the count again.
TEST_P(FailedReadings, AMoveToAnotherStringAcrossAFailedReadingCarriesOn)
{
    const auto& c = GetParam();
    const auto armsAfterReadings = [&](const std::vector<std::optional<float>>& readings)
    { return armsAfter(readings, c.block, c.readingEvery); };
    const int spacing = c.readingEvery;
    const std::vector<std::optional<float>> steady(40, kPitch);
    const int alone = armsAfterReadings(steady);
    const auto movedAfterAFailure = [&](float pitch)
    {
        auto readings = steady;
        readings[5] = std::nullopt;
        for (size_t r = 6; r < readings.size(); ++r)
            readings[r] = pitch;
        return armsAfterReadings(readings);
    };
    for (const float ratio : {2.0f, 0.5f, 1.5f, 2.0f / 3.0f, 4.0f / 3.0f, 0.75f})
    {
        EXPECT_LE(movedAfterAFailure(ratio * kPitch), alone + spacing)
            << "to " << ratio << " x the pitch";
        EXPECT_GE(movedAfterAFailure(centsAbove(ratio * kPitch, 40.0f)),
                  6 * spacing + alone - 2 * spacing)
            << "to 40 cents over " << ratio << " x the pitch";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arming, FailedReadings,
    ::testing::Values(
        // A detection every hop, handed over in blocks of 32.
        HostBlocks{"SmallBlocks", 32, 512},
        // As in blocks of 512 at 48 kHz (10.7 ms): a detection finishes every other block.
        HostBlocks{"TwoBlocksPerReading", 512, 1024},
        // Blocks of 1024: a detection's reading arrives with every block.
        HostBlocks{"LargeBlocks", 1024, 1024}),
    ::testing::PrintToStringParamName());

// A chord's readings move between its strings and the period they share, a fifth or a fourth
// apart, and down a third from a dyad's upper string or a string's fifth or sixth partial,
// on their way to the root: the count carries on across such a move. A move of another
// interval (a third up is a hammer-on), or of a fifth and an octave (a reading of three
// periods), is another note and starts it again.
TEST_F(ReadingsInHostBlocks, AFifthFourthOrLowerThirdCarriesOnAnyOtherMoveRestarts)
{
    const std::vector<std::optional<float>> steady(8, kPitch);
    const int alone = armsAfter(steady);
    const auto movedAt = [&](float ratio)
    {
        auto readings = steady;
        for (size_t r = 0; r < 4; ++r)
            readings[r] = ratio * kPitch;
        return armsAfter(readings);
    };
    // From ratio x the pitch to the pitch: a fifth or a fourth either way, or a third down.
    for (const float ratio : {2.0f / 3.0f, 1.5f, 0.75f, 4.0f / 3.0f, 1.25f, 1.2f})
        EXPECT_LE(movedAt(ratio), alone + kSmallBlock) << "from " << ratio << " x the pitch";
    // Started afresh at reading 4: nearly the whole run alone is needed again from there. A
    // third or a minor sixth up, a whole tone down.
    for (const float ratio : {1.0f / 3.0f, 3.0f, 0.8f, 5.0f / 6.0f, 0.625f, 1.122f})
        EXPECT_GE(movedAt(ratio), 4 * kHop + alone - 2 * kHop) << "from " << ratio << " x";
}

// The pause holds the count, never the note: a failed reading still takes an armed note back
// to listening at once, and a mute in the pause still restarts the count.
TEST_F(FeedbackStateMachineTest, AFailedReadingStillSendsAnArmedNoteBack)
{
    constexpr int kSmallBlock = 32;
    auto in = heldNote();
    run(picked(in), 1, kSmallBlock);
    ASSERT_GT(blocksUntil(FeedbackState::Armed, in, kSmallBlock), 0);
    run(unclear(in), 1, kSmallBlock);
    EXPECT_EQ(state(), FeedbackState::Listening);

    // Muted within the pause: the count starts again from the next reading.
    run(heldNote(kPitch, 0.5f * kGate), 1, kSmallBlock);
    run(unclear(in), 1, kSmallBlock);
    const int again = blocksUntil(FeedbackState::Armed, in, kSmallBlock);
    EXPECT_GE(again, static_cast<int>(0.2 * kRate) / kSmallBlock)
        << "the count carried on across a mute";
}

struct GateCase : test::NamedCase
{
    bool startListening;
    float levelOverGate;
    FeedbackState expected;
};

class GateEdges : public FeedbackStateMachineTest, public ::testing::WithParamInterface<GateCase>
{
};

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
    ::testing::PrintToStringParamName());

TEST_F(FeedbackStateMachineTest, IdleNeedsSomeSteadinessToListen)
{
    auto in = heldNote();
    in.steadiness = 0.1f;
    run(in, 10);
    EXPECT_EQ(state(), FeedbackState::Idle);
    in.steadiness = 0.11f;
    run(in);
    EXPECT_EQ(state(), FeedbackState::Listening);
}

struct ArmCase : test::NamedCase
{
    float level; // held after a pick at full scale
    float steadiness;
    float sensitivity;
    bool arms;
};

class ArmingConditions : public FeedbackStateMachineTest,
                         public ::testing::WithParamInterface<ArmCase>
{
};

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
                         ::testing::PrintToStringParamName());

struct SlideCase : test::NamedCase
{
    float centsPerSecond;
    bool arms;
};

class SlidingPitch : public FeedbackStateMachineTest,
                     public ::testing::WithParamInterface<SlideCase>
{
};

TEST_P(SlidingPitch, OnlyASlowSlideCountsAsStable)
{
    // The fast (40 ms) and slow (200 ms) averages lag a slide by different amounts; once
    // they are more than about 22 cents apart the pitch is not stable.
    const auto& c = GetParam();
    run(picked(heldNote()));
    bool armed = false;
    for (int block = 1; block <= 60 && !armed; ++block)
    {
        const float seconds = static_cast<float>(block * kBlock / kRate);
        run(heldNote(centsAbove(kPitch, c.centsPerSecond * seconds)));
        armed = state() == FeedbackState::Armed;
    }
    EXPECT_EQ(armed, c.arms);
}

INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, SlidingPitch,
                         ::testing::Values(SlideCase{"SlowSlide", 100.0f, true},
                                           SlideCase{"FastSlide", 300.0f, false},
                                           SlideCase{"FastSlideDown", -300.0f, false}),
                         ::testing::PrintToStringParamName());

struct StrayStartCase : test::NamedCase
{
    float ratio; // of the stray readings to the note
    int blocks;  // how many blocks they last
};

class StrayStart : public FeedbackStateMachineTest,
                   public ::testing::WithParamInterface<StrayStartCase>
{
};

// The first readings after a pick may be the attack's or the old note's, octaves or a fifth
// away. Once the steady pitch arrives, the note arms as soon as one picked cleanly would.
TEST_P(StrayStart, CostsNoMoreThanItsOwnLength)
{
    const auto& c = GetParam();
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
    run(heldNote(kPitch * c.ratio), c.blocks - 1);
    ASSERT_NE(state(), FeedbackState::Armed);
    const int blocks = blocksUntil(FeedbackState::Armed, heldNote());
    ASSERT_GT(blocks, 0) << "never armed";
    // Blocks after the pick's: the stray ones, then the steady pitch until arming.
    const int afterPick = c.blocks - 1 + blocks;
    EXPECT_LE(afterPick, cleanBlocks + c.blocks);
    EXPECT_EQ(machine.model().targetPitch, kPitch);
}

INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, StrayStart,
                         ::testing::Values(StrayStartCase{"TwoOctavesBelow", 0.25f, 1},
                                           StrayStartCase{"AnOctaveAbove", 2.0f, 1},
                                           StrayStartCase{"AFifthAbove", 1.5f, 3},
                                           StrayStartCase{"ATwelfthBelow", 1.0f / 3.0f, 3},
                                           StrayStartCase{"ThirtyCentsOff", 1.0175f, 3}),
                         ::testing::PrintToStringParamName());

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
    in.steadiness = 0.2f;
    run(in, 200);
    ASSERT_EQ(state(), FeedbackState::Listening);
    in.steadiness = 0.9f;
    in.level *= rise;
    run(in);
    EXPECT_EQ(state() == FeedbackState::Armed, arms);
}

// The jump test compares with 1.9 times the average after this block has entered it.
INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, LevelJumps,
                         ::testing::Values(std::make_pair(1.0f, true), std::make_pair(1.8f, true),
                                           std::make_pair(2.2f, false)));

struct ArmedExitCase : test::NamedCase
{
    StateMachineInput input;
    FeedbackState expected;
};

class ArmedExits : public FeedbackStateMachineTest,
                   public ::testing::WithParamInterface<ArmedExitCase>
{
};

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
    ::testing::PrintToStringParamName());
} // namespace
} // namespace feedback::state
