#include "EngineScenario.h"
#include "StatePredictions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace feedback::test
{
namespace
{
struct TimelineCase
{
    int rate;
    BlockPattern pattern;
    int midiNote; // a held note of the clean electric guitar
};

std::string caseName(const ::testing::TestParamInfo<TimelineCase>& info)
{
    const auto& c = info.param;
    return std::to_string(c.rate) + "Hz_" + patternName(c.pattern) + "_Note" +
           std::to_string(c.midiNote);
}

class HeldNoteTimeline : public ::testing::TestWithParam<TimelineCase>
{
};

// Idle, Listening, Armed, Blooming, Sustaining, Decaying and back to Idle, each when the
// road of a held note puts it: after the times a player is told (the stable-pitch time,
// the arm delay, the attack and release settings), counted from what the input does (the
// note rising above the gate, fading away) and from the previous transition; and while it
// decays, the output falls at the release time's rate.
TEST_P(HeldNoteTimeline, EveryTransitionComesWhenTheNoteAndTheSettingsSay)
{
    const auto& c = GetParam();
    const GuitarTake& render = guitarRender(c.rate);
    const ScoreNote& note = findNote(render, "held", kCleanElectric, c.midiNote);
    const double leadIn = 0.2;
    const ScenarioRun run =
        play(ScenarioSettings{}, heldNote(render, note, leadIn, 2.3, 7.0), render.rate, c.pattern);

    const PlayerSettings settings; // the parameter defaults
    const StateTimeline seen = observedTimeline(run);
    const struct
    {
        const char* name;
        int seen;
        std::function<Window()> due;
    } rows[] = {{"Listening", seen.listening, [&] { return listeningDue(run, settings); }},
                {"Armed", seen.armed, [&] { return armedDue(run, settings); }},
                {"Blooming", seen.blooming, [&] { return bloomingDue(run, seen.armed); }},
                {"Sustaining", seen.sustaining,
                 [&] { return sustainingDue(run, settings, seen.blooming); }},
                {"Decaying", seen.decaying, [&] { return decayingDue(run, seen.sustaining); }},
                {"Idle", seen.idle, [&] { return idleDue(run, settings, seen.decaying); }}};
    const double sounds = firstInputAt(run, settings.gateLinear);
    std::printf("[timeline] %s, note %d, %d Hz, from the note's rise above the gate:",
                patternName(c.pattern), c.midiNote, c.rate);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_GE(row.seen, 0) << "never reached";
        const Window due = row.due();
        const double seenAt = run.secondsAt(run.blockEnd(row.seen));
        std::printf(" %s %.4f (due %.4f..%.4f)", row.name, seenAt - sounds, due.earliest - sounds,
                    due.latest - sounds);
        EXPECT_TRUE(decidedWithin(run, row.seen, due))
            << "entered at " << seenAt << " s, due from " << due.earliest << " s to " << due.latest
            << " s";
    }
    std::printf("\n");

    // Once the input is silent, the feedback dies away with the release time as its time
    // constant: the output's level falls by one neper per release time (within 5 %).
    const double silent = lastInputAt(run, 1e-30) + 0.1;
    const double decayFrom = std::max(run.secondsAt(run.blockEnd(seen.decaying)), silent);
    const double decayTo = run.secondsAt(run.blocks[static_cast<size_t>(seen.idle)].start);
    ASSERT_GT(decayTo - decayFrom, 2.0);
    const double slope = outputLogSlope(run, decayFrom, decayTo);
    std::printf("[timeline] output falls by %.3f nepers per release time\n",
                -slope * settings.release);
    EXPECT_NEAR(-slope * settings.release, 1.0, 0.05);

    // From arming to the natural end the locked pitch is the played note (or an octave of
    // it, as the tracker reports low strings) and nothing chokes.
    for (int b = seen.armed; b < seen.idle; ++b)
    {
        const auto& model = run.blocks[static_cast<size_t>(b)].report.model;
        ASSERT_FALSE(model.choke) << "block " << b;
        ASSERT_TRUE(model.targetPitch.has_value()) << "block " << b;
        const double octaves = std::log2(*model.targetPitch / note.frequency);
        ASSERT_LE(std::fabs(octaves - std::round(octaves)) * 1200.0, 30.0) << "block " << b;
    }
    // The natural end lets the loop ring out: still sounding as Idle begins, silent (the
    // input is silent too) once its tail has fallen below 1e-4 after about 1.1 s.
    const double idleAt = run.secondsAt(run.blockEnd(seen.idle));
    EXPECT_GT(run.peakAbsOutput(idleAt, idleAt + 0.01), 0.0);
    EXPECT_EQ(
        run.peakAbsOutput(idleAt + 1.2, run.secondsAt(static_cast<int64_t>(run.output.size()))),
        0.0);
}

INSTANTIATE_TEST_SUITE_P(CleanElectric, HeldNoteTimeline,
                         ::testing::Values(TimelineCase{44100, BlockPattern::Fixed64, 60},
                                           TimelineCase{44100, BlockPattern::Fixed512, 60},
                                           TimelineCase{44100, BlockPattern::Mixed, 60},
                                           TimelineCase{48000, BlockPattern::Fixed64, 60},
                                           TimelineCase{48000, BlockPattern::Fixed512, 60},
                                           TimelineCase{48000, BlockPattern::Mixed, 60},
                                           TimelineCase{44100, BlockPattern::MixedWithEmpty, 60},
                                           TimelineCase{48000, BlockPattern::MixedWithEmpty, 60},
                                           TimelineCase{44100, BlockPattern::Mixed, 40},
                                           TimelineCase{48000, BlockPattern::Mixed, 74}),
                         caseName);
} // namespace
} // namespace feedback::test
