#include "EngineScenario.h"
#include "ProcessorTestSupport.h"
#include "FftPeaks.h"
#include "StatePredictions.h"
#include "dsp/HarmonicMode.h"
#include "plugin/ParameterLayout.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

constexpr double kPi = 3.141592653589793;

// One of the bank's four partials for a fresh note: where it sits and its output gain.
struct BankPartial
{
    double frequency;
    double gain;
};

// The mode's ratios of f, each raised by whole octaves (at most four) until it reaches
// 250 Hz and kept between 60 Hz and 0.45 of the rate; partials within 0.1 % of each other
// share the loudness of the strongest, so each gets top / sum of its base weight.
std::array<BankPartial, 4> bankPartials(double f, HarmonicMode mode, double rate)
{
    static const double ratios[4][4] = {{1, 2, 3, 4}, {1, 1, 1, 1}, {2, 2, 4, 4}, {3, 4, 5, 6}};
    static const double weights[4] = {1.0, 0.6, 0.35, 0.2};
    std::array<BankPartial, 4> partials{};
    for (size_t i = 0; i < 4; ++i)
    {
        double folded = ratios[static_cast<int>(mode)][i] * f;
        for (int shift = 0; shift < 4 && folded < 250.0; ++shift)
            folded *= 2.0;
        partials[i].frequency = std::clamp(folded, 60.0, 0.45 * rate);
    }
    for (size_t i = 0; i < 4; ++i)
    {
        double sum = 0.0;
        double top = 0.0;
        for (size_t j = 0; j < 4; ++j)
            if (std::fabs(partials[j].frequency - partials[i].frequency) <=
                0.001 * partials[i].frequency)
            {
                sum += weights[j];
                top = std::max(top, weights[j]);
            }
        partials[i].gain = top / sum * weights[i];
    }
    return partials;
}

// The frequency at which the voice's loop closes in phase near a partial: the bank's
// weighted band-passes (Q 15, on the bilinear frequency scale of their state-variable
// filters), the 20 Hz DC blocker and the one-sample feedback delay. A self-oscillating
// loop settles where its phase turns full circle, so the delay pulls high partials flat and
// the blocker's phase lead pulls low ones sharp.
double loopFrequency(const std::array<BankPartial, 4>& partials, HarmonicMode mode, double rate,
                     double near)
{
    const double pole = std::exp(-125.66371 / rate);
    const auto loopPhase = [&](double frequency)
    {
        const double w = 2.0 * kPi * frequency / rate;
        const std::complex<double> delay = std::polar(1.0, -w);
        std::array<std::complex<double>, 4> bands;
        double power = 0.0;
        for (size_t i = 0; i < 4; ++i)
        {
            const double omega = std::tan(0.5 * w) / std::tan(kPi * partials[i].frequency / rate);
            const double k = 1.0 / 15.0;
            bands[i] = std::complex<double>(0.0, k * omega) /
                       std::complex<double>(1.0 - omega * omega, k * omega);
            power += std::norm(bands[i]);
        }
        std::complex<double> sum;
        for (size_t i = 0; i < 4; ++i)
        {
            // In Natural mode the partials carrying the energy are favoured by up to 15 %.
            const double emphasis =
                mode == HarmonicMode::Natural ? 0.85 + 0.15 * std::norm(bands[i]) / power : 1.0;
            sum += partials[i].gain * emphasis * bands[i];
        }
        return std::arg(sum * (1.0 - delay) / (1.0 - pole * delay) * delay);
    };
    // The phase falls through zero across the resonance; bisect within a semitone.
    double low = near * std::exp2(-1.0 / 12.0);
    double high = near * std::exp2(1.0 / 12.0);
    for (int i = 0; i < 60; ++i)
    {
        const double mid = 0.5 * (low + high);
        (loopPhase(mid) > 0.0 ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

const char* modeName(HarmonicMode mode)
{
    switch (mode)
    {
    case HarmonicMode::Natural:
        return "Natural";
    case HarmonicMode::Fundamental:
        return "Fundamental";
    case HarmonicMode::Octave:
        return "Octave";
    case HarmonicMode::UpperHarmonic:
        return "UpperHarmonic";
    }
    return "";
}

struct PartialsCase
{
    int rate;
    HarmonicMode mode;
    BlockPattern pattern;
};

class SustainPartials : public ::testing::TestWithParam<PartialsCase>
{
};

// Held notes from E2 to C6: the clean electric guitar's, and the jazz guitar's C6 for a
// note near 1 kHz, which the clean guitar's part of the score does not have.
const struct
{
    int program;
    int midiNote;
} kNotes[] = {{kCleanElectric, 40}, {kCleanElectric, 48}, {kCleanElectric, 60},
              {kCleanElectric, 65}, {kCleanElectric, 74}, {26, 84}};

// While the note sustains (mix 1 under the crossfade law, so the output is the wet signal
// alone; wander 0), the loop oscillates on the strongest of the partials the bank was
// tuned to for the mode and the locked pitch, at the frequency where the loop closes in
// phase, and its level settles where the regulator holds it.
TEST_P(SustainPartials, TheLoopSoundsTheTunedPartialAtTheRegulatedLevel)
{
    const auto& c = GetParam();
    const GuitarRender& render = guitarRender(c.rate);
    const float amount = 0.5f; // the default feedback amount
    for (const auto& played : kNotes)
    {
        const ScoreNote& note = findNote(render, "held", played.program, played.midiNote);
        SCOPED_TRACE("MIDI note " + std::to_string(played.midiNote));
        plugin::PluginProcessor processor;
        setPlain(processor, plugin::ids::mix, 1.0f);
        setPlain(processor, plugin::ids::wander, 0.0f);
        setPlain(processor, plugin::ids::harmonicMode, static_cast<float>(c.mode));
        useCrossfadeLaw(processor);
        const double leadIn = 0.2;
        const ScenarioRun run =
            play(processor, heldNote(render, note, leadIn, 3.8, 0.5), render.rate, c.pattern);

        // From 0.1 s into Sustaining until just before the note starts to fade.
        const int sustain = run.firstBlockInState(FeedbackState::Sustaining);
        ASSERT_GE(sustain, 0);
        const double from = run.secondsAt(run.blocks[static_cast<size_t>(sustain)].start) + 0.1;
        const double to = leadIn + 3.7;
        ASSERT_GT(to - from, 1.0);
        // The target follows the string's slow drift; the loop sounds its average.
        const int firstBlock = run.blockAt(run.sampleAt(from));
        const int lastBlock = run.blockAt(run.sampleAt(to));
        double logSum = 0.0;
        double lowest = 1e9;
        double highest = 0.0;
        int64_t samples = 0;
        for (int b = sustain; b <= lastBlock; ++b)
        {
            const auto& record = run.blocks[static_cast<size_t>(b)];
            ASSERT_EQ(record.state(), FeedbackState::Sustaining);
            ASSERT_FLOAT_EQ(record.report.model.intensity, amount);
            ASSERT_TRUE(record.report.model.targetPitch.has_value());
            if (b < firstBlock)
                continue;
            const double pitch = *record.report.model.targetPitch;
            logSum += std::log2(pitch) * record.n;
            samples += record.n;
            lowest = std::min(lowest, pitch);
            highest = std::max(highest, pitch);
        }
        const double target = std::exp2(logSum / static_cast<double>(samples));
        EXPECT_LE(cents(highest, lowest), 8.0) << "the locked pitch moved too far to average";

        const auto first = static_cast<size_t>(run.sampleAt(from));
        const auto length = static_cast<size_t>(run.sampleAt(to)) - first;
        const auto peaks =
            spectralPeaks(run.output.data() + first, length, run.rate, 40.0, 0.47 * run.rate);
        ASSERT_FALSE(peaks.empty());
        const auto partials = bankPartials(target, c.mode, run.rate);
        // Partial 0 has the largest weight, so its frequency is the loudest in every mode.
        const double tuned = partials[0].frequency;
        const double loop = loopFrequency(partials, c.mode, run.rate, tuned);
        const double error = cents(peaks.front().frequency, tuned);
        std::printf(
            "[spectrum] %s, %d Hz, note %d: locked %.2f Hz (spread %.1f c), partial %.2f Hz, peak "
            "%.2f Hz (%+.1f cents; loop closes at %+.1f cents)\n",
            modeName(c.mode), c.rate, played.midiNote, target, cents(highest, lowest), tuned,
            peaks.front().frequency, error, cents(loop, tuned));
        EXPECT_LE(std::fabs(cents(peaks.front().frequency, loop)), 2.5);
        // The one-sample delay detunes partials above 2 kHz by more (15 to 20 cents at 2 to
        // 3 kHz); there only the loop-phase figure above holds.
        if (tuned < 2000.0)
        {
            EXPECT_LE(std::fabs(error), 10.0);
        }
        // Nothing else comes near: peaks within 18 dB of the strongest are the slow
        // sidebands of its own level regulation.
        for (const auto& p : peaks)
        {
            if (p.level > -18.0)
            {
                EXPECT_LE(std::fabs(cents(p.frequency, peaks.front().frequency)), 15.0)
                    << p.frequency << " Hz at " << p.level << " dB";
            }
        }

        // The loop's envelope is held at 0.35 x intensity and the output is 1.5 x the loop;
        // steady means no 50 ms stretch strays by more than the slow beat between the loop
        // and the string's own partial, which still excites it.
        const double expectedLevel = 1.5 * 0.35 * amount;
        const double mean = run.meanAbsOutput(from, to);
        EXPECT_NEAR(mean / expectedLevel, 1.0, 0.1);
        for (double t = from; t + 0.05 <= to; t += 0.05)
            ASSERT_NEAR(run.meanAbsOutput(t, t + 0.05) / expectedLevel, 1.0, 0.2) << "at " << t;
    }
}

// The peak finder itself: two tones of known frequency and level.
TEST(SpectralPeaks, FindsTonesWithinAFractionOfACent)
{
    const double rate = 48000.0;
    const auto tones = partials({{329.63, 0.2}, {1318.5, 0.02}}, rate, 48000);
    const auto peaks = spectralPeaks(tones.data(), tones.size(), rate, 40.0, 20000.0);
    ASSERT_GE(peaks.size(), 2u);
    EXPECT_NEAR(cents(peaks[0].frequency, 329.63), 0.0, 0.2);
    EXPECT_NEAR(cents(peaks[1].frequency, 1318.5), 0.0, 0.2);
    EXPECT_NEAR(peaks[1].level, -20.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, SustainPartials,
    ::testing::Values(PartialsCase{44100, HarmonicMode::Natural, BlockPattern::Mixed},
                      PartialsCase{44100, HarmonicMode::Fundamental, BlockPattern::Fixed64},
                      PartialsCase{44100, HarmonicMode::Octave, BlockPattern::Fixed512},
                      PartialsCase{44100, HarmonicMode::UpperHarmonic, BlockPattern::Mixed},
                      PartialsCase{48000, HarmonicMode::Natural, BlockPattern::Fixed512},
                      PartialsCase{48000, HarmonicMode::Fundamental, BlockPattern::Mixed},
                      PartialsCase{48000, HarmonicMode::Octave, BlockPattern::Fixed64},
                      PartialsCase{48000, HarmonicMode::UpperHarmonic, BlockPattern::Fixed512}),
    [](const ::testing::TestParamInfo<PartialsCase>& param)
    { return std::string(modeName(param.param.mode)) + "_" + std::to_string(param.param.rate); });
} // namespace
} // namespace feedback::test
