#include "FeedbackStateMachineFixture.h"
#include "base/Silence.h"
#include "support/NamedCase.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

// Hold: a note's feedback outlasting the string.
namespace feedback::state
{
namespace
{
constexpr int kMinute = static_cast<int>(60.0 * kRate / kBlock);

StateMachineInput ringing(float pitch = kPitch)
{
    return heldNote(pitch);
}

// The string faded far below the decay threshold (about -66 dBFS here), its pitch gone.
StateMachineInput faded()
{
    return unclear(heldNote(kPitch, 1e-4f));
}

StateMachineInput holding(StateMachineInput in, bool hold = true)
{
    in.hold = hold;
    return in;
}

bool sameModel(const FeedbackModel& a, const FeedbackModel& b)
{
    const auto samePitch = [](const std::optional<float>& x, const std::optional<float>& y)
    { return x.has_value() == y.has_value() && (!x || sameBits(*x, *y)); };
    return a.state == b.state && sameBits(a.intensity, b.intensity) &&
           samePitch(a.targetPitch, b.targetPitch) && a.choke == b.choke && a.noteId == b.noteId &&
           a.bloomStarted == b.bloomStarted && a.held == b.held;
}

// A run of blocks: the input of block b.
using Score = std::function<StateMachineInput(int b)>;

std::vector<FeedbackModel> play(const Score& score, int blocks)
{
    FeedbackStateMachine machine;
    machine.prepare(kRate);
    std::vector<FeedbackModel> models;
    for (int b = 0; b < blocks; ++b)
    {
        machine.update(score(b), kBlock);
        models.push_back(machine.model());
    }
    return models;
}

const FeedbackModel& at(const std::vector<FeedbackModel>& models, int b)
{
    return models[static_cast<size_t>(b)];
}

int firstIn(const std::vector<FeedbackModel>& models, FeedbackState s, int from = 0)
{
    for (int b = from; b < static_cast<int>(models.size()); ++b)
        if (at(models, b).state == s)
            return b;
    return -1;
}

int firstHeld(const std::vector<FeedbackModel>& models)
{
    for (int b = 0; b < static_cast<int>(models.size()); ++b)
        if (at(models, b).held)
            return b;
    return -1;
}

// A pick, the note ringing until block `fadeAt`, then faded for a minute.
StateMachineInput note(int b, int fadeAt)
{
    if (b == 0)
        return picked(ringing());
    return b < fadeAt ? ringing() : faded();
}

struct HoldOnCase : test::NamedCase
{
    int fadeAt; // block at which the string fades: after or during the bloom
    // When Hold goes on, counted in blocks from the fade (negative: before it); the
    // earliest value stands for "before the pick".
    int holdFromFade;
};

class HoldOn : public ::testing::TestWithParam<HoldOnCase>
{
};

// Whenever Hold goes on before the faded note would have begun to decay, the note takes its
// usual road, block for block, up to that block, and then stays Sustaining at the full
// amount, locked to its pitch, for as long as Hold stays on. A bloom under way when the
// string fades blooms to the end first, in the time a ringing note takes.
TEST_P(HoldOn, AFadedNoteStaysSustainingWhereItWouldHaveDecayed)
{
    const auto& c = GetParam();
    const int blocks = c.fadeAt + kMinute;
    const int holdFrom = std::max(0, c.fadeAt + c.holdFromFade);
    const auto plain = play([&](int b) { return note(b, c.fadeAt); }, blocks);
    const auto held =
        play([&](int b) { return holding(note(b, c.fadeAt), b >= holdFrom); }, blocks);
    const auto ringsOn = play([&](int b) { return note(b, blocks); }, blocks);

    const int decay = firstIn(plain, FeedbackState::Decaying);
    ASSERT_GT(decay, c.fadeAt);
    ASSERT_GE(firstIn(plain, FeedbackState::Idle, decay), 0) << "the plain note never ended";
    ASSERT_GT(decay, firstIn(plain, FeedbackState::Blooming));
    const int sustain = firstIn(ringsOn, FeedbackState::Sustaining);
    ASSERT_GT(sustain, 0);

    for (int b = 0; b < decay; ++b)
        ASSERT_TRUE(sameModel(at(held, b), at(plain, b))) << "block " << b;
    EXPECT_EQ(firstHeld(held), decay) << "Hold did not take over where the decay begins";
    EXPECT_EQ(firstIn(held, FeedbackState::Sustaining), sustain)
        << "the bloom did not run its course";
    for (int b = decay; b < blocks; ++b)
    {
        const auto& model = at(held, b);
        ASSERT_EQ(model.state, b < sustain ? FeedbackState::Blooming : FeedbackState::Sustaining)
            << "block " << b;
        ASSERT_TRUE(model.held) << "block " << b;
        ASSERT_FALSE(model.choke);
        ASSERT_EQ(model.intensity, at(ringsOn, b).intensity);
        ASSERT_EQ(model.targetPitch, std::optional<float>{kPitch});
        ASSERT_EQ(model.noteId, at(plain, decay).noteId);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FromEveryStage, HoldOn,
    ::testing::Values(HoldOnCase{"BeforeThePick", 200, -1000},
                      HoldOnCase{"WhileBlooming", 200, -170},
                      HoldOnCase{"WhileSustaining", 200, -20}, HoldOnCase{"AfterTheFade", 200, 10},
                      HoldOnCase{"BeforeAFadeThatCutsTheBloomShort", 40, -1000}),
    ::testing::PrintToStringParamName());

// Hold let go of a held note: with the string silent it decays from that very block,
// intensity for intensity as the plain note did from its own decay; with the string ringing
// again the ordinary rules carry on (it sustains while the string rings).
TEST(HoldOff, ADecayStartsAtOnceUnlessTheStringRings)
{
    const int fadeAt = 200;
    const auto plain = play([&](int b) { return note(b, fadeAt); }, fadeAt + kMinute);
    const int decay = firstIn(plain, FeedbackState::Decaying);
    const int end = firstIn(plain, FeedbackState::Idle, decay);
    ASSERT_GT(end, decay);

    const int letGo = fadeAt + 1000;
    const auto held =
        play([&](int b) { return holding(note(b, fadeAt), b < letGo); }, letGo + kMinute);
    ASSERT_TRUE(at(held, letGo - 1).held);
    for (int k = 0; k <= end - decay; ++k)
    {
        const auto& model = at(held, letGo + k);
        const auto& usual = at(plain, decay + k);
        ASSERT_EQ(model.state, usual.state) << k << " blocks after letting go";
        ASSERT_EQ(model.intensity, usual.intensity) << k << " blocks after letting go";
        ASSERT_FALSE(model.choke);
    }

    // The same note re-picked while held and ringing when Hold is let go: it sustains on
    // while it rings, and decays as a fading note does once it fades.
    const int repick = fadeAt + 500;
    const int release = repick + 100;
    const int refade = repick + 300;
    const auto rings = play(
        [&](int b)
        {
            const auto in = b < repick ? note(b, fadeAt) : note(b - repick, refade - repick);
            return holding(in, b < release);
        },
        refade + kMinute);
    for (int b = release; b < refade; ++b)
    {
        ASSERT_EQ(at(rings, b).state, FeedbackState::Sustaining) << "block " << b;
        ASSERT_FALSE(at(rings, b).held) << "block " << b;
    }
    EXPECT_EQ(firstIn(rings, FeedbackState::Decaying, repick) - refade, decay - fadeAt)
        << "the ordinary fade rules did not take over";
}

// Hold switched on while the feedback dies away catches it: it swells back from where it
// was, without a jump, to the full amount within the attack time and is held there. A note
// that faded before it bloomed has no feedback to catch.
TEST(HoldOnWhileDecaying, CatchesTheFeedbackAndSwellsItBack)
{
    const int fadeAt = 200;
    const auto plain = play([&](int b) { return note(b, fadeAt); }, fadeAt + kMinute);
    const int decay = firstIn(plain, FeedbackState::Decaying);
    const int catchAt = decay + 40;
    ASSERT_EQ(at(plain, catchAt).state, FeedbackState::Decaying);
    const auto caught =
        play([&](int b) { return holding(note(b, fadeAt), b >= catchAt); }, fadeAt + kMinute);
    EXPECT_EQ(at(caught, catchAt).state, FeedbackState::Blooming);
    const int attackBlocks = static_cast<int>(0.5 * kRate / kBlock) + 1;
    float previous = at(caught, catchAt - 1).intensity;
    for (int b = catchAt; b < catchAt + attackBlocks; ++b)
    {
        const float intensity = at(caught, b).intensity;
        ASSERT_GE(intensity, previous) << "block " << b;
        ASSERT_LE(intensity - previous, kAmount / 10.0f) << "a jump at block " << b;
        previous = intensity;
    }
    const int sustain = firstIn(caught, FeedbackState::Sustaining, catchAt);
    ASSERT_GT(sustain, catchAt);
    EXPECT_LE(sustain - catchAt, attackBlocks);
    EXPECT_EQ(caught.back().state, FeedbackState::Sustaining);
    EXPECT_TRUE(caught.back().held);
    EXPECT_EQ(caught.back().intensity, kAmount);

    // Picked, then faded while still Armed: the plain machine decays from Armed and ends, and
    // so does the one with Hold on.
    const auto early = [](int b) { return note(b, 20); };
    const auto unbloomed = play(early, 400);
    const auto unbloomedHeld = play([&](int b) { return holding(early(b)); }, 400);
    ASSERT_EQ(firstIn(unbloomed, FeedbackState::Blooming), -1) << "the early fade bloomed";
    ASSERT_GT(firstIn(unbloomed, FeedbackState::Decaying), 0);
    for (int b = 0; b < 400; ++b)
        ASSERT_TRUE(sameModel(at(unbloomedHeld, b), at(unbloomed, b))) << "block " << b;
}

struct PlayerCase : test::NamedCase
{
    StateMachineInput in; // what the player does while the faded note is held
    bool picks;           // the first block of it is a pick attack
    int blocks;           // for this many blocks; then the string is silent again
    FeedbackState after;  // the state at the end of it
    std::optional<float> target;
    bool chokes;
};

class WhileHeld : public ::testing::TestWithParam<PlayerCase>
{
};

// Everything the player does on the strings still counts while Hold keeps a faded note: a
// mute or the amount at 0 silence it, another note picked takes the feedback over (and is
// held in turn once it fades), a slide to another note leaves it, and the same note or its
// octave re-picked keeps it.
TEST_P(WhileHeld, ThePlayersActionsStillCount)
{
    const auto& c = GetParam();
    const int fadeAt = 200;
    const int act = fadeAt + 500;
    const int silentAgain = act + c.blocks;
    const auto models = play(
        [&](int b)
        {
            if (b < act)
                return holding(note(b, fadeAt));
            if (b >= silentAgain)
                return holding(faded());
            return holding(b == act && c.picks ? picked(c.in) : c.in);
        },
        silentAgain + 200);
    const auto& before = at(models, act - 1);
    ASSERT_TRUE(before.held);
    const auto& after = at(models, silentAgain - 1);
    EXPECT_EQ(after.state, c.after);
    EXPECT_EQ(after.targetPitch, c.target);
    const bool choked = std::any_of(models.begin() + act, models.end(),
                                    [](const FeedbackModel& m) { return m.choke; });
    EXPECT_EQ(choked, c.chokes);
    if (c.after == FeedbackState::Sustaining)
    {
        EXPECT_EQ(models.back().noteId == before.noteId, !c.chokes);
        EXPECT_EQ(models.back().state, FeedbackState::Sustaining);
        EXPECT_TRUE(models.back().held) << "not held once the string fell silent again";
    }
}

StateMachineInput suddenDrop()
{
    auto in = faded();
    in.suddenDrop = true;
    return in;
}

StateMachineInput silencedAmount()
{
    auto in = faded();
    in.feedbackAmount = 0.0f;
    return in;
}

constexpr float kOtherPitch = 330.0f;

INSTANTIATE_TEST_SUITE_P(
    Held, WhileHeld,
    ::testing::Values(PlayerCase{"Mute", suddenDrop(), false, 1, FeedbackState::Idle, std::nullopt,
                                 true},
                      PlayerCase{"AmountAtZero", silencedAmount(), false, 1, FeedbackState::Idle,
                                 std::nullopt, true},
                      PlayerCase{"AnotherNotePicked", ringing(kOtherPitch), true, 200,
                                 FeedbackState::Sustaining, kOtherPitch, true},
                      PlayerCase{"TheSameNotePicked", ringing(), true, 60,
                                 FeedbackState::Sustaining, kPitch, false},
                      PlayerCase{"TheOctavePicked", ringing(2.0f * kPitch), true, 60,
                                 FeedbackState::Sustaining, kPitch, false},
                      PlayerCase{"SlidToAnotherNote", ringing(kOtherPitch), false, 60,
                                 FeedbackState::Listening, std::nullopt, true}),
    ::testing::PrintToStringParamName());
} // namespace
} // namespace feedback::state
