// Blocks whose result is known without their per-sample work (digital silence into analysis
// at rest, a voice resting in Idle) must come out exactly as the full path makes them, and
// leave everything later blocks depend on exactly where the full path leaves it.

#include "EngineScenario.h"
#include "analysis/Silence.h"
#include "support/Digest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define ONDREL_FLUSH_DENORMALS 1
#endif

namespace feedback::test
{
namespace
{
using analysis::sameBits;

// The plug-in's frame flushes denormals for every block; decaying states only reach exact
// zero that way.
class FlushDenormals
{
public:
#ifdef ONDREL_FLUSH_DENORMALS
    FlushDenormals()
        : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | 0x8040u);
    }
    ~FlushDenormals()
    {
        _mm_setcsr(saved);
    }

private:
    unsigned int saved;
#endif
};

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
    // starts a detection, the frozen frame the pitch hold's spectral checks read, and for
    // one that finishes it, the difference curves.
    std::vector<float> sums;
    std::vector<float> sumsOfSquares;
    std::vector<std::uint64_t> frameDigests;
    std::vector<std::uint64_t> curveDigests;
    int analysisSkipped = 0;
    int voiceSkipped = 0;
};

Rendered render(const std::vector<float>& input, double rate, int block, bool alwaysRun)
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
        out.sums.push_back(view.sustainAnalyzer.getSum());
        out.sumsOfSquares.push_back(view.sustainAnalyzer.getSumOfSquares());
        out.frameDigests.push_back(
            report.detectionStarted ? digestOf(view.pitchTracker.detector().getFrame()) : 0);
        const auto& detector = view.pitchTracker.detector();
        out.curveDigests.push_back(report.detectionFinished
                                       ? digestOf(detector.getDifference()) ^
                                             digestOf(detector.getNormalizedDifference()) * 3u
                                       : 0);
        out.analysisSkipped += report.analysisSkipped ? 1 : 0;
        out.voiceSkipped += report.voiceSkipped ? 1 : 0;
    }
    return out;
}

bool sameReport(const Engine::BlockReport& a, const Engine::BlockReport& b)
{
    const auto samePitch = [](const std::optional<float>& x, const std::optional<float>& y)
    { return x.has_value() == y.has_value() && (!x || sameBits(*x, *y)); };
    return a.model.state == b.model.state && sameBits(a.model.intensity, b.model.intensity) &&
           samePitch(a.model.targetPitch, b.model.targetPitch) && a.model.choke == b.model.choke &&
           a.model.noteId == b.model.noteId && a.model.bloomStarted == b.model.bloomStarted &&
           sameBits(a.inputLevel, b.inputLevel) && sameBits(a.steadiness, b.steadiness) &&
           samePitch(a.detectedPitch, b.detectedPitch) &&
           sameBits(a.detectedClarity, b.detectedClarity) &&
           a.detectionStarted == b.detectionStarted && a.detectionFinished == b.detectionFinished &&
           a.detectionStartSample == b.detectionStartSample && a.onset == b.onset &&
           a.suddenDrop == b.suddenDrop && a.recentlyActive == b.recentlyActive &&
           sameBits(a.idleGainStart, b.idleGainStart) && sameBits(a.idleGain, b.idleGain);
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

    ASSERT_EQ(full.analysisSkipped + full.voiceSkipped, 0);
    // Seconds of the silences are skipped (the analysis settles some 9 s after the sound,
    // the voice's tail some 11 s after it goes Idle), and the noise for the voice: otherwise
    // this test would compare the full path with itself.
    const auto blocksPerSecond = source.rate / c.block;
    EXPECT_GT(fast.analysisSkipped, static_cast<int>(8.0 * blocksPerSecond));
    EXPECT_GT(fast.voiceSkipped, static_cast<int>(1.5 * blocksPerSecond));

    ASSERT_EQ(full.reports.size(), fast.reports.size());
    for (size_t b = 0; b < full.reports.size(); ++b)
    {
        ASSERT_TRUE(sameReport(full.reports[b], fast.reports[b])) << "block " << b;
        ASSERT_TRUE(sameBits(full.sums[b], fast.sums[b])) << "block " << b;
        ASSERT_TRUE(sameBits(full.sumsOfSquares[b], fast.sumsOfSquares[b])) << "block " << b;
        ASSERT_EQ(full.frameDigests[b], fast.frameDigests[b]) << "block " << b;
        ASSERT_EQ(full.curveDigests[b], fast.curveDigests[b]) << "block " << b;
    }
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE(sameBits(full.wet[i], fast.wet[i]))
            << "sample " << i << " (" << static_cast<double>(i) / source.rate
            << " s): " << full.wet[i] << " vs " << fast.wet[i];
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
} // namespace
} // namespace feedback::test
