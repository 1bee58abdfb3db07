#include "EngineScenario.h"
#include "ProcessorTestSupport.h"
#include "dsp/FeedbackVoice.h"
#include "plugin/ParameterLayout.h"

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

float floatParameter(plugin::PluginProcessor& processor, const char* id)
{
    return dynamic_cast<juce::AudioParameterFloat*>(processor.apvts.getParameter(id))->get();
}

// The voice's own output for a run, before the pipeline's idle-gain ramp: a second voice
// configured and fed exactly as the processor's, block by block, from the recorded models.
std::vector<float> rawWet(plugin::PluginProcessor& processor, const ScenarioRun& run)
{
    const float growl = floatParameter(processor, plugin::ids::growl);
    const float wander = floatParameter(processor, plugin::ids::wander);
    const float attack = floatParameter(processor, plugin::ids::attack);
    const float stability = floatParameter(processor, plugin::ids::stability);
    const auto mode =
        static_cast<HarmonicMode>(dynamic_cast<juce::AudioParameterChoice*>(
                                      processor.apvts.getParameter(plugin::ids::harmonicMode))
                                      ->getIndex());
    dsp::FeedbackVoice voice;
    voice.prepare(run.rate);
    std::vector<float> wet(run.input.size());
    for (const BlockRecord& r : run.blocks)
    {
        voice.setOrganic(growl, wander);
        voice.setOnsetTime(attack);
        voice.updateGlide(r.report.model, mode, stability, r.n);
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
    const GuitarRender& render = guitarRender(rate);
    const ScoreNote& note = findNote(render, "held", kCleanElectric, 60);
    plugin::PluginProcessor processor;
    setPlain(processor, plugin::ids::mix, 1.0f);
    useCrossfadeLaw(processor);
    const ScenarioRun run =
        play(processor, heldNote(render, note, 0.2, 1.2, 0.2), render.rate, pattern);
    const auto wet = rawWet(processor, run);

    const int bloom =
        run.firstBlock([](const BlockRecord& r) { return r.report.model.bloomStarted; });
    ASSERT_GE(bloom, 0);
    const BlockRecord& start = run.blocks[static_cast<size_t>(bloom)];
    ASSERT_EQ(start.state(), FeedbackState::Blooming);
    ASSERT_FALSE(start.analysis.recentlyActive) << "the case needs a player at rest";
    // Left alone, the gain would still be climbing back from the pick.
    EXPECT_LT(start.idleGainStart, 0.9f);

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
