#include "EngineScenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

constexpr double kLeadIn = 0.3;
// The first note rings this long before the second pick: well into Sustaining, and long
// enough that a re-pick of the same note counts as one of established feedback.
constexpr double kFirstHeld = 3.0;
// How long the second note rings before it fades (within the render's own ringing).
constexpr double kSecondHeld = 1.5;

// A note's sound from `sound` (its attack start in the render), lengthened to ring for
// `seconds` by repeating its steady stretch 1.3 s to 1.7 s after the attack, phase-aligned.
void ring(InputBuilder& input, double sound, double seconds)
{
    constexpr double kLoopFrom = 1.3;
    constexpr double kLoopTo = 1.7;
    input.segment(sound - 0.001, sound + std::min(seconds, kLoopTo));
    const double loop = kLoopTo - kLoopFrom;
    for (int k = 0; kLoopTo + k * loop < seconds; ++k)
    {
        const double held = kLoopTo + k * loop;
        input.splice(sound + kLoopFrom, sound + std::min(kLoopTo, kLoopFrom + seconds - held), 0.1,
                     true);
    }
}

int onsetBlockNear(const ScenarioRun& run, double pick)
{
    const int b = run.firstBlock([](const BlockRecord& r) { return r.report.onset; },
                                 run.blockAt(run.sampleAt(pick - 0.005)));
    if (b < 0 || run.secondsAt(run.blocks[static_cast<size_t>(b)].start) > pick + 0.03)
        return -1;
    return b;
}

// Seconds from the pick to the start of the first Armed block after it; negative when the
// note never arms.
double armingDelay(const ScenarioRun& run, double pick)
{
    const int armed = run.firstBlockInState(FeedbackState::Armed, run.blockAt(run.sampleAt(pick)));
    if (armed < 0)
        return -1.0;
    return run.secondsAt(run.blocks[static_cast<size_t>(armed)].start) - pick;
}

struct Voice
{
    int program;
    int midiNote;
};

std::string voiceName(const Voice& v)
{
    const char* names[] = {"Nylon", "Steel", "Jazz", "Clean"};
    return std::string(names[v.program - 24]) + std::to_string(v.midiNote);
}

struct NoteChangeCase
{
    Voice first;  // held into sustained feedback
    Voice second; // picked while it sounds
};

std::string
noteChangeName(const ::testing::TestParamInfo<std::tuple<NoteChangeCase, int, BlockPattern>>& info)
{
    const auto& [c, rate, pattern] = info.param;
    return voiceName(c.first) + "To" + voiceName(c.second) + "_" + std::to_string(rate) + "_" +
           patternName(pattern);
}

class NoteChangeArming
    : public ::testing::TestWithParam<std::tuple<NoteChangeCase, int, BlockPattern>>
{
};

// A note picked while the feedback of another sustains: the old feedback gives way, and
// the new note arms as soon as it would have armed had it been played alone from silence;
// the same note picked again keeps its feedback, without a new arming.
TEST_P(NoteChangeArming, ArmsAsWhenPlayedAlone)
{
    const auto& [c, rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const ScoreNote& first = findNote(render, "held", c.first.program, c.first.midiNote);
    const ScoreNote& second = findNote(render, "held", c.second.program, c.second.midiNote);
    const double secondSound = attackStart(render, second);

    // The second note alone, picked after the same lead-in of silence.
    InputBuilder alone(render);
    alone.silence(kLeadIn)
        .segment(secondSound - 0.001, secondSound + kSecondHeld)
        .fadeOut(secondSound + kSecondHeld + 0.7, 0.1)
        .silence(0.3);
    const ScenarioRun aloneRun = play(ScenarioSettings{}, alone.take(), render.rate, pattern);
    ASSERT_GE(onsetBlockNear(aloneRun, kLeadIn), 0) << "the lone pick was not heard as one";
    const double aloneDelay = armingDelay(aloneRun, kLeadIn);
    ASSERT_GT(aloneDelay, 0.0) << "the note alone never armed";

    // The first note rings into sustained feedback; the second pick stops it within 5 ms.
    InputBuilder change(render);
    change.silence(kLeadIn);
    ring(change, attackStart(render, first), kFirstHeld);
    const double pick = change.seconds();
    change.splice(secondSound - 0.001, secondSound + kSecondHeld, 0.005, false)
        .fadeOut(secondSound + kSecondHeld + 0.7, 0.1)
        .silence(0.3);
    const ScenarioRun run = play(ScenarioSettings{}, change.take(), render.rate, pattern);

    const int attack = onsetBlockNear(run, pick);
    ASSERT_GE(attack, 0) << "the second pick was not heard as one";
    const state::FeedbackModel before = run.blocks[static_cast<size_t>(attack - 1)].report.model;
    ASSERT_EQ(before.state, FeedbackState::Sustaining) << "no sustained feedback to change";

    const int end = run.blockAt(run.sampleAt(pick + kSecondHeld));
    if (c.first.program == c.second.program && c.first.midiNote == c.second.midiNote)
    {
        for (int b = attack; b < end; ++b)
        {
            const auto& model = run.blocks[static_cast<size_t>(b)].report.model;
            ASSERT_FALSE(model.choke)
                << "choked at " << run.secondsAt(run.blocks[static_cast<size_t>(b)].start);
            ASSERT_TRUE(model.state == FeedbackState::Blooming ||
                        model.state == FeedbackState::Sustaining)
                << "at " << run.secondsAt(run.blocks[static_cast<size_t>(b)].start);
            ASSERT_EQ(model.noteId, before.noteId);
        }
        std::printf("[note change] %s, %d Hz, %s: kept (alone arms after %.1f ms)\n",
                    voiceName(c.second).c_str(), rate, patternName(pattern), 1000.0 * aloneDelay);
        return;
    }

    const int choke =
        run.firstBlock([](const BlockRecord& r) { return r.report.model.choke; }, attack);
    ASSERT_GE(choke, 0) << "the old feedback was never dropped";
    const double delay = armingDelay(run, pick);
    std::printf("[note change] %s to %s, %d Hz, %s: arms after %.1f ms, alone after %.1f ms\n",
                voiceName(c.first).c_str(), voiceName(c.second).c_str(), rate, patternName(pattern),
                1000.0 * delay, 1000.0 * aloneDelay);
    ASSERT_GT(delay, 0.0) << "the second note never armed";
    EXPECT_NEAR(delay, aloneDelay, 0.06);
    const auto& armed =
        run.blocks[static_cast<size_t>(run.blockAt(run.sampleAt(pick + delay)))].report.model;
    ASSERT_TRUE(armed.targetPitch.has_value());
    const double octaves = std::log2(*armed.targetPitch / second.frequency);
    EXPECT_LE(std::fabs(octaves - std::round(octaves)) * 1200.0, 30.0)
        << "locked to " << *armed.targetPitch << " Hz";
}

const NoteChangeCase kNoteChanges[] = {
    {{26, 57}, {27, 60}}, // jazz A3, then clean C4
    {{27, 60}, {27, 65}}, // clean C4 up to F4
    {{27, 65}, {27, 60}}, // and back down
    {{27, 40}, {27, 48}}, // clean E2 up to C3
    {{27, 60}, {27, 60}}, // clean C4 picked again
};

INSTANTIATE_TEST_SUITE_P(
    RenderedGuitar, NoteChangeArming,
    ::testing::Combine(::testing::ValuesIn(kNoteChanges), ::testing::Values(44100, 96000),
                       ::testing::Values(BlockPattern::Fixed64, BlockPattern::Fixed512)),
    noteChangeName);

class HeldNoteArming : public ::testing::TestWithParam<std::tuple<int, BlockPattern>>
{
};

struct HeldNoteRun
{
    double delay = -1.0;       // pick to arming, seconds
    double firstReading = 0.0; // cents from the note of the first pitch the machine is handed
};

HeldNoteRun playHeldNote(const GuitarTake& render, const ScoreNote& note, BlockPattern pattern)
{
    const ScenarioRun run =
        play(ScenarioSettings{}, heldNote(render, note, kLeadIn, 2.0, 0.2), render.rate, pattern);
    // heldNote starts the render 10 ms before the note-on.
    const double pick = kLeadIn + attackStart(render, note) - (note.onsetSeconds - 0.01);
    HeldNoteRun result;
    const int attack = onsetBlockNear(run, pick);
    EXPECT_GE(attack, 0) << "the pick was not heard as one";
    if (attack < 0)
        return result;
    for (int b = attack; b < static_cast<int>(run.blocks.size()); ++b)
    {
        const auto& r = run.blocks[static_cast<size_t>(b)].report;
        if (r.detectedPitch.has_value() && *r.detectedPitch > 0.0f)
        {
            result.firstReading = 1200.0 * std::log2(*r.detectedPitch / note.frequency);
            break;
        }
    }
    result.delay = armingDelay(run, pick);
    return result;
}

// Every held note of the clean guitar, picked from silence, arms about as soon after its
// pick as the clean C4 of a single held note's road does, whatever its first pitch reading:
// a first reading an octave or more away must not hold the note back.
TEST_P(HeldNoteArming, ArmsAsSoonAsASingleHeldNoteDoes)
{
    const auto& [rate, pattern] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    const HeldNoteRun road =
        playHeldNote(render, findNote(render, "held", kCleanElectric, 60), pattern);
    ASSERT_GT(road.delay, 0.0) << "the clean C4 never armed";
    int farFirstReadings = 0;
    for (const ScoreNote& note : render.score)
    {
        if (note.kind != "held" || note.program != kCleanElectric)
            continue;
        const Voice voice{note.program, note.note};
        SCOPED_TRACE(voiceName(voice));
        const HeldNoteRun held = playHeldNote(render, note, pattern);
        std::printf("[held note] %s, %d Hz, %s: first reading %+.0f cents, arms after %.1f ms "
                    "(C4 after %.1f ms)\n",
                    voiceName(voice).c_str(), rate, patternName(pattern), held.firstReading,
                    1000.0 * held.delay, 1000.0 * road.delay);
        if (std::fabs(held.firstReading) >= 1100.0)
            ++farFirstReadings;
        EXPECT_GT(held.delay, 0.0) << "never armed";
        EXPECT_LE(held.delay, road.delay + 0.06);
    }
    EXPECT_GT(farFirstReadings, 0) << "no note posed a first reading an octave or more away";
}

class HeldNoteFromSilence : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

// Every held note of the score, on every guitar, picked from silence, arms within 0.35 s of
// its pick, whatever the host's block size.
TEST_P(HeldNoteFromSilence, ArmsWithinAThirdOfASecond)
{
    const auto& [rate, blockSize] = GetParam();
    const GuitarTake& render = guitarRender(rate);
    int notes = 0;
    for (const ScoreNote& note : render.score)
    {
        if (note.kind != "held" || note.releaseSeconds - note.onsetSeconds < 1.0)
            continue;
        ++notes;
        const Voice voice{note.program, note.note};
        const ScenarioRun run = playInBlocks(
            ScenarioSettings{}, heldNote(render, note, kLeadIn, 2.0, 0.2), render.rate, blockSize);
        const double pick = kLeadIn + attackStart(render, note) - (note.onsetSeconds - 0.01);
        const double delay = armingDelay(run, pick);
        std::printf("[from silence] %s, %d Hz, blocks of %d: arms after %.1f ms\n",
                    voiceName(voice).c_str(), rate, blockSize, 1000.0 * delay);
        EXPECT_GT(delay, 0.0) << voiceName(voice) << " never armed";
        EXPECT_LE(delay, 0.35) << voiceName(voice);
    }
    EXPECT_EQ(notes, 24);
}

INSTANTIATE_TEST_SUITE_P(RenderedGuitar, HeldNoteFromSilence,
                         ::testing::Combine(::testing::Values(44100, 48000, 96000),
                                            ::testing::Values(32, 64, 128, 256, 512, 1024)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& param)
                         {
                             return std::to_string(std::get<0>(param.param)) + "_Blocks" +
                                    std::to_string(std::get<1>(param.param));
                         });

INSTANTIATE_TEST_SUITE_P(RenderedGuitar, HeldNoteArming,
                         ::testing::Combine(::testing::Values(44100, 96000),
                                            ::testing::Values(BlockPattern::Fixed64,
                                                              BlockPattern::Fixed512)),
                         [](const ::testing::TestParamInfo<std::tuple<int, BlockPattern>>& param) {
                             return std::to_string(std::get<0>(param.param)) + "_" +
                                    patternName(std::get<1>(param.param));
                         });
} // namespace
} // namespace feedback::test
