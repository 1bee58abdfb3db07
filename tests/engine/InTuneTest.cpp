#include "EngineScenario.h"
#include "dsp/HarmonicMode.h"
#include "support/Fft.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

// Held power chords and dyads, clean, overdriven and distorted, across the neck.
struct HeldChord
{
    int program = 0;
    const char* kind = "";
    int root = 0; // MIDI note of the lowest string
    // Chords not yet held in tune (nullptr for the rest), with why: they are still measured
    // and printed.
    const char* open = nullptr;
    int openRate = 0; // the rate they are open at; 0 for every rate
};

// Two strings' partials about a hertz apart and about as loud beat, and the voice's ear
// follows neither of them for long.
constexpr const char* kBeating = "two strings' partials a hertz apart beat";
// The pitch read off the chord places the bank where the strings sound no partial.
constexpr const char* kMisplaced = "the chord's reading places the bank off the strings' partials";
// The upper string is held, and not yet in tune with it.
constexpr const char* kUpperString = "the upper string is held";

const HeldChord kChords[] = {
    {27, "power5", 40},
    {27, "power8", 45, kBeating},
    {27, "power5", 50},
    {27, "power8", 43},
    {27, "dyad", 55},
    {27, "dyad", 62},
    {29, "power8", 40},
    {29, "power5", 45, kMisplaced, 88200},
    {29, "power8", 48, kMisplaced},
    {29, "power5", 42},
    {29, "dyad", 57, kUpperString},
    {29, "dyad", 64},
    {30, "power5", 40},
    {30, "power8", 47, kBeating},
    {30, "power5", 43},
    {30, "power8", 50},
    {30, "dyad", 59},
    {30, "dyad", 67},
};

// A second's Hann window tells apart two partials at least this far apart (its main lobe's
// half width, 2 Hz), allowing for the renders' strings sounding a few cents off their notes.
constexpr double kTellsApart = 3.0;
// Where a second's does not, four seconds' tells apart partials half a hertz apart.
constexpr double kLongWindow = 4.0;

// The strings of the chord whose root is given: the rows of the program sharing its release.
std::vector<const ScoreNote*> stringsOf(const GuitarTake& render, const ScoreNote& root)
{
    std::vector<const ScoreNote*> strings;
    for (const ScoreNote& n : render.score)
        if (n.program == root.program && std::fabs(n.releaseSeconds - root.releaseSeconds) < 1e-6)
            strings.push_back(&n);
    return strings;
}

// How close (Hz) a partial of one string near the frequency comes to a partial of another,
// by the notes' tempered frequencies.
double closestOtherPartial(const std::vector<const ScoreNote*>& strings, double frequency)
{
    double closest = std::numeric_limits<double>::infinity();
    for (const ScoreNote* s : strings)
    {
        const double k = std::round(frequency / s->frequency);
        if (k < 1.0 || std::fabs(cents(k * s->frequency, frequency)) > 50.0)
            continue;
        for (const ScoreNote* other : strings)
        {
            if (other == s)
                continue;
            const double m = std::max(1.0, std::round(k * s->frequency / other->frequency));
            closest = std::min(closest, std::fabs(m * other->frequency - k * s->frequency));
        }
    }
    return closest;
}

// The input's partial nearest the frequency, within a quarter tone, among those no more than
// 20 dB under the strongest there (a window's side lobes lie lower); none where the strongest
// there lies 50 dB under the input's strongest partial, among the noise between partials.
std::optional<SpectralPeak> partialNearest(const std::vector<SpectralPeak>& peaks, double frequency)
{
    const auto strongest = peakNear(peaks, frequency);
    if (!strongest || strongest->level < peaks.front().level - 50.0)
        return std::nullopt;
    std::optional<SpectralPeak> nearest;
    for (const auto& p : peaks)
        if (std::fabs(cents(p.frequency, frequency)) <= 50.0 &&
            p.level >= strongest->level - 20.0 &&
            (!nearest ||
             std::fabs(p.frequency - frequency) < std::fabs(nearest->frequency - frequency)))
            nearest = p;
    return nearest;
}

class ChordInTune : public ::testing::TestWithParam<TuneCase>
{
};

// While a chord rings, the feedback's strongest partial sounds a partial of one of its
// strings, measured in the same stretch of the input: a second, or four where another
// string's partial lies too close to tell apart in a second.
TEST_P(ChordInTune, TheStrongestPartialIsAStringsOwn)
{
    const auto& c = GetParam();
    const GuitarTake& render = longChordRender(c.rate);
    for (const auto& chord : kChords)
    {
        const char* open = chord.openRate == 0 || chord.openRate == c.rate ? chord.open : nullptr;
        const ScoreNote& root = findNote(render, chord.kind, chord.program, chord.root);
        const std::string name = std::string(chord.kind) + " on " + std::to_string(chord.root) +
                                 ", program " + std::to_string(chord.program);
        SCOPED_TRACE(name);
        const double pick = attackStart(render, root);
        InputBuilder input(render);
        input.silence(kLeadIn)
            .segment(pick - 0.001, root.releaseSeconds)
            .fadeOut(root.releaseSeconds + 0.6, 0.1)
            .silence(0.3);
        const ScenarioRun run = play(settingsFor(c), input.take(), render.rate, c.pattern);

        const int bloom = run.firstBlockInState(FeedbackState::Blooming);
        ASSERT_GE(bloom, 0);
        const double from = run.secondsAt(run.blocks[static_cast<size_t>(bloom)].start) + 0.1;
        const double released = kLeadIn + root.releaseSeconds - pick;
        const auto wetIn = [&](double to) { return peaksOf(run.output, run, from, to); };
        double to = from + 1.0;
        auto wet = wetIn(to);
        ASSERT_FALSE(wet.empty());
        const auto strings = stringsOf(render, root);
        const double apart = closestOtherPartial(strings, wet.front().frequency);
        if (apart < kTellsApart)
        {
            to = from + kLongWindow;
            wet = wetIn(to);
        }
        ASSERT_LE(to, released);
        const FeedbackState at =
            run.blocks[static_cast<size_t>(run.blockAt(run.sampleAt(to)))].state();
        const bool held = at == FeedbackState::Blooming || at == FeedbackState::Sustaining;
        if (open != nullptr && !held)
        {
            std::printf("[chord tune] %s %s: dropped (open: %s)\n", caseName(c).c_str(),
                        name.c_str(), open);
            continue;
        }
        ASSERT_TRUE(held);

        const double sounding = wet.front().frequency;
        const auto string = partialNearest(peaksOf(run.input, run, from, to), sounding);
        if (!string.has_value())
        {
            std::printf("[chord tune] %s %s: wet %.3f Hz, no partial of the strings there%s%s%s\n",
                        caseName(c).c_str(), name.c_str(), sounding,
                        open != nullptr ? " (open: " : "", open != nullptr ? open : "",
                        open != nullptr ? ")" : "");
            EXPECT_NE(open, nullptr) << "the strings have no partial near " << sounding;
            continue;
        }
        const double off = cents(sounding, string->frequency);
        char note[160] = "";
        if (apart < kTellsApart)
            std::snprintf(note, sizeof note, ", another string's partial %.2f Hz away by the notes",
                          apart);
        std::printf(
            "[chord tune] %s %s: wet %.3f Hz, strings %.3f Hz, %+.2f cents over %.0f s%s%s%s%s\n",
            caseName(c).c_str(), name.c_str(), sounding, string->frequency, off, to - from, note,
            open != nullptr ? " (open: " : "", open != nullptr ? open : "",
            open != nullptr ? ")" : "");
        if (open == nullptr)
        {
            EXPECT_LE(std::fabs(off), 1.0);
        }
    }
}

std::vector<TuneCase> everyChordRate()
{
    const BlockPattern patterns[] = {BlockPattern::Fixed64, BlockPattern::Mixed,
                                     BlockPattern::Fixed512};
    std::vector<TuneCase> cases;
    int p = 0;
    for (int rate : {44100, 48000, 88200, 96000, 192000})
        for (bool wander : {false, true})
            cases.push_back({rate, HarmonicMode::Natural, wander, patterns[p++ % 3]});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRate, ChordInTune, ::testing::ValuesIn(everyChordRate()),
                         [](const ::testing::TestParamInfo<TuneCase>& param)
                         { return caseName(param.param); });
} // namespace
} // namespace feedback::test
