#include "EngineScenario.h"
#include "StatePredictions.h"
#include "base/Silence.h"
#include "support/Fft.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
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
constexpr double kNever = 1e9;
constexpr double kGate = 0.01; // the default gate threshold, -40 dB

// When the player's Hold switch is on: from `on` until `off`, in seconds of input. A block
// takes the switch's position at its first sample, as a host's parameter change lands.
struct HoldSwitch
{
    double on = kNever;
    double off = kNever;
};

// The engine with the given controls (Hold aside) and Hold switched as given; its output is
// the wet signal alone.
ScenarioRun playHolding(const Engine::Controls& settings, const HoldSwitch& hold,
                        std::vector<float> input, double rate, BlockPattern pattern)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare(rate, maximumBlockSize(pattern));
    int64_t position = 0;
    return play(std::move(input), rate, pattern,
                [&](const float* in, float* out, int n)
                {
                    Engine::Controls controls = settings;
                    const double t = static_cast<double>(position) / rate;
                    controls.hold = t >= hold.on && t < hold.off;
                    engine->process(in, out, n, controls);
                    position += n;
                    return engine->getLastBlockReport();
                });
}

bool octaveEquivalent(double a, double b, double withinCents)
{
    const double octaves = std::log2(a / b);
    return std::fabs(octaves - std::round(octaves)) * 1200.0 <= withinCents;
}

double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

std::vector<SpectralPeak> outputPeaks(const ScenarioRun& run, double from, double to)
{
    const auto first = static_cast<size_t>(run.sampleAt(from));
    const auto last = static_cast<size_t>(run.sampleAt(to));
    return spectralPeaks(run.output.data() + first, last - first, run.rate, 40.0, 0.47 * run.rate);
}

// The played note's fundamental, measured on the input's spectrum over [from, to).
double playedFundamental(const ScenarioRun& run, double from, double to, double nominal)
{
    const auto first = static_cast<size_t>(run.sampleAt(from));
    const auto last = static_cast<size_t>(run.sampleAt(to));
    for (const auto& p :
         spectralPeaks(run.input.data() + first, last - first, run.rate, 40.0, 0.47 * run.rate))
        if (std::fabs(cents(p.frequency, nominal)) <= 100.0)
            return p.frequency;
    ADD_FAILURE() << "the input has no partial near " << nominal << " Hz";
    return nominal;
}

int firstHeldBlock(const ScenarioRun& run, int from = 0)
{
    return run.firstBlock([](const BlockRecord& r) { return r.report.model.held; }, from);
}

struct HeldCase
{
    int rate;
    BlockPattern pattern;
    int midiNote; // a held note of the clean electric guitar
};

class HeldNote : public ::testing::TestWithParam<HeldCase>
{
};

// With Hold on, a note's feedback outlives the string: 20 s after the string has fallen
// below the gate the wet signal sounds at its sustain level, on the played note's harmonic,
// and the machine never left Sustaining. Hold changes nothing until the moment the note
// would have begun to die away, which the same note played without Hold shows, and that
// one dies away as ever.
TEST_P(HeldNote, OutlivesTheStringAtItsSustainLevelAndPitch)
{
    const auto& c = GetParam();
    const GuitarTake& render = guitarRender(c.rate);
    const ScoreNote& note = findNote(render, "held", kCleanElectric, c.midiNote);
    const auto input = heldNote(render, note, kLeadIn, 3.8, 21.0);
    const ScenarioRun held =
        playHolding(freshSettings().engine, {0.0, kNever}, input, render.rate, c.pattern);
    const ScenarioRun plain =
        playHolding(freshSettings().engine, {}, input, render.rate, c.pattern);

    // Without Hold the note takes its usual road to the end; with it the road is the same,
    // bit for bit, up to the block that would have begun the decay.
    const int decay = plain.firstBlockInState(FeedbackState::Decaying);
    ASSERT_GE(decay, 0);
    ASSERT_GE(plain.firstBlockInState(FeedbackState::Idle, decay), 0);
    const int takesOver = firstHeldBlock(held);
    EXPECT_EQ(takesOver, decay) << "Hold did not take over where the decay begins";
    ASSERT_GE(takesOver, 0);
    const auto decayStart = static_cast<size_t>(plain.blocks[static_cast<size_t>(decay)].start);
    EXPECT_TRUE(std::equal(held.output.begin(),
                           held.output.begin() + static_cast<std::ptrdiff_t>(decayStart),
                           plain.output.begin(), [](float a, float b) { return sameBits(a, b); }))
        << "Hold changed the sound of a note that had not faded";

    // Sustaining from its first block to the end of the run, held once the note faded.
    const int sustain = held.firstBlockInState(FeedbackState::Sustaining);
    ASSERT_GE(sustain, 0);
    for (int b = sustain; b < static_cast<int>(held.blocks.size()); ++b)
    {
        const auto& model = held.blocks[static_cast<size_t>(b)].report.model;
        ASSERT_EQ(model.state, FeedbackState::Sustaining) << "block " << b;
        ASSERT_FALSE(model.choke) << "block " << b;
        ASSERT_TRUE(model.targetPitch.has_value());
        ASSERT_TRUE(octaveEquivalent(*model.targetPitch, note.frequency, 30.0)) << "block " << b;
        if (b >= takesOver)
        {
            ASSERT_TRUE(model.held) << "block " << b;
        }
    }

    // The sustain: from 0.1 s into Sustaining until just before the string starts to fade.
    const double from = held.secondsAt(held.blocks[static_cast<size_t>(sustain)].start) + 0.1;
    const double to = kLeadIn + 3.7;
    ASSERT_GT(to - from, 1.0);
    const double sustainLevel = held.meanAbsOutput(from, to);
    const double belowGate = lastInputAt(held, kGate);
    const double late = belowGate + 20.0;
    ASSERT_LE(late + 0.5, held.secondsAt(static_cast<int64_t>(held.output.size())));
    const double lateLevel = held.meanAbsOutput(late - 0.5, late + 0.5);

    // The pitch: the strongest partial late in the hold against the played note's harmonics
    // (measured on the input while the string sustained) and against what the loop sounded
    // then. The loop's own tuning error at a harmonic, a few cents, is what the sustain
    // tests bound (10 cents); holding must not add to it.
    const double f0 = playedFundamental(held, from, to, note.frequency);
    const auto sustainPeaks = outputPeaks(held, from, to);
    const auto latePeaks = outputPeaks(held, late - 0.5, late + 0.5);
    ASSERT_FALSE(sustainPeaks.empty());
    ASSERT_FALSE(latePeaks.empty());
    const double sounding = latePeaks.front().frequency;
    const long harmonic = std::lround(sounding / f0);
    const double offHarmonic = cents(sounding, static_cast<double>(harmonic) * f0);
    const double drift = cents(sounding, sustainPeaks.front().frequency);
    std::printf("[hold] %d Hz, %s, note %d: wet %.4f in the sustain, %.4f 20 s after the string "
                "fell below the gate (%+.2f dB); played %.2f Hz, sounding %.2f Hz = harmonic %ld "
                "%+.2f cents, %+.2f cents from the sustain's\n",
                c.rate, patternName(c.pattern), c.midiNote, sustainLevel, lateLevel,
                decibels(lateLevel / sustainLevel), f0, sounding, harmonic, offHarmonic, drift);
    EXPECT_LE(std::fabs(decibels(lateLevel / sustainLevel)), 3.0);
    EXPECT_GE(harmonic, 1);
    EXPECT_LE(std::fabs(offHarmonic), 10.0);
    EXPECT_LE(std::fabs(drift), 2.5) << "the held pitch moved off the sustained one";
    // Without Hold it was long silent.
    EXPECT_EQ(plain.peakAbsOutput(late - 0.5, late + 0.5), 0.0);
}

INSTANTIATE_TEST_SUITE_P(CleanElectric, HeldNote,
                         ::testing::Values(HeldCase{44100, BlockPattern::Fixed512, 60},
                                           HeldCase{44100, BlockPattern::Mixed, 48},
                                           HeldCase{48000, BlockPattern::Fixed64, 60},
                                           HeldCase{48000, BlockPattern::MixedWithEmpty, 74},
                                           HeldCase{96000, BlockPattern::Fixed512, 60},
                                           HeldCase{96000, BlockPattern::Mixed, 65}),
                         [](const ::testing::TestParamInfo<HeldCase>& param)
                         {
                             return std::to_string(param.param.rate) + "Hz_" +
                                    patternName(param.param.pattern) + "_Note" +
                                    std::to_string(param.param.midiNote);
                         });

// The largest fall of the wet signal's level from one 10 ms stretch to the next over
// [from, to), as a ratio below 1.
double steepestFall(const ScenarioRun& run, double from, double to)
{
    double steepest = 1.0;
    for (double t = from; t + 0.02 <= to; t += 0.01)
        steepest = std::min(steepest,
                            run.meanAbsOutput(t + 0.01, t + 0.02) / run.meanAbsOutput(t, t + 0.01));
    return steepest;
}

// The largest change of the wet signal from one sample to the next over [from, to).
double largestStep(const ScenarioRun& run, double from, double to)
{
    double largest = 0.0;
    for (auto i = static_cast<size_t>(run.sampleAt(from)) + 1;
         i < static_cast<size_t>(run.sampleAt(to)); ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(run.output[i]) -
                                              static_cast<double>(run.output[i - 1])));
    return largest;
}

class HoldLetGo : public ::testing::TestWithParam<std::tuple<int, BlockPattern>>
{
};

// Hold switched off 5 s after the string has faded: the held feedback dies away from that
// very block as the note's own would have when it faded, at the rate the same note
// played without Hold dies away at, and without a click.
TEST_P(HoldLetGo, TheHeldFeedbackDiesAwayAsTheFadedNoteWould)
{
    const auto& [rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const ScoreNote& note = findNote(render, "held", kCleanElectric, 60);
    const auto input = heldNote(render, note, kLeadIn, 2.5, 14.0);
    // Without wander: its slow random drift of the loudness (up to 9 %) would bend either
    // measured slope by a few per cent.
    Engine::Controls steady = freshSettings().engine;
    steady.wander = 0.0f;
    const ScenarioRun plain = playHolding(steady, {}, input, render.rate, pattern);
    const double letGo = lastInputAt(plain, 1e-30) + 5.0;
    const ScenarioRun held = playHolding(steady, {0.0, letGo}, input, render.rate, pattern);

    // The ordinary decay, once the input is silent, until the natural end.
    const int plainDecay = plain.firstBlockInState(FeedbackState::Decaying);
    ASSERT_GE(plainDecay, 0);
    const int plainIdle = plain.firstBlockInState(FeedbackState::Idle, plainDecay);
    ASSERT_GT(plainIdle, plainDecay);
    const double plainFrom =
        std::max(plain.secondsAt(plain.blockEnd(plainDecay)), lastInputAt(plain, 1e-30) + 0.1);
    const double plainTo = plain.secondsAt(plain.blocks[static_cast<size_t>(plainIdle)].start);
    const double plainSlope = outputLogSlope(plain, plainFrom, plainTo);

    // The first block that starts at or after the switch is the first one without Hold.
    const int off =
        held.firstBlock([&](const BlockRecord& r) { return held.secondsAt(r.start) >= letGo; });
    ASSERT_GT(off, 0);
    ASSERT_EQ(held.blocks[static_cast<size_t>(off - 1)].state(), FeedbackState::Sustaining);
    ASSERT_TRUE(held.blocks[static_cast<size_t>(off - 1)].report.model.held);
    EXPECT_EQ(held.blocks[static_cast<size_t>(off)].state(), FeedbackState::Decaying);
    EXPECT_FALSE(held.blocks[static_cast<size_t>(off)].report.model.held);
    const int heldIdle = held.firstBlockInState(FeedbackState::Idle, off);
    ASSERT_GT(heldIdle, off) << "the let-go feedback never ended";
    for (int b = off; b < heldIdle; ++b)
        ASSERT_EQ(held.blocks[static_cast<size_t>(b)].state(), FeedbackState::Decaying);

    const double offAt = held.secondsAt(held.blocks[static_cast<size_t>(off)].start);
    const double heldTo = held.secondsAt(held.blocks[static_cast<size_t>(heldIdle)].start);
    const double heldSlope = outputLogSlope(held, offAt + 0.05, heldTo);
    // Both decays measured over their first half second against the held stretch before.
    const double plainSteepest = steepestFall(plain, plainFrom, plainFrom + 0.5);
    const double heldSteepest = steepestFall(held, offAt - 0.1, offAt + 0.5);
    const double stepBefore = largestStep(held, offAt - 1.0, offAt);
    const double stepAfter = largestStep(held, offAt, offAt + 0.5);
    std::printf("[let go] %d Hz, %s: decay %.3f nepers/s after Hold (%.3f without it); "
                "steepest 10 ms fall %.4f (%.4f without Hold); largest sample step %.5f after, "
                "%.5f while held\n",
                rate, patternName(pattern), -heldSlope, -plainSlope, heldSteepest, plainSteepest,
                stepAfter, stepBefore);
    EXPECT_NEAR(heldSlope / plainSlope, 1.0, 0.02);
    EXPECT_GE(heldSteepest, plainSteepest * 0.99) << "a step larger than the note's own fade";
    // The decay's first samples are still at the held level, so its largest step may match
    // the held waveform's own to the rounding; a click is many times larger.
    EXPECT_LE(stepAfter, stepBefore * 1.001) << "a click as Hold let go";
    // Then it rings out to silence as a faded note does.
    const double idleAt = held.secondsAt(held.blockEnd(heldIdle));
    EXPECT_GT(held.peakAbsOutput(idleAt, idleAt + 0.01), 0.0);
    EXPECT_EQ(
        held.peakAbsOutput(idleAt + 1.2, held.secondsAt(static_cast<int64_t>(held.output.size()))),
        0.0);
}

INSTANTIATE_TEST_SUITE_P(CleanElectric, HoldLetGo,
                         ::testing::Combine(::testing::Values(44100, 48000, 96000),
                                            ::testing::Values(BlockPattern::Fixed64,
                                                              BlockPattern::Mixed)),
                         [](const ::testing::TestParamInfo<std::tuple<int, BlockPattern>>& param)
                         {
                             return std::to_string(std::get<0>(param.param)) + "Hz_" +
                                    patternName(std::get<1>(param.param));
                         });

// From the pick at `pick` seconds to the end of the first block from there in Blooming.
double bloomDelay(const ScenarioRun& run, double pick)
{
    const int bloom =
        run.firstBlockInState(FeedbackState::Blooming, run.blockAt(run.sampleAt(pick)));
    return bloom < 0 ? kNever : run.secondsAt(run.blockEnd(bloom)) - pick;
}

struct PickCase
{
    std::string name;
    int secondNote; // MIDI note of the clean electric guitar picked while C4 is held
    bool movesTheFeedback;
};

class PickWhileHeld : public ::testing::TestWithParam<std::tuple<PickCase, int, BlockPattern>>
{
};

// A note picked while Hold keeps a faded C4: another note takes the feedback over by a choke
// and a bloom of its own, as soon after its pick as the same note blooms when it is played
// alone, and is held in turn once it fades; the same note re-picked keeps the feedback.
TEST_P(PickWhileHeld, AnotherNoteTakesTheFeedbackOverTheSameNoteKeepsIt)
{
    const auto& [c, rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const ScoreNote& first = findNote(render, "held", kCleanElectric, 60);
    const ScoreNote& second = findNote(render, "held", kCleanElectric, c.secondNote);
    // Each held note's input begins 10 ms before its note-on; the delays are counted from
    // there.
    InputBuilder input(render);
    input.samples(heldNote(render, first, kLeadIn, 2.5, 3.0));
    const double pick = input.seconds();
    input.samples(heldNote(render, second, 0.0, 2.5, 3.0));
    const ScenarioRun run =
        playHolding(freshSettings().engine, {0.0, kNever}, input.take(), rate, pattern);
    const ScenarioRun reference =
        playHolding(freshSettings().engine, {0.0, kNever},
                    heldNote(render, second, kLeadIn, 1.0, 0.5), rate, pattern);
    const double usualDelay = bloomDelay(reference, kLeadIn);
    ASSERT_LT(usualDelay, 1.0) << "the note alone never bloomed";

    const int before = run.blockAt(run.sampleAt(pick)) - 1;
    const auto& heldModel = run.blocks[static_cast<size_t>(before)].report.model;
    ASSERT_TRUE(heldModel.held) << "the first note was not held when the second was picked";
    const int end = static_cast<int>(run.blocks.size()) - 1;
    const auto& last = run.blocks[static_cast<size_t>(end)].report.model;
    EXPECT_EQ(last.state, FeedbackState::Sustaining);
    EXPECT_TRUE(last.held) << "the second note was not held once it faded";
    const int choke =
        run.firstBlock([](const BlockRecord& r) { return r.report.model.choke; }, before);
    if (!c.movesTheFeedback)
    {
        EXPECT_EQ(choke, -1);
        for (int b = before; b <= end; ++b)
        {
            const auto& model = run.blocks[static_cast<size_t>(b)].report.model;
            ASSERT_TRUE(model.state == FeedbackState::Blooming ||
                        model.state == FeedbackState::Sustaining)
                << "block " << b;
            ASSERT_EQ(model.noteId, heldModel.noteId);
        }
        return;
    }

    ASSERT_GT(choke, before) << "the held note was not choked";
    const double delay = bloomDelay(run, pick);
    std::printf("[pick while held] %s, %d Hz, %s: choke %.1f ms after the pick, bloom %.1f ms "
                "after it (%.1f ms when played alone)\n",
                c.name.c_str(), rate, patternName(pattern),
                1000.0 * (run.secondsAt(run.blocks[static_cast<size_t>(choke)].start) - pick),
                1000.0 * delay, 1000.0 * usualDelay);
    // Within one detection interval (11.6 ms) and a block of the usual time.
    EXPECT_LE(delay, usualDelay + 0.0116 + maximumBlockSize(pattern) / static_cast<double>(rate));
    const double silentFrom = run.secondsAt(run.blockEnd(choke)) + 0.02;
    EXPECT_EQ(run.peakAbsOutput(silentFrom, pick + delay - 0.02), 0.0)
        << "the held note sounded on after its choke";
    EXPECT_TRUE(last.targetPitch.has_value() &&
                octaveEquivalent(*last.targetPitch, second.frequency, 30.0));
    EXPECT_NE(last.noteId, heldModel.noteId);
}

const PickCase kPicks[] = {{"AnotherNote", 65, true}, {"TheSameNote", 60, false}};

INSTANTIATE_TEST_SUITE_P(
    CleanElectric, PickWhileHeld,
    ::testing::Combine(::testing::ValuesIn(kPicks), ::testing::Values(44100, 48000),
                       ::testing::Values(BlockPattern::Fixed64, BlockPattern::Mixed)),
    [](const ::testing::TestParamInfo<std::tuple<PickCase, int, BlockPattern>>& param)
    {
        return std::get<0>(param.param).name + "_" + std::to_string(std::get<1>(param.param)) +
               "_" + patternName(std::get<2>(param.param));
    });

class MuteWhileHeld : public ::testing::TestWithParam<std::tuple<int, BlockPattern>>
{
};

// Hold does not outlast a mute: the score's A2, stopped dead 1.5 s after its pick while its
// feedback sounds, drops to Idle with the feedback choked, and it stays silent.
TEST_P(MuteWhileHeld, AStoppedStringStopsTheFeedback)
{
    const auto& [rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const ScoreNote& stopped = findNote(render, "stop", kCleanElectric, 45);
    const double sound = attackStart(render, stopped);
    InputBuilder input(render);
    input.silence(kLeadIn).segment(sound, stopped.releaseSeconds + 0.9).silence(3.0);
    const double stop = kLeadIn + stopped.releaseSeconds - sound;
    const ScenarioRun run =
        playHolding(freshSettings().engine, {0.0, kNever}, input.take(), rate, pattern);

    const int drop = run.firstBlock([](const BlockRecord& r) { return r.report.suddenDrop; });
    ASSERT_GE(drop, 0) << "the stop was not heard as a sudden drop";
    EXPECT_NEAR(run.secondsAt(run.blocks[static_cast<size_t>(drop)].start), stop, 0.03);
    const auto& before = run.blocks[static_cast<size_t>(drop - 1)].report.model;
    ASSERT_TRUE(before.state == FeedbackState::Blooming ||
                before.state == FeedbackState::Sustaining)
        << "no feedback to stop";
    for (int b = drop; b < static_cast<int>(run.blocks.size()); ++b)
    {
        ASSERT_EQ(run.blocks[static_cast<size_t>(b)].state(), FeedbackState::Idle) << "block " << b;
        ASSERT_TRUE(run.blocks[static_cast<size_t>(b)].report.model.choke);
    }
    const double silentFrom = run.secondsAt(run.blockEnd(drop)) + 0.02;
    EXPECT_EQ(run.peakAbsOutput(silentFrom, run.secondsAt(static_cast<int64_t>(run.output.size()))),
              0.0);
}

INSTANTIATE_TEST_SUITE_P(CleanElectric, MuteWhileHeld,
                         ::testing::Combine(::testing::Values(44100, 96000),
                                            ::testing::Values(BlockPattern::Fixed512,
                                                              BlockPattern::Mixed)),
                         [](const ::testing::TestParamInfo<std::tuple<int, BlockPattern>>& param)
                         {
                             return std::to_string(std::get<0>(param.param)) + "Hz_" +
                                    patternName(std::get<1>(param.param));
                         });
} // namespace
} // namespace feedback::test
