#include "FeedbackStateMachineFixture.h"
#include "support/NamedCase.h"

#include <limits>

// Decaying, recovering, and the inputs that silence at once.
namespace feedback::state
{
namespace
{
struct RecoveryCase : test::NamedCase
{
    float noteLevel;  // the note's peak
    float fadedLevel; // lowest level once decaying
    float bound;      // max(1% of the peak, 4x the lowest level, 0.003)
};

class Recovery : public FeedbackStateMachineTest, public ::testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(Recovery, DecayingRecoversOnlyWhenTheLevelRisesFarEnough)
{
    const auto& c = GetParam();
    auto in = heldNote(kPitch, c.noteLevel);
    in.sensitivity = 0.0f; // decay threshold: max(-60 dBFS, 42 dB under the peak)
    playInto(FeedbackState::Sustaining, in);
    auto faded = in;
    faded.level = c.fadedLevel;
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    run(faded, 3);
    ASSERT_EQ(state(), FeedbackState::Decaying);

    auto below = faded;
    below.level = 0.99f * c.bound;
    run(below);
    EXPECT_EQ(state(), FeedbackState::Decaying);

    const float before = machine.model().intensity;
    auto above = faded;
    above.level = 1.01f * c.bound;
    run(above);
    EXPECT_EQ(state(), FeedbackState::Blooming);
    EXPECT_FLOAT_EQ(machine.model().intensity, before);
    run(above);
    EXPECT_GE(machine.model().intensity, before);
    EXPECT_LT(machine.model().intensity, before + 0.05f) << "continues from where it was";
}

// In the second case 1% of the peak is 0.001 and four times the lowest level is 0.0036, which also
// beats 0.003, so that term decides. In the third, 0.01 beats 0.004.
INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, Recovery,
                         ::testing::Values(RecoveryCase{"AbsoluteFloor", 0.1f, 1e-4f, 0.003f},
                                           RecoveryCase{"FourTimesTheLowest", 0.1f, 9e-4f, 3.6e-3f},
                                           RecoveryCase{"OnePercentOfThePeak", 1.0f, 1e-3f, 0.01f}),
                         ::testing::PrintToStringParamName());

// A quiet note under half the gate (where a DI's noise lies), whose readings then glide in
// steps a bend could make: as a fading string's readings do when a hum line near it takes
// over the frame, the B3 of 246.9 Hz drawn down 49 cents onto the 60 Hz hum's 240 Hz line.
struct GlideCase : test::NamedCase
{
    float glideLevel; // the level while the readings glide
    float toPitch;    // where they end, and stay
    bool fades;       // the feedback ends within the time checked
};

class QuietGlide : public FeedbackStateMachineTest, public ::testing::WithParamInterface<GlideCase>
{
};

constexpr float kB3 = 246.94f;

TEST_P(QuietGlide, ReadingsDrawnOntoAHumLineUnderHalfTheGateAreNoReadingOfTheNote)
{
    const auto& c = GetParam();
    playInto(FeedbackState::Sustaining, heldNote(kB3));
    // Over the decay threshold (-66 dBFS at this sensitivity) but under half the gate.
    constexpr float kQuiet = 0.4f * kGate;
    auto in = heldNote(kB3, c.glideLevel);
    const float cents = 1200.0f * std::log2(c.toPitch / kB3);
    for (int step = 1; step <= 10; ++step)
    {
        in.pitch = centsAbove(kB3, cents * static_cast<float>(step) / 10.0f);
        run(in);
    }
    ASSERT_EQ(state(), FeedbackState::Sustaining);
    in.level = kQuiet;
    // Three seconds: three times as long as the detector may fail on a note that rings.
    const int decayAt = blocksUntil(FeedbackState::Decaying, in, kBlock, blocksFor(3.0));
    EXPECT_EQ(decayAt > 0, c.fades) << "decaying after " << decayAt << " blocks";
}

INSTANTIATE_TEST_SUITE_P(
    FeedbackStateMachine, QuietGlide,
    ::testing::Values(
        // The readings stay on the string: it still rings.
        GlideCase{"StaysOnTheString", 0.4f * kGate, kB3, false},
        // Drawn onto the line under half the gate: the line is read, not the string.
        GlideCase{"DrawnOntoTheLine", 0.4f * kGate, 240.0f, true},
        // A bend of the same size while the note stands over the gate is the player's: the
        // note rings on at the bent pitch.
        GlideCase{"BentWhileLoud", kNoteLevel, 240.0f, false}),
    ::testing::PrintToStringParamName());

TEST_F(FeedbackStateMachineTest, RecoveredFeedbackCountsAsEstablished)
{
    playInto(FeedbackState::Sustaining);
    const auto faded = unclear(heldNote(kPitch, 1e-4f));
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    run(faded);
    run(heldNote(kPitch, 0.05f));
    ASSERT_EQ(state(), FeedbackState::Blooming);
    // Re-picked on another note: judged over the re-pick window, not abandoned at once (as a
    // young bloom is) and not left to a foreign note's longer timeout.
    run(picked(heldNote(kFifth, 0.05f)));
    EXPECT_FALSE(machine.model().choke) << "a re-pick is judged, not abandoned";
    EXPECT_GT(machine.model().intensity, 0.0f);
    int chokedAt = 0;
    for (int block = 2; block < kForeignBlocks && chokedAt == 0; ++block)
    {
        run(heldNote(kFifth, 0.05f));
        if (machine.model().choke)
            chokedAt = block;
    }
    EXPECT_EQ(chokedAt, blocksFor(0.1)) << "the re-picked pitch is judged after 0.1 s";
}

TEST_F(FeedbackStateMachineTest, DecayingDoesNotRecoverOnAForeignPitchOrUnsteadyNote)
{
    playInto(FeedbackState::Sustaining);
    const auto faded = unclear(heldNote(kPitch, 1e-4f));
    ASSERT_GT(blocksUntil(FeedbackState::Decaying, faded), 0);
    run(faded); // the lowest level is taken from the first block spent decaying

    // All three tries use the same level, so the octave's recovery at the end shows that pitch and
    // steadiness, not loudness, held the first two back.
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
    EXPECT_FLOAT_EQ(machine.model().intensity, 0.0f);
    EXPECT_FALSE(machine.model().targetPitch.has_value());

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
    // Ending in Idle would not rule out a brief arming during the 300 blocks; the first note's id
    // still standing does.
    EXPECT_EQ(machine.model().noteId, 1) << "never arms again";
}

// NaN compares false with every number, so a plain "at most zero" check would let it through.
INSTANTIATE_TEST_SUITE_P(FeedbackStateMachine, SilencingAmounts,
                         ::testing::Values(0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()));
} // namespace
} // namespace feedback::state
