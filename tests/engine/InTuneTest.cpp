#include "EngineScenario.h"
#include "dsp/HarmonicMode.h"
#include "support/Fft.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

constexpr double kLeadIn = 0.2;
// The score holds each note for 2 s; the string rings on its own until just before its
// note-off.
constexpr double kRings = 1.9;

// Held notes across the neck, from the low E up to about 1 kHz, on four guitars.
const struct
{
    int program;
    int midiNote;
} kNotes[] = {{kCleanElectric, 40},
              {kCleanElectric, 48},
              {kCleanElectric, 60},
              {kCleanElectric, 74},
              {24, 45},
              {25, 55},
              {26, 84},
              {25, 69}};

// The note as the score plays it, left to ring and die on its own, then silence.
std::vector<float> ringingNote(const GuitarTake& render, const ScoreNote& note,
                               double silenceSeconds)
{
    InputBuilder input(render);
    return input.silence(kLeadIn)
        .segment(note.onsetSeconds - 0.01, note.onsetSeconds + kRings)
        .fadeOut(note.onsetSeconds + kRings + 0.5, 0.1)
        .silence(silenceSeconds)
        .take();
}

std::vector<SpectralPeak> peaksOf(const std::vector<float>& x, const ScenarioRun& run, double from,
                                  double to)
{
    const auto first = static_cast<size_t>(run.sampleAt(from));
    const auto last = static_cast<size_t>(run.sampleAt(to));
    return spectralPeaks(x.data() + first, last - first, run.rate, 40.0, 0.47 * run.rate);
}

// The strongest peak within a quarter tone of a frequency.
std::optional<SpectralPeak> peakNear(const std::vector<SpectralPeak>& peaks, double frequency)
{
    for (const auto& p : peaks) // strongest first
        if (std::fabs(cents(p.frequency, frequency)) <= 50.0)
            return p;
    return std::nullopt;
}

struct TuneCase
{
    int rate;
    HarmonicMode mode;
    bool wander; // the default wander, or none
    BlockPattern pattern;
};

std::string caseName(const TuneCase& c)
{
    return std::string(modeName(c.mode)) + "_" + std::to_string(c.rate) +
           (c.wander ? "_Wander" : "_Still");
}

ScenarioSettings settingsFor(const TuneCase& c)
{
    ScenarioSettings settings = wetOnly();
    settings.controls.harmonicMode = c.mode;
    if (!c.wander)
        settings.controls.wander = 0.0f;
    return settings;
}

class InTune : public ::testing::TestWithParam<TuneCase>
{
};

// While the string rings, the feedback's strongest partial sounds the string's own partial
// there, measured in the same second of the input (a string is slightly inharmonic, so that
// partial is not exactly a multiple of the fundamental).
TEST_P(InTune, TheStrongestPartialIsTheStringsOwn)
{
    const auto& c = GetParam();
    const GuitarTake& render = guitarRender(c.rate);
    for (const auto& played : kNotes)
    {
        const ScoreNote& note = findNote(render, "held", played.program, played.midiNote);
        SCOPED_TRACE("program " + std::to_string(played.program) + ", MIDI note " +
                     std::to_string(played.midiNote));
        const ScenarioRun run =
            play(settingsFor(c), ringingNote(render, note, 0.5), render.rate, c.pattern);

        // A second from 0.1 s into the bloom, while the string still rings.
        const int bloom = run.firstBlockInState(FeedbackState::Blooming);
        ASSERT_GE(bloom, 0);
        const double from = run.secondsAt(run.blocks[static_cast<size_t>(bloom)].start) + 0.1;
        const double to = from + 1.0;
        ASSERT_LE(to, kLeadIn + kRings);
        const FeedbackState at =
            run.blocks[static_cast<size_t>(run.blockAt(run.sampleAt(to)))].state();
        ASSERT_TRUE(at == FeedbackState::Blooming || at == FeedbackState::Sustaining);

        const auto wet = peaksOf(run.output, run, from, to);
        ASSERT_FALSE(wet.empty());
        const double sounding = wet.front().frequency;
        const auto string = peakNear(peaksOf(run.input, run, from, to), sounding);
        ASSERT_TRUE(string.has_value()) << "the string has no partial near " << sounding;
        const double off = cents(sounding, string->frequency);
        std::printf("[tune] %s note %d (program %d): wet %.3f Hz, string %.3f Hz, %+.2f cents\n",
                    caseName(c).c_str(), played.midiNote, played.program, sounding,
                    string->frequency, off);
        EXPECT_LE(std::fabs(off), 1.0);
    }
}

std::vector<TuneCase> everyRateAndMode()
{
    const HarmonicMode modes[] = {HarmonicMode::Natural, HarmonicMode::Fundamental,
                                  HarmonicMode::Octave, HarmonicMode::UpperHarmonic};
    const BlockPattern patterns[] = {BlockPattern::Fixed64, BlockPattern::Mixed,
                                     BlockPattern::Fixed512};
    std::vector<TuneCase> cases;
    int p = 0;
    for (int rate : {44100, 48000, 88200, 96000, 192000})
        for (HarmonicMode mode : modes)
            for (bool wander : {false, true})
                cases.push_back({rate, mode, wander, patterns[p++ % 3]});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRateAndMode, InTune, ::testing::ValuesIn(everyRateAndMode()),
                         [](const ::testing::TestParamInfo<TuneCase>& param)
                         { return caseName(param.param); });

class HeldInTune : public ::testing::TestWithParam<TuneCase>
{
};

// With Hold on, the feedback that outlives the string keeps the pitch it sounded in the last
// second the string rang.
TEST_P(HeldInTune, KeepsThePitchItSoundedAsTheStringFaded)
{
    const auto& c = GetParam();
    const GuitarTake& render = guitarRender(c.rate);
    for (const auto& played : kNotes)
    {
        const ScoreNote& note = findNote(render, "held", played.program, played.midiNote);
        SCOPED_TRACE("program " + std::to_string(played.program) + ", MIDI note " +
                     std::to_string(played.midiNote));
        ScenarioSettings settings = settingsFor(c);
        settings.controls.hold = true;
        // Held long enough to bloom fully, then left to die.
        const double rings = 3.8;
        const ScenarioRun run =
            play(settings, heldNote(render, note, kLeadIn, rings, 6.0), render.rate, c.pattern);
        ASSERT_TRUE(run.blocks.back().report.model.held) << "Hold kept nothing";

        const double fading = kLeadIn + rings;
        const auto before = peaksOf(run.output, run, fading - 1.0, fading);
        const auto after = peaksOf(run.output, run, fading + 4.0, fading + 5.0);
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        const double off = cents(after.front().frequency, before.front().frequency);
        std::printf("[hold] %s note %d (program %d): ringing %.3f Hz, held %.3f Hz, %+.2f cents\n",
                    caseName(c).c_str(), played.midiNote, played.program, before.front().frequency,
                    after.front().frequency, off);
        EXPECT_LE(std::fabs(off), 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRateAndMode, HeldInTune, ::testing::ValuesIn(everyRateAndMode()),
                         [](const ::testing::TestParamInfo<TuneCase>& param)
                         { return caseName(param.param); });
} // namespace
} // namespace feedback::test
