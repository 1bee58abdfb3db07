#include "FeedbackStateMachineFixture.h"
#include "support/NamedCase.h"

// Picks during a note: young notes are dropped, established feedback judges the new pitch.
namespace feedback::state
{
namespace
{
struct AbandonCase : test::NamedCase
{
    int blocksAfterPick;
    FeedbackState before;
};

class AbandonedNotes : public FeedbackStateMachineTest,
                       public ::testing::WithParamInterface<AbandonCase>
{
};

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
    // Nothing of the dropped note is left to judge: the note held on blooms afresh.
    EXPECT_GT(blocksUntil(FeedbackState::Blooming, heldNote()), 0);
    EXPECT_FALSE(machine.model().choke);
}

// Listening until block 18, Armed for blocks 19 to 24, Blooming from block 25 on (the held
// note's road); 30 blocks after the pick the bloom is 0.07 s old.
INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, AbandonedNotes,
                         ::testing::Values(AbandonCase{"Listening", 5, FeedbackState::Listening},
                                           AbandonCase{"Armed", 20, FeedbackState::Armed},
                                           AbandonCase{"YoungBloom", 30, FeedbackState::Blooming}),
                         ::testing::PrintToStringParamName());

struct RestrikeCase : test::NamedCase
{
    float pitch;            // pitch of the re-picked note
    int firstUsableBlock;   // counted from the pick block (1); earlier blocks have no pitch
    int expectedChokeBlock; // 0: the feedback is kept
    float expectedTarget;   // once kept; a confirmed bend within reach is followed
};

class Restrikes : public FeedbackStateMachineTest,
                  public ::testing::WithParamInterface<RestrikeCase>
{
};

TEST_P(Restrikes, EstablishedFeedbackJudgesTheRepickedPitch)
{
    const auto& c = GetParam();
    playInto(FeedbackState::Sustaining); // 0.5 s attack: the bloom is settled by now

    const int horizon = blocksFor(0.3) + 10;
    int chokedAt = 0;
    for (int block = 1; block <= horizon && chokedAt == 0; ++block)
    {
        auto in = heldNote(c.pitch);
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
    if (c.expectedChokeBlock == 0)
    {
        EXPECT_FLOAT_EQ(machine.model().intensity, kAmount);
        ASSERT_TRUE(machine.model().targetPitch.has_value());
        EXPECT_FLOAT_EQ(*machine.model().targetPitch, c.expectedTarget);
        // Judged: the target follows a bend again, as it does not while a re-pick is judged.
        const float bent = centsAbove(c.expectedTarget, 10.0f);
        run(heldNote(bent), 2);
        EXPECT_FLOAT_EQ(*machine.model().targetPitch, bent);
    }
    else
    {
        EXPECT_EQ(state(), FeedbackState::Listening);
        EXPECT_FLOAT_EQ(machine.model().intensity, 0.0f);
        EXPECT_FALSE(machine.model().targetPitch.has_value());
    }
}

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
    ::testing::PrintToStringParamName());

TEST_F(FeedbackStateMachineTest, PendingRestrikePausesTargetTracking)
{
    playInto(FeedbackState::Sustaining);
    // A 10 cent bend would normally move the target at once.
    const float bent = centsAbove(kPitch, 10.0f);
    run(picked(heldNote(bent)));
    for (int block = 2; block < blocksFor(0.1); ++block)
    {
        run(heldNote(bent));
        ASSERT_FLOAT_EQ(*machine.model().targetPitch, kPitch) << "block " << block;
    }
    run(heldNote(bent), 2);
    EXPECT_FLOAT_EQ(*machine.model().targetPitch, bent);
}
} // namespace
} // namespace feedback::state
