#include "EngineScenario.h"
#include "StatePredictions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

struct TimelineCase
{
    int rate;
    BlockPattern pattern;
    int midiNote; // a held note of the clean electric guitar
};

std::string caseName(const ::testing::TestParamInfo<TimelineCase>& info)
{
    const auto& c = info.param;
    const char* pattern = c.pattern == BlockPattern::Fixed64    ? "Blocks64"
                          : c.pattern == BlockPattern::Fixed512 ? "Blocks512"
                          : c.pattern == BlockPattern::Mixed    ? "MixedBlocks"
                                                                : "MixedAndEmptyBlocks";
    return std::to_string(c.rate) + "Hz_" + pattern + "_Note" + std::to_string(c.midiNote);
}

class HeldNoteTimeline : public ::testing::TestWithParam<TimelineCase>
{
};

// Idle, Listening, Armed, Blooming, Sustaining, Decaying and back to Idle, each in the
// block the machine's rules give for the analysis it was handed (within one block).
TEST_P(HeldNoteTimeline, EveryTransitionFallsInThePredictedBlock)
{
    const auto& c = GetParam();
    const GuitarRender& render = guitarRender(c.rate);
    const ScoreNote& note = findNote(render, "held", kCleanElectric, c.midiNote);
    const double leadIn = 0.2;
    plugin::PluginProcessor processor;
    const ScenarioRun run =
        play(processor, heldNote(render, note, leadIn, 2.3, 7.0), render.rate, c.pattern);

    const MachineControls controls; // the parameter defaults
    const StateTimeline seen = observedTimeline(run);
    StateTimeline predicted;
    predicted.listening = predictListening(run, controls);
    predicted.armed = predictArmed(run, controls, seen.listening);
    predicted.blooming = predictBlooming(run, seen.armed);
    predicted.sustaining = predictSustaining(run, controls, seen.blooming);
    predicted.decaying = predictDecaying(run, controls, seen.sustaining);
    predicted.idle = predictIdle(run, controls, seen.decaying);

    const struct
    {
        const char* name;
        int seen;
        int predicted;
    } rows[] = {{"Listening", seen.listening, predicted.listening},
                {"Armed", seen.armed, predicted.armed},
                {"Blooming", seen.blooming, predicted.blooming},
                {"Sustaining", seen.sustaining, predicted.sustaining},
                {"Decaying", seen.decaying, predicted.decaying},
                {"Idle", seen.idle, predicted.idle}};
    const double onset = leadIn + 0.01;
    std::printf("[timeline] %s, note %d, %s:", patternName(c.pattern), c.midiNote,
                std::to_string(c.rate).c_str());
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_GE(row.seen, 0) << "never reached";
        ASSERT_GE(row.predicted, 0) << "the rules never allow it";
        const double seenAt =
            run.secondsAt(run.blocks[static_cast<size_t>(row.seen)].start) - onset;
        const double predictedAt =
            run.secondsAt(run.blocks[static_cast<size_t>(row.predicted)].start) - onset;
        std::printf(" %s %.4f (rules %.4f)", row.name, seenAt, predictedAt);
        EXPECT_LE(std::abs(row.seen - row.predicted), 1)
            << "entered at " << seenAt << " s, the rules say " << predictedAt << " s";
    }
    std::printf("\n");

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
