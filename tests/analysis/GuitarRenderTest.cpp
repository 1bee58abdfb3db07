#include "engine/Engine.h"
#include "settings/ProcessorSettings.h"
#include "support/GuitarNotes.h"
#include "support/GuitarScore.h"
#include "support/TestSignals.h"
#include "support/WavReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
// One render analysed by the engine, block by block. The gate sits at its lowest setting so
// that the engine listens through every note's whole ringing window: in Idle it forgets
// the held note in every block, and the hold is part of what is measured here.
struct Analysed
{
    double rate = 0.0;
    int blockSize = 0;
    std::vector<ScoreNote> score;
    std::vector<float> mono;
    std::vector<float> envelope; // EnvelopeFollower output per sample
    std::vector<Engine::BlockReport> blocks;
    std::vector<int64_t> blockStarts;
};

struct RenderCase
{
    double rate;
    int blockSize;
};

std::string fixturePath(const std::string& name)
{
    return std::string(ONDREL_GUITAR_FIXTURES_DIR) + "/" + name;
}

const Analysed& analyse(const RenderCase& c)
{
    static std::map<std::pair<int, int>, Analysed> cache;
    const auto key = std::pair{static_cast<int>(c.rate), c.blockSize};
    if (const auto found = cache.find(key); found != cache.end())
        return found->second;

    Analysed& a = cache[key];
    a.rate = c.rate;
    a.blockSize = c.blockSize;
    a.score = readGuitarScore(fixturePath("guitar-score.csv"));
    WavData wav;
    std::string error;
    if (!WavReader::read(fixturePath("guitar-" + std::to_string(key.first) + ".wav"), wav, error))
        ADD_FAILURE() << error;
    EXPECT_DOUBLE_EQ(wav.sampleRate, c.rate);
    a.mono = wav.mono();
    const auto& mono = a.mono;

    analysis::EnvelopeFollower follower;
    follower.prepare(c.rate);
    follower.setTimes(0.005f, 0.1f);
    a.envelope.reserve(mono.size());
    for (float x : mono)
        a.envelope.push_back(follower.processSample(x));

    auto engine = std::make_unique<Engine>();
    engine->prepare(c.rate, c.blockSize);
    std::vector<float> wet(static_cast<size_t>(c.blockSize));
    Engine::Controls controls = settings::settingsFrom(settings::defaultValues(), false).engine;
    controls.gateThresholdDecibels = -60.0f;
    for (size_t start = 0; start < mono.size(); start += static_cast<size_t>(c.blockSize))
    {
        const int n =
            static_cast<int>(std::min(mono.size() - start, static_cast<size_t>(c.blockSize)));
        a.blockStarts.push_back(static_cast<int64_t>(start));
        engine->process(mono.data() + start, wet.data(), n, controls);
        a.blocks.push_back(engine->getLastBlockReport());
    }
    return a;
}

std::pair<int64_t, int64_t> ringingWindow(const Analysed& a, const ScoreNote& note)
{
    return test::ringingWindow(a.envelope, a.rate, note);
}

class GuitarRenders : public ::testing::TestWithParam<RenderCase>
{
};

// Every successful detection inside a held note's ringing window must be within 20 cents
// of the played note. The FluidR3 samples of the low E and C strings carry their
// fundamental 13 to 28 dB below the second or fourth harmonic; for those notes the tracker
// reports, by design, the supported octave (or, after octave votes, the fundamental), so
// any octave from the played note up to the supported one is accepted there. The figure
// against the played note alone is printed as well.
TEST_P(GuitarRenders, HeldNotesAreReportedWithinTwentyCents)
{
    const Analysed& a = analyse(GetParam());
    ASSERT_FALSE(a.score.empty());
    int total = 0;
    int good = 0;
    int literalGood = 0;
    for (const auto& note : a.score)
    {
        if (note.kind != "held")
            continue;
        const auto [from, to] = ringingWindow(a, note);
        const int octaves = supportedOctave(a.mono, a.envelope, a.rate, note);
        int noteTotal = 0;
        int noteGood = 0;
        for (const auto& b : a.blocks)
        {
            if (!b.detectionFinished || b.detectedClarity < 0.35f ||
                b.detectionStartSample < from || b.detectionStartSample > to)
                continue;
            ++noteTotal;
            const double error = cents(*b.detectedPitch, note.frequency);
            literalGood += std::fabs(error) <= 20.0 ? 1 : 0;
            for (int k = 0; k <= octaves; ++k)
                if (std::fabs(error - 1200.0 * k) <= 20.0)
                {
                    ++noteGood;
                    break;
                }
        }
        EXPECT_GT(noteTotal, 40) << "note " << note.index;
        EXPECT_GE(noteGood, 0.9 * noteTotal)
            << "note " << note.index << " (program " << note.program << ", MIDI " << note.note
            << ", supported octave +" << octaves << "): " << noteGood << " of " << noteTotal;
        if (octaves > 0)
            std::printf("[ figures  ] note %d (program %d, MIDI %d): fundamental unsupported, "
                        "reported at +%d octave(s) or the fundamental\n",
                        note.index, note.program, note.note, octaves);
        total += noteTotal;
        good += noteGood;
    }
    ASSERT_GT(total, 0);
    std::printf("[ figures  ] %.0f Hz, %d-sample blocks: %d of %d detections within 20 cents "
                "(%.2f %%); against the played note alone %.2f %%\n",
                a.rate, a.blockSize, good, total, 100.0 * good / total,
                100.0 * literalGood / total);
    EXPECT_GE(static_cast<double>(good) / total, 0.98);
}

// Isolated picks (held notes, stopped notes, the first note of each phrase) give exactly
// one onset in a block at or after the note-on, within 50 ms (the render's own latency of
// up to 10 ms, the block and the hold-off). Notes that follow within the legato phrase or
// the fast run give at most one; how many of those are found is printed. No onset may
// appear anywhere else, in particular not while a note rings.
TEST_P(GuitarRenders, PickedNotesGiveOneOnsetAndRingingNotesNone)
{
    const Analysed& a = analyse(GetParam());
    std::vector<int> matched(a.score.size(), 0);
    int spurious = 0;
    for (size_t k = 0; k < a.blocks.size(); ++k)
    {
        if (!a.blocks[k].onset)
            continue;
        const int64_t blockStart = a.blockStarts[k];
        const int64_t blockEnd = blockStart + a.blockSize;
        bool found = false;
        for (size_t i = 0; i < a.score.size(); ++i)
        {
            const int64_t start = sampleAt(a.score[i].onsetSeconds, a.rate);
            if (blockEnd > start && blockStart <= start + sampleAt(0.05, a.rate))
            {
                ++matched[i];
                found = true;
            }
        }
        if (!found)
        {
            ++spurious;
            ADD_FAILURE() << "onset at " << static_cast<double>(blockStart) / a.rate
                          << " s matches no note";
        }
    }
    int followers = 0;
    int followersFound = 0;
    for (size_t i = 0; i < a.score.size(); ++i)
    {
        const auto& note = a.score[i];
        const bool follows = (note.kind == "legato" || note.kind == "fast") && i > 0 &&
                             a.score[i - 1].kind == note.kind;
        if (follows)
        {
            ++followers;
            followersFound += matched[i];
            EXPECT_LE(matched[i], 1) << "note " << i << " at " << note.onsetSeconds << " s";
        }
        else
            EXPECT_EQ(matched[i], 1) << "note " << i << " (" << note.kind << ", MIDI " << note.note
                                     << ") at " << note.onsetSeconds << " s";
    }
    std::printf("[ figures  ] %.0f Hz, %d-sample blocks: onsets for %d of %d notes inside the "
                "legato phrase and the fast run\n",
                a.rate, a.blockSize, followersFound, followers);
    EXPECT_EQ(spurious, 0);
}

TEST_P(GuitarRenders, StoppedNotesGiveSuddenDropAndRingingNotesDoNot)
{
    const Analysed& a = analyse(GetParam());
    for (const auto& note : a.score)
    {
        const int64_t onset = sampleAt(note.onsetSeconds, a.rate);
        const int64_t release = sampleAt(note.releaseSeconds, a.rate);
        int dropsWhileRinging = 0;
        int dropsAfterStop = 0;
        for (size_t k = 0; k < a.blocks.size(); ++k)
        {
            if (!a.blocks[k].suddenDrop)
                continue;
            const int64_t at = a.blockStarts[k];
            if (at >= onset && at + a.blockSize < release)
                ++dropsWhileRinging;
            if (at + a.blockSize > release && at < release + sampleAt(0.06, a.rate))
                ++dropsAfterStop;
        }
        EXPECT_EQ(dropsWhileRinging, 0) << "note " << note.index;
        if (note.kind == "stop")
        {
            EXPECT_GT(dropsAfterStop, 0) << "note " << note.index;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Renders, GuitarRenders,
                         ::testing::Values(RenderCase{44100.0, 512}, RenderCase{48000.0, 256},
                                           RenderCase{96000.0, 128}, RenderCase{44100.0, 64}),
                         [](const auto& test)
                         {
                             return std::to_string(static_cast<int>(test.param.rate)) + "Hz_" +
                                    std::to_string(test.param.blockSize);
                         });
} // namespace
} // namespace feedback::test
