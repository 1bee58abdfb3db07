// Blocks whose result is known without their per-sample work (digital silence into analysis
// at rest, a voice resting in Idle) must come out exactly as the full path makes them, and
// leave everything later blocks depend on exactly where the full path leaves it. So must
// blocks that leave their pitch detection unworked because nothing reads it (Idle under the
// gate: a DI track's hiss and hum between phrases): the state machine is handed the same
// pitch and clarity as ever in every block that reads them.

#include "EngineScenario.h"
#include "base/Silence.h"
#include "support/Digest.h"
#include "support/FlushDenormals.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
// Deterministic noise 70 dB below full scale: a cable with nothing played.
std::vector<float> cableNoise(double rate, double seconds)
{
    std::vector<float> out(static_cast<size_t>(rate * seconds));
    std::uint32_t x = 2463534242u;
    for (float& v : out)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = 3.16e-4f * (static_cast<float>(x >> 8) * (2.0f / 16777216.0f) - 1.0f);
    }
    return out;
}

// A DI track between phrases: white noise at -70 dBFS RMS over 50 Hz mains hum with its
// harmonics (amplitudes 1/k) at -60 dBFS RMS; both far under the -40 dB gate.
std::vector<float> diTrackNoise(double rate, double seconds, std::uint32_t seed)
{
    const int length = static_cast<int>(rate * seconds);
    std::vector<Partial> harmonics;
    double power = 0.0;
    for (int k = 1; k <= 6; ++k)
    {
        harmonics.push_back({50.0 * k, 1.0 / k});
        power += 0.5 / (k * k);
    }
    const double humRms = std::pow(10.0, -60.0 / 20.0);
    for (auto& h : harmonics)
        h.amplitude *= humRms / std::sqrt(power);
    std::vector<float> out = partials(harmonics, rate, length);
    // Uniform noise in (-a, a) has an RMS of a / sqrt(3).
    NoiseSource noise(seed);
    const auto hissPeak = static_cast<float>(std::sqrt(3.0) * std::pow(10.0, -70.0 / 20.0));
    for (float& v : out)
        v += noise.next(hissPeak);
    return out;
}

// Hiss and hum, a held note over them, more of them, and another note. At the default
// sensitivity a note does not count as faded over this noise floor, so from the first pick
// on the machine stays with the notes; before it, it waits in Idle under the gate.
std::vector<float> noiseNoteNoise(const GuitarTake& render)
{
    const ScoreNote& low = findNote(render, "held", kCleanElectric, 48);
    const ScoreNote& high = findNote(render, "held", kCleanElectric, 65);
    InputBuilder notes(render);
    notes.silence(3.0)
        .segment(low.onsetSeconds - 0.01, low.releaseSeconds + 0.5)
        .silence(4.0)
        .segment(high.onsetSeconds - 0.01, high.releaseSeconds + 0.5)
        .silence(2.0);
    std::vector<float> input = notes.take();
    const std::vector<float> noise =
        diTrackNoise(render.rate, static_cast<double>(input.size()) / render.rate, 77u);
    for (size_t i = 0; i < std::min(input.size(), noise.size()); ++i)
        input[i] += noise[i];
    return input;
}

// Hiss and hum, then a held note swelling in from under them over 1.5 s with its pick cut
// off (a volume-knob swell), which crosses the gate without an attack.
std::vector<float> swellOverNoise(const GuitarTake& render)
{
    const ScoreNote& note = findNote(render, "held", kCleanElectric, 48);
    const std::vector<float> held = heldNote(render, note, 0.0, 6.0, 0.5);
    const auto leadIn = static_cast<size_t>(3.0 * render.rate);
    const auto cut = static_cast<size_t>(0.3 * render.rate);
    std::vector<float> input(leadIn, 0.0f);
    input.insert(input.end(), held.begin() + static_cast<std::ptrdiff_t>(cut), held.end());
    const double swell = 1.5 * render.rate;
    for (size_t i = leadIn; i < input.size(); ++i)
        input[i] *= static_cast<float>(std::min(1.0, static_cast<double>(i - leadIn) / swell));
    const std::vector<float> noise =
        diTrackNoise(render.rate, static_cast<double>(input.size()) / render.rate, 79u);
    for (size_t i = 0; i < std::min(input.size(), noise.size()); ++i)
        input[i] += noise[i];
    return input;
}

// Two picked notes with long silences after them (the tails ring out completely), cable
// noise in between, and a third note straight after the noise.
std::vector<float> notesWithLongSilences(const GuitarTake& render)
{
    const ScoreNote& low = findNote(render, "held", kCleanElectric, 48);
    const ScoreNote& high = findNote(render, "held", kCleanElectric, 60);
    InputBuilder input(render);
    input.silence(0.3)
        .segment(low.onsetSeconds - 0.01, low.releaseSeconds + 0.5)
        .silence(15.0)
        .samples(cableNoise(render.rate, 1.5))
        .segment(high.onsetSeconds - 0.01, high.releaseSeconds + 0.5)
        .silence(15.0)
        .segment(low.onsetSeconds - 0.01, low.releaseSeconds)
        .silence(2.0);
    return input.take();
}

struct Rendered
{
    std::vector<float> wet;
    std::vector<Engine::BlockReport> reports;
    // Per block, state the reports do not show: the steadiness sums and, for a block that
    // starts a detection, the frozen frame the pitch hold's spectral checks read (unless the
    // render leaves the frames alone), copied out or still waiting in the detector's ring,
    // and for one that finishes it, the difference curve.
    std::vector<float> sums;
    std::vector<float> sumsOfSquares;
    std::vector<std::uint64_t> frameDigests;
    std::vector<std::uint64_t> curveDigests;
    int analysisSkipped = 0;
    int voiceSkipped = 0;
    int unreadBlocks = 0; // blocks after which a detection's result was left unworked
    // Blocks whose wet signal is all +0, and those whose report says otherwise.
    int silentWetBlocks = 0;
    int wrongWetSilence = 0;
};

Rendered render(const std::vector<float>& input, double rate, int block, bool alwaysRun,
                bool lookAtFrames = true)
{
    const FlushDenormals flush;
    Engine engine;
    engine.prepare(rate, block);
    engine.setAlwaysRunSamples(alwaysRun);
    const Engine::Controls controls = freshSettings().engine;
    Rendered out;
    out.wet.assign(input.size(), 0.0f);
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min(input.size() - start, static_cast<size_t>(block)));
        engine.process(input.data() + start, out.wet.data() + start, n, controls);
        const auto& report = engine.getLastBlockReport();
        out.reports.push_back(report);
        const Engine::View view = engine.getView();
        out.sums.push_back(view.inputAnalysis.steadiness().getSum());
        out.sumsOfSquares.push_back(view.inputAnalysis.steadiness().getSumOfSquares());
        if (lookAtFrames)
            out.frameDigests.push_back(
                report.detectionStarted ? digestOf(view.pitchTracker.detector().getFrame()) : 0);
        // The difference curve over every lag of the detection worked out last.
        const auto& detector = view.pitchTracker.detector();
        const size_t lags = detector.getDifference().size() - 1;
        Digest curves;
        curves.add(detector.getDifference().data() + 1, lags);
        out.curveDigests.push_back(report.detectionFinished ? curves.value() : 0);
        out.analysisSkipped += report.analysisSkipped ? 1 : 0;
        out.voiceSkipped += report.voiceSkipped ? 1 : 0;
        out.unreadBlocks += report.detectionUnread ? 1 : 0;
        const bool silentWet = isDigitalSilence(out.wet.data() + start, n);
        out.silentWetBlocks += silentWet ? 1 : 0;
        out.wrongWetSilence += silentWet != report.wetSilent ? 1 : 0;
    }
    return out;
}

bool samePitch(const std::optional<float>& x, const std::optional<float>& y)
{
    return x.has_value() == y.has_value() && (!x || sameBits(*x, *y));
}

// The default gate (-40 dB) as a level.
const float kGate = std::pow(10.0f, freshSettings().engine.gateThresholdDecibels / 20.0f);
// Below this clarity a detection gives no pitch (the detector's acceptance limit, 0.35): the
// report then still shows the pitch of the last successful detection worked out, an older
// one on the path that left some unworked.
constexpr float kFreshPitchClarity = 0.35f;

// The state machine reads the detected pitch and clarity in every block but those that start
// in Idle with their level under the gate (it then needs the level to leave Idle).
bool readsPitch(const Engine::BlockReport& before, const Engine::BlockReport& block)
{
    return !(before.model.state == state::FeedbackState::Idle && block.inputLevel < kGate);
}

// Everything a block hands on: its model, what the state machine was given and the cadence
// of the detections; in the blocks that read the pitch also the detections' results.
bool sameReport(const Engine::BlockReport& before, const Engine::BlockReport& a,
                const Engine::BlockReport& b)
{
    const bool sameDetection =
        !readsPitch(before, a) ||
        (sameBits(a.detectedClarity, b.detectedClarity) &&
         a.detectionFinished == b.detectionFinished &&
         (a.detectedClarity < kFreshPitchClarity || samePitch(a.detectedPitch, b.detectedPitch)));
    return a.model.state == b.model.state && sameBits(a.model.intensity, b.model.intensity) &&
           samePitch(a.model.targetPitch, b.model.targetPitch) && a.model.choke == b.model.choke &&
           a.model.noteId == b.model.noteId && a.model.bloomStarted == b.model.bloomStarted &&
           sameBits(a.inputLevel, b.inputLevel) && sameBits(a.steadiness, b.steadiness) &&
           sameDetection && a.detectionStarted == b.detectionStarted &&
           a.detectionStartSample == b.detectionStartSample && a.onset == b.onset &&
           a.suddenDrop == b.suddenDrop && a.recentlyActive == b.recentlyActive &&
           sameBits(a.idleGainStart, b.idleGainStart) && sameBits(a.idleGain, b.idleGain);
}

// Block by block and sample by sample, the path with its shortcuts against the one that
// computes everything.
void expectSameRender(const Rendered& full, const Rendered& fast, const std::vector<float>& input,
                      double rate)
{
    ASSERT_EQ(full.reports.size(), fast.reports.size());
    for (size_t b = 0; b < full.reports.size(); ++b)
    {
        const Engine::BlockReport before = b == 0 ? Engine::BlockReport{} : full.reports[b - 1];
        ASSERT_TRUE(sameReport(before, full.reports[b], fast.reports[b])) << "block " << b;
        ASSERT_TRUE(sameBits(full.sums[b], fast.sums[b])) << "block " << b;
        ASSERT_TRUE(sameBits(full.sumsOfSquares[b], fast.sumsOfSquares[b])) << "block " << b;
        if (!fast.frameDigests.empty())
        {
            ASSERT_EQ(full.frameDigests[b], fast.frameDigests[b]) << "block " << b;
        }
        if (fast.reports[b].detectionFinished)
        {
            ASSERT_EQ(full.curveDigests[b], fast.curveDigests[b]) << "block " << b;
        }
    }
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE(sameBits(full.wet[i], fast.wet[i]))
            << "sample " << i << " (" << static_cast<double>(i) / rate << " s): " << full.wet[i]
            << " vs " << fast.wet[i];
}

struct ShortcutCase
{
    int rate;
    int block;
};

class SilenceShortcut : public ::testing::TestWithParam<ShortcutCase>
{
};

TEST_P(SilenceShortcut, RendersExactlyAsEverySampleComputed)
{
    const auto& c = GetParam();
    const GuitarTake& source = guitarRender(c.rate);
    const auto input = notesWithLongSilences(source);
    const Rendered full = render(input, source.rate, c.block, true);
    const Rendered fast = render(input, source.rate, c.block, false);

    ASSERT_EQ(full.analysisSkipped + full.voiceSkipped + full.unreadBlocks, 0);
    // Seconds of the silences are skipped (the analysis settles some 9 s after the sound,
    // the voice's tail some 11 s after it goes Idle), and the noise for the voice: otherwise
    // this test would compare the full path with itself.
    const auto blocksPerSecond = source.rate / c.block;
    EXPECT_GT(fast.analysisSkipped, static_cast<int>(8.0 * blocksPerSecond));
    EXPECT_GT(fast.voiceSkipped, static_cast<int>(1.5 * blocksPerSecond));

    expectSameRender(full, fast, input, source.rate);
    // The report knows when the wet signal is silent, as the mix relies on, on either path.
    EXPECT_EQ(full.wrongWetSilence, 0);
    EXPECT_EQ(fast.wrongWetSilence, 0);
    EXPECT_GT(fast.silentWetBlocks, static_cast<int>(1.5 * blocksPerSecond));
    // The last note blooms after the skipped stretches, so the comparison covers sound.
    float peak = 0.0f;
    for (const float v : fast.wet)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
}

std::vector<ShortcutCase> cases()
{
    std::vector<ShortcutCase> all;
    for (const int rate : {44100, 48000, 96000})
        for (const int block : {32, 100, 512, 4096})
            all.push_back({rate, block});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engine, SilenceShortcut, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ShortcutCase>& param) {
                             return std::to_string(param.param.rate) + "Hz_Blocks" +
                                    std::to_string(param.param.block);
                         });

enum class Take
{
    NoiseNoteNoise,
    SwellOverNoise,
    WholeRecording,
};

struct NearSilenceCase
{
    Take take;
    int rate;
    int block;
};

class NearSilence : public ::testing::TestWithParam<NearSilenceCase>
{
};

// How many times the state machine entered Sustaining.
int sustainedNotes(const Rendered& r)
{
    int count = 0;
    for (size_t b = 0; b < r.reports.size(); ++b)
        count +=
            r.reports[b].model.state == state::FeedbackState::Sustaining &&
                    (b == 0 || r.reports[b - 1].model.state != state::FeedbackState::Sustaining)
                ? 1
                : 0;
    return count;
}

TEST_P(NearSilence, LeavesTheTimelineAsEveryDetectionWorkedOut)
{
    const auto& c = GetParam();
    const GuitarTake& source = guitarRender(c.rate);
    const auto input = c.take == Take::NoiseNoteNoise   ? noiseNoteNoise(source)
                       : c.take == Take::SwellOverNoise ? swellOverNoise(source)
                                                        : source.mono;
    const Rendered full = render(input, source.rate, c.block, true);
    const Rendered fast = render(input, source.rate, c.block, false);

    ASSERT_EQ(full.unreadBlocks, 0);
    expectSameRender(full, fast, input, source.rate);
    // As a host runs it, with nothing looking at the frames: those of detections that wait
    // unread stay in the ring until one is worked out or superseded.
    expectSameRender(full, render(input, source.rate, c.block, false, false), input, source.rate);

    // Detections were left unworked through the stretches under the gate (else this compares
    // the full path with itself), and every note after them still bloomed into feedback.
    const auto blocksPerSecond = source.rate / c.block;
    if (c.take == Take::NoiseNoteNoise)
    {
        EXPECT_GT(fast.unreadBlocks, static_cast<int>(2.5 * blocksPerSecond));
        EXPECT_EQ(sustainedNotes(fast), 2);
    }
    else if (c.take == Take::SwellOverNoise)
    {
        EXPECT_GT(fast.unreadBlocks, static_cast<int>(2.5 * blocksPerSecond));
        EXPECT_EQ(sustainedNotes(fast), 1);
    }
    else
    {
        EXPECT_GT(fast.unreadBlocks, static_cast<int>(1.0 * blocksPerSecond));
        EXPECT_GT(sustainedNotes(fast), 10);
    }
}

std::vector<NearSilenceCase> nearSilenceCases()
{
    std::vector<NearSilenceCase> all;
    for (const Take take : {Take::NoiseNoteNoise, Take::SwellOverNoise, Take::WholeRecording})
        for (const int rate : {44100, 48000, 96000})
            for (const int block : {64, 128, 512})
                all.push_back({take, rate, block});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engine, NearSilence, ::testing::ValuesIn(nearSilenceCases()),
                         [](const ::testing::TestParamInfo<NearSilenceCase>& param)
                         {
                             const Take take = param.param.take;
                             return std::string(take == Take::NoiseNoteNoise ? "NoiseNoteNoise_"
                                                : take == Take::SwellOverNoise
                                                    ? "SwellOverNoise_"
                                                    : "WholeRecording_") +
                                    std::to_string(param.param.rate) + "Hz_Blocks" +
                                    std::to_string(param.param.block);
                         });
} // namespace
} // namespace feedback::test
