#include "EngineScenario.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

constexpr double kLeadIn = 0.2;
constexpr double kBurstSeconds = 0.5;

struct BurstCase
{
    std::string name;
    std::function<float(int64_t i, double rate)> sample;
};

// The same deterministic noise in (-amplitude, amplitude) for every run.
float noise(int64_t i, float amplitude)
{
    auto x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return amplitude * (static_cast<float>(x >> 8) * (2.0f / 16777216.0f) - 1.0f);
}

const BurstCase kBursts[] = {
    {"FullScaleNoise", [](int64_t i, double) { return noise(i, 1.0f); }},
    {"NaN", [](int64_t, double) { return std::numeric_limits<float>::quiet_NaN(); }},
    {"Infinities",
     [](int64_t i, double)
     {
         return (i / 7) % 2 == 0 ? std::numeric_limits<float>::infinity()
                                 : -std::numeric_limits<float>::infinity();
     }},
};

// Finite overloads far beyond full scale: the engine must forget them once the input is
// normal again. (Input near the float limit is not among them: it is not poisoned either,
// but the envelope's 100 ms release needs about 9 s to fall back from 3e38.)
const BurstCase kOverloads[] = {
    {"TenfoldNoise", [](int64_t i, double) { return noise(i, 10.0f); }},
    {"MillionNoise", [](int64_t i, double) { return noise(i, 1.0e6f); }},
    {"MillionSquareAt110Hz", [](int64_t i, double rate)
     { return std::fmod(static_cast<double>(i) * 110.0 / rate, 1.0) < 0.5 ? 1.0e6f : -1.0e6f; }},
};

// A held C4 in full bloom, the burst, an F4 picked as it ends, then a later held C4.
struct RecoveryInput
{
    std::vector<float> samples;
    double burstEnd = 0.0;
    double laterPick = 0.0;
    double laterEnd = 0.0;
};

RecoveryInput recoveryInput(const GuitarTake& render, const BurstCase& burst)
{
    const ScoreNote& c4 = findNote(render, "held", kCleanElectric, 60);
    const ScoreNote& f4 = findNote(render, "held", kCleanElectric, 65);
    const double c4Sound = attackStart(render, c4);
    const double f4Sound = attackStart(render, f4);
    RecoveryInput in;
    InputBuilder builder(render);
    builder.silence(kLeadIn).segment(c4Sound, c4Sound + 0.8);
    const auto burstStart = static_cast<int64_t>(std::llround(builder.seconds() * render.rate));
    std::vector<float> values(static_cast<size_t>(std::llround(kBurstSeconds * render.rate)));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = burst.sample(burstStart + static_cast<int64_t>(i), render.rate);
    builder.samples(values);
    in.burstEnd = builder.seconds();
    builder.segment(f4Sound, f4Sound + 2.3).fadeOut(f4Sound + 2.6, 0.1).silence(0.5);
    in.laterPick = builder.seconds();
    builder.segment(c4Sound, c4Sound + 2.3);
    in.laterEnd = builder.seconds();
    in.samples = builder.fadeOut(c4Sound + 2.6, 0.1).silence(0.5).take();
    return in;
}

class AfterABurst : public ::testing::TestWithParam<std::tuple<BurstCase, int, BlockPattern>>
{
};

// No state is poisoned for good: a burst of absurd but finite input, or of NaN and
// infinities (which count as silence), leaves the output finite and limited throughout;
// a second after guitar is back the output is the guitar plus at most the regulated
// feedback, and a later held note blooms and sustains as on a fresh instance.
TEST_P(AfterABurst, TheEngineComesBackToNormal)
{
    const auto& [burst, rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const RecoveryInput in = recoveryInput(render, burst);
    const ScenarioRun run = play(ScenarioSettings{}, in.samples, render.rate, pattern);

    for (size_t i = 0; i < run.output.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(run.output[i]))
            << "at " << run.secondsAt(static_cast<int64_t>(i));
        ASSERT_LT(std::fabs(run.output[i]), 1.5f);
    }
    // The last block wholly before the burst.
    const int before = run.blockAt(run.sampleAt(in.burstEnd - kBurstSeconds)) - 1;
    ASSERT_EQ(run.blocks[static_cast<size_t>(before)].state(), FeedbackState::Blooming)
        << "the burst should hit established feedback";

    // Additive law, mix 0.5: the output is the dry guitar plus half the wet signal, whose
    // level the regulator holds at 1.5 x 0.35 x the feedback amount (0.5).
    const double mix = 0.5;
    const double regulated = 1.5 * 0.35 * 0.5;
    const double settled = in.burstEnd + 1.0;
    for (double t = settled; t + 0.1 <= run.secondsAt(static_cast<int64_t>(run.output.size()));
         t += 0.1)
    {
        const auto first = static_cast<size_t>(run.sampleAt(t));
        const auto last = static_cast<size_t>(run.sampleAt(t + 0.1));
        double wet = 0.0;
        double dry = 0.0;
        double out = 0.0;
        for (size_t i = first; i < last; ++i)
        {
            wet += std::fabs(static_cast<double>(run.output[i]) - run.input[i]) / mix;
            dry += std::fabs(static_cast<double>(run.input[i]));
            out += std::fabs(static_cast<double>(run.output[i]));
        }
        const auto n = static_cast<double>(last - first);
        ASSERT_LE(wet / n, 1.3 * regulated) << "the feedback runs hot at " << t;
        ASSERT_GE(out, 0.5 * dry) << "the guitar is lost at " << t;
    }

    // The later note, against the same note on a fresh instance.
    const int pick = run.firstBlock([](const BlockRecord& r) { return r.report.onset; },
                                    run.blockAt(run.sampleAt(in.laterPick - 0.005)));
    ASSERT_GE(pick, 0);
    EXPECT_NEAR(run.secondsAt(run.blocks[static_cast<size_t>(pick)].start), in.laterPick, 0.03);
    const int bloom = run.firstBlockInState(FeedbackState::Blooming, pick);
    ASSERT_GT(bloom, pick) << "the later note never bloomed";
    const int sustain = run.firstBlockInState(FeedbackState::Sustaining, bloom);
    ASSERT_GT(sustain, bloom) << "the later note never sustained";

    std::vector<float> alone(in.samples.begin() + run.sampleAt(in.laterPick - kLeadIn),
                             in.samples.end());
    const ScenarioRun reference = play(ScenarioSettings{}, std::move(alone), render.rate, pattern);
    const int referenceBloom = reference.firstBlockInState(FeedbackState::Blooming);
    ASSERT_GE(referenceBloom, 0);
    const double bloomAfterPick =
        run.secondsAt(run.blocks[static_cast<size_t>(bloom)].start) - in.laterPick;
    const double referenceAfterPick =
        reference.secondsAt(reference.blocks[static_cast<size_t>(referenceBloom)].start) - kLeadIn;
    std::printf("[recovery] %s, %d Hz, %s: the later note blooms %.1f ms after its pick (%.1f "
                "ms on a fresh instance)\n",
                burst.name.c_str(), rate, patternName(pattern), 1000.0 * bloomAfterPick,
                1000.0 * referenceAfterPick);
    EXPECT_NEAR(bloomAfterPick, referenceAfterPick, 0.025);

    const double from = run.secondsAt(run.blocks[static_cast<size_t>(sustain)].start) + 0.1;
    double wet = 0.0;
    const auto first = static_cast<size_t>(run.sampleAt(from));
    const auto last = static_cast<size_t>(run.sampleAt(in.laterEnd));
    ASSERT_GT(last, first + static_cast<size_t>(0.2 * run.rate));
    for (size_t i = first; i < last; ++i)
        wet += std::fabs(static_cast<double>(run.output[i]) - run.input[i]) / mix;
    EXPECT_NEAR(wet / static_cast<double>(last - first) / regulated, 1.0, 0.2);
}

std::string
burstName(const ::testing::TestParamInfo<std::tuple<BurstCase, int, BlockPattern>>& param)
{
    return std::get<0>(param.param).name + "_" + std::to_string(std::get<1>(param.param));
}

INSTANTIATE_TEST_SUITE_P(UnusableInput, AfterABurst,
                         ::testing::Combine(::testing::ValuesIn(kBursts),
                                            ::testing::Values(44100, 48000),
                                            ::testing::Values(BlockPattern::Mixed)),
                         burstName);

INSTANTIATE_TEST_SUITE_P(FiniteOverload, AfterABurst,
                         ::testing::Combine(::testing::ValuesIn(kOverloads),
                                            ::testing::Values(44100, 48000),
                                            ::testing::Values(BlockPattern::Mixed)),
                         burstName);
} // namespace
} // namespace feedback::test
