#include "EngineScenario.h"
#include "dsp/FeedbackVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

// The voice's own output for a run, before the engine's idle-gain ramp: a second voice
// configured and fed exactly as the engine's, block by block, from the recorded models.
std::vector<float> rawWet(const Engine::Controls& controls, const ScenarioRun& run)
{
    dsp::FeedbackVoice voice;
    voice.prepare(run.rate);
    std::vector<float> wet(run.input.size());
    for (const BlockRecord& r : run.blocks)
    {
        voice.setOrganic(controls.growl, controls.wander);
        voice.setOnsetTime(controls.attack);
        voice.updateGlide(r.report.model, controls.harmonicMode, controls.stability, r.n);
        for (int i = 0; i < r.n; ++i)
        {
            const auto at = static_cast<size_t>(r.start + i);
            wet[at] = voice.processSample(run.input[at], r.report.model);
        }
    }
    return wet;
}

class BloomOnARingingNote : public ::testing::TestWithParam<std::tuple<int, BlockPattern>>
{
};

// A bloom that starts while the player has not been active for 0.22 s enters at full idle
// gain from the first sample of its block, rather than fading up from where the idle gain
// had got to since the pick; mix 1 under the crossfade law makes the output the wet signal
// times that gain.
TEST_P(BloomOnARingingNote, EntersAtFullIdleGainFromItsFirstSample)
{
    const auto& [rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const ScoreNote& note = findNote(render, "held", kCleanElectric, 60);
    const ScenarioSettings settings = wetOnly();
    const ScenarioRun run =
        play(settings, heldNote(render, note, 0.2, 1.2, 0.2), render.rate, pattern);
    const auto wet = rawWet(settings.controls, run);

    const int bloom =
        run.firstBlock([](const BlockRecord& r) { return r.report.model.bloomStarted; });
    ASSERT_GE(bloom, 0);
    const BlockRecord& start = run.blocks[static_cast<size_t>(bloom)];
    ASSERT_EQ(start.state(), FeedbackState::Blooming);
    ASSERT_FALSE(start.report.recentlyActive) << "the case needs a player at rest";
    // Left alone, the gain would still be climbing back from the pick.
    EXPECT_LT(start.report.idleGainStart, 0.9f);

    // From the bloom's first sample for 0.1 s the wet signal passes untouched.
    const int64_t from = start.start;
    const int64_t to = from + run.sampleAt(0.1);
    int sounding = 0;
    for (int64_t i = from; i < to; ++i)
    {
        ASSERT_EQ(run.output[static_cast<size_t>(i)], wet[static_cast<size_t>(i)])
            << "sample " << i - from << " of the bloom";
        if (std::fabs(wet[static_cast<size_t>(i)]) > 0.0f)
            ++sounding;
    }
    EXPECT_GT(sounding, 0) << "nothing to compare: the voice was silent";
}

INSTANTIATE_TEST_SUITE_P(CleanElectric, BloomOnARingingNote,
                         ::testing::Combine(::testing::Values(44100, 48000),
                                            ::testing::Values(BlockPattern::Fixed64,
                                                              BlockPattern::Fixed512,
                                                              BlockPattern::Mixed)),
                         [](const ::testing::TestParamInfo<std::tuple<int, BlockPattern>>& param) {
                             return std::to_string(std::get<0>(param.param)) + "_" +
                                    patternName(std::get<1>(param.param));
                         });
} // namespace
} // namespace feedback::test
