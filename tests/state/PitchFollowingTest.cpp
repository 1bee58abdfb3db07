#include "FeedbackStateMachineFixture.h"
#include "support/NamedCase.h"

#include <cmath>
#include <optional>
#include <vector>

// The target follows bends; a foreign pitch that persists leaves the note.
namespace feedback::state
{
namespace
{
// A sequence of blocks, each segment repeating one input.
struct Segment
{
    std::optional<float> pitch; // empty: no usable pitch in these blocks
    int blocks;
};

struct ForeignCase : test::NamedCase
{
    float attackTime;
    int settleBlocks; // extra Sustaining blocks before the slide
    std::vector<Segment> segments;
    int expectedLeaveBlock; // counted over the segments' blocks
    bool expectWaitForOnset;
};

class ForeignPitches : public FeedbackStateMachineTest,
                       public ::testing::WithParamInterface<ForeignCase>
{
};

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
    // The new pitch, held on without a pick, arms only when the pick is recent enough.
    auto newNote = in;
    newNote.pitch = kFifth;
    EXPECT_EQ(blocksUntil(FeedbackState::Armed, newNote, kBlock, 300) < 0, c.expectWaitForOnset);
}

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
    ::testing::PrintToStringParamName());

// The readings move to another pitch in a quiet tail, while the band of the note's own pitch
// tells whether the string still rings there.
struct BandCase : test::NamedCase
{
    float bandFall;     // dB a second the note's band falls once the readings move
    bool bandKnown;     // false: no band measured (a clean input)
    bool leavesTheNote; // within two seconds
};

class ForeignPitchOverTheBand : public FeedbackStateMachineTest,
                                public ::testing::WithParamInterface<BandCase>
{
};

TEST_P(ForeignPitchOverTheBand, ANewPitchLeavesTheNoteOnlyOnceTheNotesBandEmpties)
{
    const auto& c = GetParam();
    playInto(FeedbackState::Sustaining);
    run(heldNote(), 20);
    // Under half the gate, where a DI's hum may be read instead of the string.
    constexpr float kTail = 0.4f * kGate;
    auto in = heldNote(kPitch, kTail);
    in.pitchBand = c.bandKnown ? kTail : -1.0f;
    run(in, 20);
    ASSERT_EQ(state(), FeedbackState::Sustaining);
    in.pitch = kFifth;
    const float perBlock =
        std::pow(10.0f, -c.bandFall / 20.0f * static_cast<float>(kBlock / kRate));
    int leftAt = 0;
    for (int block = 1; block <= blocksFor(2.0) && leftAt == 0; ++block)
    {
        if (c.bandKnown)
            in.pitchBand *= perBlock;
        run(in);
        if (state() == FeedbackState::Listening)
            leftAt = block;
    }
    if (c.leavesTheNote)
        EXPECT_EQ(leftAt, kForeignBlocks) << "left after the foreign pitch's usual time";
    else
        EXPECT_EQ(leftAt, 0) << "left after " << leftAt << " blocks";
}

INSTANTIATE_TEST_SUITE_P(
    FeedbackStateMachine, ForeignPitchOverTheBand,
    ::testing::Values(
        // The string slid away: its old band empties in a few blocks.
        BandCase{"SlideEmptiesTheBand", 400.0f, true, true},
        // The string rings on as a string decays, a few dB a second: the hum was read.
        BandCase{"StringRingsOnUnderTheReadings", 6.0f, true, false},
        BandCase{"NoBandMeasured", 0.0f, false, true}),
    ::testing::PrintToStringParamName());

TEST_F(FeedbackStateMachineTest, SlideToANewNoteWaitsForAPick)
{
    playInto(FeedbackState::Sustaining);
    run(heldNote(), 20);
    run(heldNote(kFifth), kForeignBlocks);
    ASSERT_EQ(state(), FeedbackState::Listening);

    run(heldNote(kFifth), 200);
    EXPECT_EQ(state(), FeedbackState::Listening) << "never arms without a pick";
    run(picked(heldNote(kFifth)));
    EXPECT_GT(blocksUntil(FeedbackState::Armed, heldNote(kFifth)), 0);
    EXPECT_FLOAT_EQ(*machine.model().targetPitch, kFifth);
    EXPECT_EQ(machine.model().noteId, 2);
}

struct TrackStep
{
    float cents; // input pitch relative to the locked note
    float clarity;
    float level;
};

struct TrackCase : test::NamedCase
{
    std::vector<TrackStep> steps;
    float expectedCents; // where the target ends, relative to the locked note
};

class TargetTracking : public FeedbackStateMachineTest,
                       public ::testing::WithParamInterface<TrackCase>
{
};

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
    ::testing::PrintToStringParamName());

TEST_F(FeedbackStateMachineTest, JumpBeyondReachStartsTheForeignTimer)
{
    playInto(FeedbackState::Sustaining);
    const float jumped = centsAbove(kPitch, 90.0f);
    run(heldNote(jumped), kForeignBlocks - 1);
    EXPECT_EQ(state(), FeedbackState::Sustaining);
    run(heldNote(jumped));
    EXPECT_EQ(state(), FeedbackState::Listening);
}
} // namespace
} // namespace feedback::state
