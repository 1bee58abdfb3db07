#include "EngineScenario.h"
#include "StatePredictions.h"
#include "plugin/ParameterLayout.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

// The processor as a host drives it, mono in and out, prepared for the pattern's largest
// block: the program is selected through it, and its own frame and mixing make the output.
BlockRunner hostedProcessor(plugin::PluginProcessor& processor, double rate, BlockPattern pattern)
{
    const int maximum = maximumBlockSize(pattern);
    prepare(processor, rate, maximum);
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(1, maximum);
    return [&processor, buffer](const float* in, float* out, int n)
    {
        buffer->setSize(1, n, false, false, true);
        if (n > 0)
            buffer->copyFrom(0, 0, in, n);
        process(processor, *buffer);
        if (n > 0)
            std::copy_n(buffer->getReadPointer(0), n, out);
        return processor.getEngine().getLastBlockReport();
    };
}

struct PresetCase
{
    int program;
    int rate;
    BlockPattern pattern;
    bool hot = false; // the note 24 dB hotter (peaking near full scale) and the output +6 dB
};

class FactoryPresetOnAHeldNote : public ::testing::TestWithParam<PresetCase>
{
};

// A program's settings as the host reads them back after selecting it.
struct ProgramSettings
{
    std::string name;
    float feedbackAmount, sensitivity, attack, release, gateThreshold;
};

ProgramSettings settingsOf(plugin::PluginProcessor& processor)
{
    return {processor.getProgramName(processor.getCurrentProgram()).toStdString(),
            getPlain(processor, settings::Parameter::FeedbackAmount),
            getPlain(processor, settings::Parameter::Sensitivity),
            getPlain(processor, settings::Parameter::Attack),
            getPlain(processor, settings::Parameter::Release),
            getPlain(processor, settings::Parameter::GateThreshold)};
}

// Each factory program, selected as a host selects it, on a held C4 that then dies away:
// the feedback blooms on the note, the output stays finite and under the limiter's
// ceiling, the intensity falls by the program's release time once the note has faded, and
// the loop rings out to silence after the engine returns to Idle.
TEST_P(FactoryPresetOnAHeldNote, BloomsStaysBoundedAndDecaysByItsRelease)
{
    const auto& c = GetParam();
    plugin::PluginProcessor processor;
    processor.setCurrentProgram(c.program);
    ASSERT_EQ(processor.getCurrentProgram(), c.program);
    const ProgramSettings preset = settingsOf(processor);
    SCOPED_TRACE(preset.name);
    const GuitarTake& render = guitarRender(c.rate);
    const ScoreNote& note = findNote(render, "held", kCleanElectric, 60);
    const double release = std::log(preset.feedbackAmount / 0.005) * preset.release;
    auto input = heldNote(render, note, 0.2, 2.3, release + 2.5);
    if (c.hot)
    {
        for (auto& x : input)
            x *= 16.0f;
        setPlain(processor, settings::Parameter::OutputGain, 6.0f);
    }
    const ScenarioRun run = play(std::move(input), render.rate, c.pattern,
                                 hostedProcessor(processor, render.rate, c.pattern));

    float peak = 0.0f;
    for (const float y : run.output)
    {
        ASSERT_TRUE(std::isfinite(y));
        peak = std::max(peak, std::fabs(y));
    }
    EXPECT_LT(peak, 1.5f);
    if (c.hot)
    {
        EXPECT_GT(peak, 1.0f) << "the limiter was never needed";
    }

    PlayerSettings settings;
    settings.attack = preset.attack;
    settings.release = preset.release;
    settings.gateLinear = std::pow(10.0f, 0.05f * preset.gateThreshold);

    const int bloom = run.firstBlockInState(FeedbackState::Blooming);
    ASSERT_GE(bloom, 0) << "never bloomed";
    const auto& bloomModel = run.blocks[static_cast<size_t>(bloom)].report.model;
    ASSERT_TRUE(bloomModel.targetPitch.has_value());
    const double octaves = std::log2(*bloomModel.targetPitch / note.frequency);
    EXPECT_LE(std::fabs(octaves - std::round(octaves)) * 1200.0, 30.0);
    EXPECT_FLOAT_EQ(bloomModel.intensity, preset.feedbackAmount);

    // A long attack outlasts the note; then the bloom itself turns into the decay.
    const int sustain = run.firstBlockInState(FeedbackState::Sustaining, bloom);
    const int decay = run.firstBlockInState(FeedbackState::Decaying, bloom);
    ASSERT_GT(decay, bloom) << "never decayed";
    const Window sustainDue = sustainingDue(run, settings, bloom);
    if (sustainDue.latest < run.secondsAt(run.blocks[static_cast<size_t>(decay)].start))
    {
        EXPECT_TRUE(decidedWithin(run, sustain, sustainDue))
            << "sustained at " << run.secondsAt(run.blockEnd(sustain)) << " s, due at "
            << sustainDue.earliest << " s";
    }
    else
    {
        EXPECT_TRUE(sustain < 0 || sustain > decay) << "sustained before its attack time";
    }
    const int last = sustain >= 0 && sustain < decay ? sustain : bloom;
    const Window decayDue = decayingDue(run, last);
    EXPECT_TRUE(decidedWithin(run, decay, decayDue))
        << "decayed at " << run.secondsAt(run.blockEnd(decay)) << " s, due from "
        << decayDue.earliest << " s to " << decayDue.latest << " s";

    // The intensity falls as exp(-t / release) from where Decaying found it.
    const int idle = run.firstBlockInState(FeedbackState::Idle, decay);
    ASSERT_GT(idle, decay) << "never returned to Idle";
    EXPECT_TRUE(decidedWithin(run, idle, idleDue(run, settings, decay)));
    const double start = run.blocks[static_cast<size_t>(decay)].report.model.intensity;
    int64_t elapsed = 0;
    for (int b = decay + 1; b < idle; ++b)
    {
        const BlockRecord& r = run.blocks[static_cast<size_t>(b)];
        elapsed += r.n;
        const double expected =
            start * std::exp(-static_cast<double>(elapsed) / (preset.release * run.rate));
        ASSERT_NEAR(r.report.model.intensity / expected, 1.0, 1e-3) << "block " << b;
    }
    const double idleAt = run.secondsAt(run.blockEnd(idle));
    std::printf("[preset] %s, %d Hz, %s: bloom %.3f s, decay %.3f s, idle %.3f s (%.3f s of "
                "decay for a release of %.1f s), peak %.6f\n",
                preset.name.c_str(), c.rate, patternName(c.pattern),
                run.secondsAt(run.blocks[static_cast<size_t>(bloom)].start) - 0.2,
                run.secondsAt(run.blocks[static_cast<size_t>(decay)].start) - 0.2, idleAt - 0.2,
                idleAt - run.secondsAt(run.blocks[static_cast<size_t>(decay)].start),
                static_cast<double>(preset.release), static_cast<double>(peak));

    // Rings out rather than stopping: the input is silent by now, so the tail is all there
    // is, and it is gone once it has fallen under 1e-4 (about 1.1 s).
    EXPECT_GT(run.peakAbsOutput(idleAt, idleAt + 0.01), 0.0);
    EXPECT_EQ(
        run.peakAbsOutput(idleAt + 1.2, run.secondsAt(static_cast<int64_t>(run.output.size()))),
        0.0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryProgram, FactoryPresetOnAHeldNote,
    ::testing::Values(
        PresetCase{0, 44100, BlockPattern::Mixed}, PresetCase{1, 44100, BlockPattern::Fixed512},
        PresetCase{2, 44100, BlockPattern::Fixed64}, PresetCase{3, 44100, BlockPattern::Mixed},
        PresetCase{4, 44100, BlockPattern::Fixed512}, PresetCase{0, 48000, BlockPattern::Fixed64},
        PresetCase{1, 48000, BlockPattern::Mixed}, PresetCase{2, 48000, BlockPattern::Fixed512},
        PresetCase{3, 48000, BlockPattern::Fixed64}, PresetCase{4, 48000, BlockPattern::Mixed},
        PresetCase{0, 48000, BlockPattern::Mixed, true},
        PresetCase{1, 44100, BlockPattern::Fixed64, true},
        PresetCase{2, 48000, BlockPattern::Fixed512, true},
        PresetCase{3, 44100, BlockPattern::Mixed, true},
        PresetCase{4, 48000, BlockPattern::Fixed64, true}),
    [](const ::testing::TestParamInfo<PresetCase>& param)
    {
        return "Program" + std::to_string(param.param.program) + "_" +
               std::to_string(param.param.rate) + (param.param.hot ? "_Hot" : "");
    });
} // namespace
} // namespace feedback::test
