/*
 * Plays a loud guitar note followed by ten seconds of silence through the whole processor, and
 * fails if a subnormal number turns up in the output or in the engine state that can be read from
 * outside. A visitor walks that state by name, and a small search over it returns the first
 * offender as text, so that a failed comparison says which value went wrong. Output is checked on
 * every sample, engine state after each block that lies wholly in the silence. The test also
 * demands that feedback really started and later died away to exact zeros, as quiet state proves
 * nothing if the loop never rang.
 */
#include "base/MathConstants.h"
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/GuitarTake.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
// Zero has a class of its own, FP_ZERO, so a state that has decayed to exactly 0 passes.
template <typename Float>
bool isSubnormal(Float v)
{
    return std::fpclassify(v) == FP_SUBNORMAL;
}

// Calls visit(name, index, value) for every piece of engine state the objects expose.
template <typename Visit>
void visitExposedState(const plugin::PluginProcessor& processor, Visit&& visit)
{
    const auto engine = processor.getEngine().getView();
    const auto& input = engine.inputAnalysis;
    visit("envelope", 0, input.envelope().getEnvelope());
    visit("window sum", 0, input.steadiness().getSum());
    visit("window sum of squares", 0, input.steadiness().getSumOfSquares());
    visit("steadiness", 0, input.steadiness().getSteadiness());
    visit("clarity", 0, engine.pitchTracker.getClarity());
    // No reported pitch is passed on as 0, which can't be mistaken for a subnormal.
    visit("reported pitch", 0, engine.pitchTracker.getReportedPitch().value_or(0.0f));
    const auto& playing = input.playing();
    visit("transient envelope", 0, playing.perSample().transientEnvelope);
    visit("transient average", 0, playing.perSample().transientAverage);
    visit("high-pass", 0, playing.perSample().highPassStage2);
    visit("idle gain", 0, playing.getIdleGain());
    engine.voice.visitState(visit);
    const auto& tracker = engine.pitchTracker.detector();
    const auto frame = tracker.getFrame();
    // The frame's length bounds both arrays, so the difference array must hold at least as many
    // values.
    for (size_t i = 0; i < frame.size(); ++i)
    {
        visit("frame", i, frame[i]);
        visit("difference", i, tracker.getDifference()[i]);
    }
}

// The first exposed value that is subnormal, named; empty when there is none.
std::string firstSubnormal(const plugin::PluginProcessor& processor)
{
    std::string found;
    visitExposedState(processor,
                      [&found](const char* name, size_t index, auto value)
                      {
                          // The visit can't be stopped early; once a name is stored, later values
                          // are passed over and the first one stands.
                          if (found.empty() && isSubnormal(value))
                              found = std::string(name) + " " + std::to_string(index);
                      });
    return found;
}

struct Case
{
    int fileRate;
    HarmonicMode mode;
    int block;
};

TEST(Denormals, AfterALoudNoteAndTenSecondsOfSilenceNothingIsSubnormalAndTheOutputIsZero)
{
    const Case cases[] = {
        {44100, HarmonicMode::Natural, 64},
        {48000, HarmonicMode::Fundamental, 128},
        {48000, HarmonicMode::UpperHarmonic, 32},
        {96000, HarmonicMode::Octave, 512},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fileRate) + " Hz, mode " +
                     std::to_string(static_cast<int>(c.mode)) + ", block " +
                     std::to_string(c.block));
        // From here on the rate is taken from the loaded take, not from the case.
        const GuitarTake take = loadGuitarTake(c.fileRate);
        ASSERT_FALSE(take.empty());
        // The held G3, brought up to just below full scale and faded out over its last
        // second, so that the feedback decays and rings out rather than being choked.
        std::vector<float> note = take.excerpt(8, 2.0);
        float peak = 0.0f;
        for (const float x : note)
            peak = std::max(peak, std::fabs(x));
        // The peak is a divisor below, so a silent excerpt must end the test here.
        ASSERT_GT(peak, 0.0f);
        const auto fadeLength = static_cast<size_t>(take.rate);
        // A half cosine over the last second. With 48000 fade samples, left = 48000 gives 1, left
        // = 24000 gives 0.5 and the last sample, left = 1, almost 0, so the note ends without a
        // step.
        for (size_t i = 0; i < note.size(); ++i)
        {
            const size_t left = note.size() - i;
            const float fade =
                left >= fadeLength
                    ? 1.0f
                    : 0.5f - 0.5f * std::cos(static_cast<float>(kPi) * static_cast<float>(left) /
                                             static_cast<float>(fadeLength));
            // A peak of 0.5 outside the fade gives a gain of 1.9 and lands on 0.95.
            note[i] *= 0.95f / peak * fade;
        }

        plugin::PluginProcessor processor;
        setPlain(processor, settings::Parameter::FeedbackAmount, 1.0f);
        setPlain(processor, settings::Parameter::Attack, 0.3f);
        setPlain(processor, settings::Parameter::Mix, 1.0f);
        setPlain(processor, settings::Parameter::HarmonicMode, static_cast<float>(c.mode));
        prepare(processor, take.rate, c.block, 1, 2);

        const auto silenceSamples = static_cast<size_t>(10.0 * take.rate);
        const size_t total = note.size() + silenceSamples;
        juce::AudioBuffer<float> buffer(2, c.block);
        bool fedBack = false;
        size_t lastNonZero = 0;
        for (size_t start = 0; start < total; start += static_cast<size_t>(c.block))
        {
            // Processing is in place, so the previous output must be wiped or it would return as
            // input. It also leaves zeros wherever the note has run out.
            buffer.clear();
            for (int i = 0; i < c.block && start + static_cast<size_t>(i) < note.size(); ++i)
                buffer.setSample(0, i, note[start + static_cast<size_t>(i)]);
            process(processor, buffer);
            fedBack = fedBack || processor.getEngine().getLastBlockReport().model.state ==
                                     state::FeedbackState::Sustaining;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                {
                    const float y = buffer.getSample(ch, i);
                    ASSERT_FALSE(isSubnormal(y))
                        << "output at sample " << start + static_cast<size_t>(i);
                    // Both +0 and -0 count as zero here, while a NaN fails both comparisons and
                    // counts as sound.
                    if (!(y >= 0.0f && y <= 0.0f))
                        lastNonZero = std::max(lastNonZero, start + static_cast<size_t>(i));
                }
            // A block in which the note ends is left out; the check starts with the first block
            // that holds silence alone.
            if (start >= note.size())
            {
                ASSERT_EQ(firstSubnormal(processor), "") << "at sample " << start;
            }
        }
        EXPECT_TRUE(fedBack);
        // The feedback rings on into the silence, over its release (about 7.8 s from full
        // intensity with the default 1.2 s) and tail; after that every sample is exactly 0.
        ASSERT_GT(lastNonZero, note.size());
        // The assertion above also keeps this unsigned subtraction from wrapping round.
        const double ringing = static_cast<double>(lastNonZero - note.size()) / take.rate;
        EXPECT_GT(ringing, 0.5);
        // Ten seconds of silence were fed, so this bound leaves at least the last second exactly
        // zero.
        EXPECT_LT(ringing, 9.0);
    }
}
} // namespace
} // namespace feedback::test
