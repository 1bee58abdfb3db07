#include "EngineScenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

constexpr double kLeadIn = 0.2;

bool octaveEquivalent(double a, double b, double cents)
{
    const double octaves = std::log2(a / b);
    return std::fabs(octaves - std::round(octaves)) * 1200.0 <= cents;
}

// The first block at or after `from` that reported a pick attack.
int onsetBlock(const ScenarioRun& run, int64_t from)
{
    return run.firstBlock([](const BlockRecord& r) { return r.report.onset; }, run.blockAt(from));
}

// Where the machine judges a re-pick of established feedback: the first block from the
// attack's on, counting the attack block, with 0.1 s gone and a pitch usable at clarity 0.6
// (a foreign one chokes, a matching one keeps the note), or with 0.3 s gone and none.
// Returns the judging block and whether it chokes.
std::pair<int, bool> restrikeVerdict(const ScenarioRun& run, int attack, float target)
{
    const auto window = static_cast<int64_t>(0.1 * run.rate);
    const auto timeout = static_cast<int64_t>(0.3 * run.rate);
    int64_t elapsed = 0;
    for (int b = attack; b < static_cast<int>(run.blocks.size()); ++b)
    {
        const BlockRecord& r = run.blocks[static_cast<size_t>(b)];
        elapsed += r.n;
        if (elapsed < window)
            continue;
        const bool usable = r.report.detectedPitch.has_value() && *r.report.detectedPitch > 0.0f &&
                            r.report.detectedClarity >= 0.6f;
        if (usable)
            return {b, !octaveEquivalent(*r.report.detectedPitch, target, 60.0)};
        if (elapsed >= timeout)
            return {b, true};
    }
    return {-1, false};
}

struct RepickCase
{
    std::string name;
    int secondNote;         // MIDI note of the clean electric guitar picked second
    double firstHeld;       // seconds the first note (C4) rings before the second pick
    bool keepsTheFeedback;  // the rules' verdict
    bool judgedAfterAWhile; // a restrike of established feedback, judged 0.1 s on
};

class Repick : public ::testing::TestWithParam<std::tuple<RepickCase, int, BlockPattern>>
{
};

// A second pick while the feedback sounds: a different note chokes it, at once while the
// bloom is young and after the 0.1 s pitch check once it is established; the same note
// re-picked after 0.5 s of feedback keeps it, a young one is dropped either way.
TEST_P(Repick, ChokesOrKeepsTheFeedbackAsThePitchDecides)
{
    const auto& [c, rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const ScoreNote& first = findNote(render, "held", kCleanElectric, 60);
    const ScoreNote& second = findNote(render, "held", kCleanElectric, c.secondNote);
    // The second pick's sound replaces the ringing string within 5 ms, as the pick stops
    // it; the first pick sounds at kLeadIn.
    const double firstSound = attackStart(render, first);
    const double secondSound = attackStart(render, second);
    InputBuilder input(render);
    input.silence(kLeadIn)
        .segment(firstSound, firstSound + c.firstHeld)
        .splice(secondSound - 0.001, secondSound + 1.5, 0.005, false)
        .fadeOut(secondSound + 2.2, 0.1)
        .silence(0.5);
    const double repick = kLeadIn + c.firstHeld;
    const ScenarioRun run = play(wetOnly(), input.take(), render.rate, pattern);

    const int bloom = run.firstBlockInState(FeedbackState::Blooming);
    ASSERT_GE(bloom, 0);
    const int attack = onsetBlock(run, run.sampleAt(repick - 0.005));
    ASSERT_GE(attack, 0);
    ASSERT_LE(run.secondsAt(run.blocks[static_cast<size_t>(attack)].start), repick + 0.03)
        << "the second pick was not heard as one";
    const state::FeedbackModel before = run.blocks[static_cast<size_t>(attack - 1)].report.model;
    ASSERT_TRUE(before.state == FeedbackState::Blooming ||
                before.state == FeedbackState::Sustaining);
    ASSERT_TRUE(before.targetPitch.has_value());

    // The rules' verdict, from the record: at the attack itself for young feedback.
    int judged = attack;
    bool chokes = true;
    if (c.judgedAfterAWhile)
        std::tie(judged, chokes) = restrikeVerdict(run, attack, *before.targetPitch);
    ASSERT_GE(judged, 0);
    EXPECT_EQ(!chokes, c.keepsTheFeedback) << "the scenario does not pose the intended case";

    const int choke =
        run.firstBlock([](const BlockRecord& r) { return r.report.model.choke; }, attack);
    if (c.keepsTheFeedback)
    {
        EXPECT_EQ(choke, -1) << "choked at "
                             << run.secondsAt(run.blocks[static_cast<size_t>(choke)].start);
        // The note carries on: feedback state, note and locked pitch stay. The wet signal
        // is ducked while the player is active, then comes back without a new bloom.
        const double before50ms = run.meanAbsOutput(repick - 0.05, repick);
        for (int b = attack; b < run.blockAt(run.sampleAt(repick + 1.5)); ++b)
        {
            const auto& model = run.blocks[static_cast<size_t>(b)].report.model;
            ASSERT_TRUE(model.state == FeedbackState::Blooming ||
                        model.state == FeedbackState::Sustaining)
                << "block " << b;
            ASSERT_EQ(model.noteId, before.noteId);
            ASSERT_TRUE(octaveEquivalent(*model.targetPitch, *before.targetPitch, 30.0));
        }
        for (int k = 0; k < 150; ++k)
        {
            const double t = repick + 0.01 * k;
            ASSERT_GT(run.peakAbsOutput(t, t + 0.01), 0.0) << "silent at " << t;
        }
        EXPECT_GT(run.meanAbsOutput(repick + 1.4, repick + 1.5), 0.7 * before50ms);
        return;
    }

    ASSERT_GE(choke, 0);
    std::printf("[repick] %s, %d Hz, %s: pick heard %.1f ms after the re-pick, choke in the "
                "block at %+.1f ms (the rules: %+.1f ms)\n",
                c.name.c_str(), rate, patternName(pattern),
                1000.0 * (run.secondsAt(run.blocks[static_cast<size_t>(attack)].start) - repick),
                1000.0 * (run.secondsAt(run.blocks[static_cast<size_t>(choke)].start) - repick),
                1000.0 * (run.secondsAt(run.blocks[static_cast<size_t>(judged)].start) - repick));
    EXPECT_LE(std::abs(choke - judged), 1)
        << "choked at " << run.secondsAt(run.blocks[static_cast<size_t>(choke)].start)
        << " s, the rules say " << run.secondsAt(run.blocks[static_cast<size_t>(judged)].start);
    const auto& dropped = run.blocks[static_cast<size_t>(choke)].report.model;
    EXPECT_EQ(dropped.state, FeedbackState::Listening);
    EXPECT_FALSE(dropped.targetPitch.has_value());
    EXPECT_EQ(dropped.intensity, 0.0f);
    // Silent within 20 ms of that block, and until the second note blooms on its own pitch.
    const int rebloom = run.firstBlockInState(FeedbackState::Blooming, choke);
    ASSERT_GT(rebloom, choke) << "the second note never bloomed";
    const double silentFrom = run.secondsAt(run.blockEnd(choke)) + 0.02;
    const double silentTo = run.secondsAt(run.blocks[static_cast<size_t>(rebloom)].start);
    EXPECT_EQ(run.peakAbsOutput(silentFrom, silentTo), 0.0);
    EXPECT_GT(run.peakAbsOutput(silentFrom - 0.03, silentFrom - 0.02), 0.0)
        << "the feedback was already silent before the choke";
    const auto& next = run.blocks[static_cast<size_t>(rebloom)].report.model;
    ASSERT_TRUE(next.targetPitch.has_value());
    EXPECT_TRUE(octaveEquivalent(*next.targetPitch, second.frequency, 30.0));
    EXPECT_NE(next.noteId, before.noteId);
}

const RepickCase kRepicks[] = {
    {"DifferentNoteAfterASecond", 65, 1.2, false, true},
    {"SameNoteAfterASecond", 60, 1.2, true, true},
    {"DifferentNoteInAYoungBloom", 65, 0.45, false, false},
    {"SameNoteInAYoungBloom", 60, 0.45, false, false},
};

INSTANTIATE_TEST_SUITE_P(
    CleanElectric, Repick,
    ::testing::Combine(::testing::ValuesIn(kRepicks), ::testing::Values(44100, 48000),
                       ::testing::Values(BlockPattern::Fixed64, BlockPattern::Mixed)),
    [](const ::testing::TestParamInfo<std::tuple<RepickCase, int, BlockPattern>>& param)
    {
        return std::get<0>(param.param).name + "_" + std::to_string(std::get<1>(param.param)) +
               "_" + patternName(std::get<2>(param.param));
    });
struct StopCase
{
    std::string name;
    bool keepsRinging; // the muted string rings on above the gate (a hand resting on it)
};

class SuddenStop : public ::testing::TestWithParam<std::tuple<StopCase, int, BlockPattern>>
{
};

// A string stopped dead during feedback drops the engine to Idle with the feedback choked,
// and nothing sounds or restarts, even while the muted string still rings above the gate,
// until the next pick, which blooms as usual.
TEST_P(SuddenStop, DropsToIdleAndWaitsForTheNextPick)
{
    const auto& [c, rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const ScoreNote& next = findNote(render, "held", kCleanElectric, 60);
    const double nextSound = attackStart(render, next);
    InputBuilder input(render);
    double stop = 0.0;
    float gain = 1.0f;
    if (c.keepsRinging)
    {
        // Played hotter, so that the damped string stays above the -40 dB gate for a while;
        // the hand takes it down by 14 dB within 2 ms, 0.8 s after the pick.
        const double sound = attackStart(render, next);
        gain = 4.0f;
        stop = kLeadIn + 0.8;
        input.silence(kLeadIn).segment(sound, sound + 0.8).damp(sound + 1.9, 0.2, 0.002);
    }
    else
    {
        // The score's own stopped note: the clean guitar's A2, killed 1.5 s after its pick.
        const ScoreNote& stopped = findNote(render, "stop", kCleanElectric, 45);
        const double sound = attackStart(render, stopped);
        stop = kLeadIn + stopped.releaseSeconds - sound;
        input.silence(kLeadIn).segment(sound, stopped.releaseSeconds + 0.9);
    }
    const double nextPick = input.seconds() + 0.3;
    input.silence(0.3).segment(nextSound, nextSound + 1.2).fadeOut(nextSound + 1.9, 0.1);
    auto samples = input.silence(0.3).take();
    for (auto& x : samples)
        x *= gain;

    const ScenarioRun run = play(wetOnly(), std::move(samples), render.rate, pattern);

    const int drop = run.firstBlock([](const BlockRecord& r) { return r.report.suddenDrop; });
    ASSERT_GE(drop, 0) << "the stop was not heard as a sudden drop";
    const double dropAt = run.secondsAt(run.blocks[static_cast<size_t>(drop)].start);
    std::printf("[stop] %s, %d Hz, %s: drop in the block at %+.1f ms from the stop\n",
                c.name.c_str(), rate, patternName(pattern), 1000.0 * (dropAt - stop));
    EXPECT_NEAR(dropAt, stop, 0.03);
    const auto& before = run.blocks[static_cast<size_t>(drop - 1)].report.model;
    ASSERT_TRUE(before.state == FeedbackState::Blooming ||
                before.state == FeedbackState::Sustaining)
        << "no feedback to stop";

    const int pick = onsetBlock(run, run.sampleAt(nextPick - 0.005));
    ASSERT_GT(pick, drop);
    EXPECT_NEAR(run.secondsAt(run.blocks[static_cast<size_t>(pick)].start), nextPick, 0.03);
    EXPECT_EQ(run.firstBlock([](const BlockRecord& r) { return r.report.onset; }, drop), pick)
        << "an attack between the stop and the next pick";
    int couldListen = 0;
    for (int b = drop; b < pick; ++b)
    {
        const BlockRecord& r = run.blocks[static_cast<size_t>(b)];
        ASSERT_EQ(r.state(), FeedbackState::Idle) << "at " << run.secondsAt(r.start);
        ASSERT_TRUE(r.report.model.choke);
        if (r.report.inputLevel > 0.01f && r.report.steadiness > 0.1f)
            ++couldListen;
    }
    if (c.keepsRinging)
    {
        EXPECT_GT(couldListen, 10) << "the damped string never rang on above the gate";
    }
    const double silentFrom = run.secondsAt(run.blockEnd(drop)) + 0.02;
    EXPECT_EQ(run.peakAbsOutput(silentFrom, nextPick), 0.0);

    const int bloom = run.firstBlockInState(FeedbackState::Blooming, pick);
    ASSERT_GT(bloom, pick) << "the next pick did not bloom";
    EXPECT_LT(run.secondsAt(run.blocks[static_cast<size_t>(bloom)].start) - nextPick, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    CleanElectric, SuddenStop,
    ::testing::Combine(::testing::Values(StopCase{"ScoreStop", false},
                                         StopCase{"DampedStringRingsOn", true}),
                       ::testing::Values(44100, 48000),
                       ::testing::Values(BlockPattern::Fixed512, BlockPattern::Mixed)),
    [](const ::testing::TestParamInfo<std::tuple<StopCase, int, BlockPattern>>& param)
    {
        return std::get<0>(param.param).name + "_" + std::to_string(std::get<1>(param.param)) +
               "_" + patternName(std::get<2>(param.param));
    });
} // namespace
} // namespace feedback::test
