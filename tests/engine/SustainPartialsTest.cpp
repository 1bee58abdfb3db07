#include "EngineScenario.h"
#include "dsp/HarmonicMode.h"
#include "support/Fft.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

// The harmonic of the played note that each mode feeds back on: the note itself, its
// octave or its third harmonic (an octave and a fifth up), each possibly raised by whole
// octaves into the register where a guitar feeds back; the natural mode lets the string
// choose among its own harmonics.
struct ModeMeaning
{
    int harmonic;      // 0: any harmonic the string sounds
    int lowestOctave;  // whole octaves the harmonic is raised by, at least ...
    int highestOctave; // ... and at most
};

ModeMeaning meaningOf(HarmonicMode mode)
{
    switch (mode)
    {
    case HarmonicMode::Natural:
        return {0, 0, 0};
    case HarmonicMode::Fundamental:
        return {1, 0, 2};
    case HarmonicMode::Octave:
        return {1, 1, 2};
    case HarmonicMode::UpperHarmonic:
        return {3, 0, 1};
    }
    return {};
}

// The strongest spectral peak within a semitone of a frequency; none when there is none.
std::optional<SpectralPeak> peakNear(const std::vector<SpectralPeak>& peaks, double frequency)
{
    for (const auto& p : peaks) // strongest first
        if (std::fabs(cents(p.frequency, frequency)) <= 100.0)
            return p;
    return std::nullopt;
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
// alone; wander 0), the loop sounds the harmonic of the played note that the mode stands
// for, measured against the input's own spectrum, with nothing else near it, at a steady
// level that does not depend on the note.
TEST_P(SustainPartials, TheLoopSoundsTheModesHarmonicOfThePlayedNote)
{
    const auto& c = GetParam();
    const GuitarTake& render = guitarRender(c.rate);
    const float amount = 0.5f; // the default feedback amount
    std::vector<double> levels;
    for (const auto& playedNote : kNotes)
    {
        const ScoreNote& note = findNote(render, "held", playedNote.program, playedNote.midiNote);
        SCOPED_TRACE("MIDI note " + std::to_string(playedNote.midiNote));
        ScenarioSettings settings = wetOnly();
        settings.controls.wander = 0.0f;
        settings.controls.harmonicMode = c.mode;
        const double leadIn = 0.2;
        const ScenarioRun run =
            play(settings, heldNote(render, note, leadIn, 3.8, 0.5), render.rate, c.pattern);

        // From 0.1 s into Sustaining until just before the note starts to fade.
        const int sustain = run.firstBlockInState(FeedbackState::Sustaining);
        ASSERT_GE(sustain, 0);
        const double from = run.secondsAt(run.blocks[static_cast<size_t>(sustain)].start) + 0.1;
        const double to = leadIn + 3.7;
        ASSERT_GT(to - from, 1.0);
        // The target follows the string's slow drift, but only by a few cents.
        const int firstBlock = run.blockAt(run.sampleAt(from));
        const int lastBlock = run.blockAt(run.sampleAt(to));
        double lowestTarget = 1e9;
        double highestTarget = 0.0;
        for (int b = sustain; b <= lastBlock; ++b)
        {
            const auto& record = run.blocks[static_cast<size_t>(b)];
            ASSERT_EQ(record.state(), FeedbackState::Sustaining);
            ASSERT_FLOAT_EQ(record.report.model.intensity, amount);
            ASSERT_TRUE(record.report.model.targetPitch.has_value());
            if (b < firstBlock)
                continue;
            lowestTarget = std::min(lowestTarget, double{*record.report.model.targetPitch});
            highestTarget = std::max(highestTarget, double{*record.report.model.targetPitch});
        }
        EXPECT_LE(cents(highestTarget, lowestTarget), 8.0) << "the locked pitch wandered";

        // The played note's pitch, measured on the input over the same stretch: its
        // fundamental, and the harmonics the string sounds (those within 40 dB of its
        // strongest partial).
        const auto first = static_cast<size_t>(run.sampleAt(from));
        const auto length = static_cast<size_t>(run.sampleAt(to)) - first;
        const auto played =
            spectralPeaks(run.input.data() + first, length, run.rate, 40.0, 0.47 * run.rate);
        const auto fundamental = peakNear(played, note.frequency);
        ASSERT_TRUE(fundamental.has_value()) << "the input has no partial near the note";
        const double f0 = fundamental->frequency;

        const auto peaks =
            spectralPeaks(run.output.data() + first, length, run.rate, 40.0, 0.47 * run.rate);
        ASSERT_FALSE(peaks.empty());
        const double sounding = peaks.front().frequency;

        // The loop sounds the mode's harmonic of the played note, raised by whole octaves.
        // Near it within 10 cents, the accuracy of a pitch held by ear; above 2 kHz the loop's
        // one-sample delay pulls a partial flat by up to a quarter of a semitone.
        const double tolerance = sounding < 2000.0 ? 10.0 : 25.0;
        const ModeMeaning meaning = meaningOf(c.mode);
        double nearest = 1e9;
        int harmonic = 0;
        int octave = 0;
        if (meaning.harmonic == 0)
        {
            harmonic = static_cast<int>(std::lround(sounding / f0));
            nearest = cents(sounding, harmonic * f0);
            // It is one of the harmonics the string itself sounds.
            const auto partial = peakNear(played, sounding);
            ASSERT_TRUE(partial.has_value());
            EXPECT_GT(partial->level, -40.0) << "the string hardly sounds that harmonic";
            EXPECT_LE(std::fabs(cents(sounding, partial->frequency)), tolerance);
        }
        else
        {
            harmonic = meaning.harmonic;
            const double octaves = std::log2(sounding / (harmonic * f0));
            octave = static_cast<int>(std::lround(octaves));
            nearest = 1200.0 * (octaves - octave);
            EXPECT_GE(octave, meaning.lowestOctave);
            EXPECT_LE(octave, meaning.highestOctave);
        }
        std::printf("[spectrum] %s, %d Hz, note %d: played %.2f Hz, sounding %.2f Hz = harmonic "
                    "%d x 2^%d %+.1f cents\n",
                    modeName(c.mode), c.rate, playedNote.midiNote, f0, sounding, harmonic, octave,
                    nearest);
        EXPECT_GE(harmonic, 1);
        EXPECT_LE(std::fabs(nearest), tolerance);

        // Nothing else comes near: peaks within 18 dB of the strongest are the slow
        // sidebands of its own level regulation.
        for (const auto& p : peaks)
        {
            if (p.level > -18.0)
            {
                EXPECT_LE(std::fabs(cents(p.frequency, sounding)), 15.0)
                    << p.frequency << " Hz at " << p.level << " dB";
            }
        }

        // The level is regulated: steady, with no 50 ms stretch straying by more than the
        // slow beat between the loop and the string's own partial, which still excites it;
        // and the same whatever note is held.
        const double mean = run.meanAbsOutput(from, to);
        for (double t = from; t + 0.05 <= to; t += 0.05)
            ASSERT_NEAR(run.meanAbsOutput(t, t + 0.05) / mean, 1.0, 0.2) << "at " << t;
        levels.push_back(mean);
    }
    const auto [lowest, highest] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_LE(*highest / *lowest, 1.2) << "the regulated level depends on the note";
    EXPECT_LT(*highest, 1.0) << "under full scale";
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
    EXPECT_NEAR(peaks[0].dbfs, 20.0 * std::log10(0.2), 0.1);
    EXPECT_NEAR(peaks[1].dbfs, 20.0 * std::log10(0.02), 0.1);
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
