#include "FeedbackStateMachineFixture.h"

#include <cmath>

// The road of a held note through every state, in whole and empty blocks.
namespace feedback::state
{
namespace
{
TEST_F(FeedbackStateMachineTest, HeldNoteTakesTheWholeRoadWithPredictedBlockCounts)
{
    const auto in = heldNote();

    run(picked(in));
    EXPECT_EQ(state(), FeedbackState::Listening);
    EXPECT_TRUE(machine.model().choke) << "a pick in Idle still marks the old note as dropped";

    // Its pitch was measured on the input up to the pick block's end (an age of 0): the
    // 0.22 s of stable pitch count from there.
    EXPECT_EQ(blocksUntil(FeedbackState::Armed, in), blocksFor(0.22));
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
    EXPECT_EQ(blocksUntil(FeedbackState::Decaying, faded), blocksFor(0.3));

    const double perBlock = kBlock / (1.0 * kRate);
    const int decayBlocks = static_cast<int>(std::ceil(std::log(kAmount / 0.005) / perBlock));
    float previous = machine.model().intensity;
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
    EXPECT_EQ(blocksUntil(FeedbackState::Armed, in, kLongBlock), blocksFor(0.22, kLongBlock));
    EXPECT_EQ(blocksUntil(FeedbackState::Blooming, in, kLongBlock), 1);
}

// A pitch measured on input some way back (a detection spread over small blocks reports
// late) has been sounding since then: the stable time counts from that input, up to one
// detection interval back, so a late report does not delay the arming.
TEST_F(FeedbackStateMachineTest, StablePitchCountsFromTheInputItWasMeasuredOn)
{
    constexpr int kSmallBlock = 32;
    const auto at = [](int ageSamples)
    {
        auto in = heldNote();
        in.pitchAge = ageSamples;
        return in;
    };
    const int late = static_cast<int>(0.01 * kRate);
    run(picked(at(late)), 1, kSmallBlock);
    const int blocks = blocksUntil(FeedbackState::Armed, at(late + kSmallBlock), kSmallBlock);
    const int measured = static_cast<int>(std::ceil((0.22 * kRate - late) / kSmallBlock));
    EXPECT_EQ(blocks, measured);

    // A reading far older than a detection interval gains no more than one.
    machine.prepare(kRate);
    run(picked(at(kRate)), 1, kSmallBlock);
    const int old = blocksUntil(FeedbackState::Armed, at(kRate), kSmallBlock);
    EXPECT_GE(old, static_cast<int>(std::ceil((0.22 - 0.0116) * kRate / kSmallBlock)) - 1);
    EXPECT_LT(old, static_cast<int>(0.22 * kRate / kSmallBlock));
}

TEST_F(FeedbackStateMachineTest, EmptyBlocksLetNoTimeElapse)
{
    playInto(FeedbackState::Armed);
    run(heldNote(), 1000, 0);
    EXPECT_EQ(state(), FeedbackState::Armed);

    playInto(FeedbackState::Sustaining);
    const auto faded = unclear(heldNote(kPitch, 1e-4f));
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    const float intensity = machine.model().intensity;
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
        SCOPED_TRACE(stateName(wanted));
        machine.prepare(kRate);
        playInto(wanted);
        FeedbackStateMachine reference = machine;
        const FeedbackModel before = machine.model();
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

    // A note decaying at 9e-4 recovers above four times that, 3.6e-3; were the empty blocks'
    // level of 0 its lowest, it would recover above the absolute 3e-3 already.
    machine.prepare(kRate);
    auto note = heldNote(kPitch, 0.1f);
    note.sensitivity = 0.0f;
    playInto(FeedbackState::Sustaining, note);
    auto faded = unclear(note);
    faded.level = 9e-4f;
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    run(faded); // the first Decaying block takes the lowest level
    auto emptyFaded = faded;
    emptyFaded.level = 0.0f;
    emptyFaded.steadiness = 0.0f;
    run(emptyFaded, 3, 0);
    EXPECT_EQ(state(), FeedbackState::Decaying);
    auto swell = note;
    swell.level = 3.4e-3f;
    run(swell);
    EXPECT_EQ(state(), FeedbackState::Decaying) << "an empty block is no new lowest level";
    swell.level = 3.7e-3f;
    run(swell);
    EXPECT_EQ(state(), FeedbackState::Blooming);
}

// The bloom takes the attack time and block length of its own blocks, whatever the blocks
// before it had: it sustains after the attack time, counted from the bloom's first update.
TEST_F(FeedbackStateMachineTest, TheBloomTakesTheAttackTimeItIsGiven)
{
    struct Case
    {
        float attackBefore;
        int blockBefore;
        float attack;
        int block;
    };
    const Case cases[] = {{0.5f, 512, 0.2f, 512},
                          {0.2f, 512, 0.5f, 512},
                          {0.5f, 512, 0.5f, 256},
                          {0.5f, 256, 0.2f, 512}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.attackBefore << " s in blocks of " << c.blockBefore
                                        << ", then " << c.attack << " s in blocks of " << c.block);
        machine.prepare(kRate);
        auto before = heldNote();
        before.attackTime = c.attackBefore;
        run(picked(before), 1, c.blockBefore);
        ASSERT_GT(blocksUntil(FeedbackState::Armed, before, c.blockBefore), 0);
        auto in = heldNote();
        in.attackTime = c.attack;
        ASSERT_GT(blocksUntil(FeedbackState::Blooming, in, c.block), 0);
        run(in, 1, c.block);
        EXPECT_EQ(blocksUntil(FeedbackState::Sustaining, in, c.block),
                  blocksFor(c.attack, c.block) - 1);
    }
}

TEST_F(FeedbackStateMachineTest, PrepareResetsEverything)
{
    playInto(FeedbackState::Sustaining);
    // A sudden drop leaves the machine choked and waiting for a pick.
    auto drop = heldNote();
    drop.suddenDrop = true;
    run(drop);
    machine.prepare(48000.0);
    EXPECT_EQ(state(), FeedbackState::Idle);
    EXPECT_EQ(machine.model().noteId, 0);
    EXPECT_FALSE(machine.model().choke);
    EXPECT_FALSE(machine.model().targetPitch.has_value());
    // The wait for a pick is forgotten: a note held without one is listened to.
    run(heldNote(), 1, 2880);
    EXPECT_EQ(state(), FeedbackState::Listening);

    // The new rate sets the limits: 0.06 s at 48 kHz is 2880 samples.
    run(picked(heldNote()), 1, 2880);
    ASSERT_GT(blocksUntil(FeedbackState::Armed, heldNote(), 2880), 0);
    EXPECT_EQ(blocksUntil(FeedbackState::Blooming, heldNote(), 2879), 2);
}
} // namespace
} // namespace feedback::state
