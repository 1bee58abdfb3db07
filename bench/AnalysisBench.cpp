// Cost of the input analysis: one whole pitch detection (the hot loop of the plug-in) with
// each difference loop, the four analysis objects' per-sample calls, and the engine's block in
// near-silence beside the one recurrence no exact analysis can spread over a block: the
// envelope follower's, each sample's value waiting on the one before.

#include "analysis/EnvelopeFollower.h"
#include "analysis/InputAnalysis.h"
#include "analysis/PitchTracker.h"
#include "engine/Engine.h"
#include "settings/ProcessorSettings.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace
{
using feedback::analysis::EnvelopeFollower;
using feedback::analysis::InputAnalysis;
using feedback::analysis::PitchTracker;
using feedback::analysis::YinDetector;

constexpr double kRates[] = {44100.0, 48000.0, 96000.0};

// A decaying, slightly inharmonic string tone: enough structure for a realistic search.
std::vector<float> guitarLike(double rate, int length, double pitch = 110.0)
{
    std::vector<float> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(6.283185307179586 * pitch * h * (1.0 + 0.0004 * h) * t) / h;
        out[static_cast<size_t>(i)] = static_cast<float>(0.2 * v * std::exp(-t));
    }
    return out;
}

void primed(PitchTracker& tracker, double rate)
{
    tracker.prepare(rate);
    for (float x : guitarLike(rate, YinDetector::kFrameSize * tracker.detector().getDecimation()))
        tracker.pushSample(x);
}

// beginDetect and every lag in one call: what the pipeline spreads over a detection interval.
void BM_Detection(benchmark::State& state)
{
    const double rate = kRates[state.range(0)];
    PitchTracker tracker;
    primed(tracker, rate);
    for ([[maybe_unused]] auto _ : state)
    {
        tracker.beginDetect();
        benchmark::DoNotOptimize(tracker.step(YinDetector::kLagCount));
    }
    state.SetLabel(std::to_string(static_cast<int>(rate)) + " Hz");
}

// The open strings and the twelfth fret of the high E, at 48 kHz: the cost of a detection
// per note.
constexpr std::array<std::pair<const char*, double>, 7> kNotes = {{{"E2", 82.41},
                                                                   {"A2", 110.0},
                                                                   {"D3", 146.83},
                                                                   {"G3", 196.0},
                                                                   {"B3", 246.94},
                                                                   {"E4", 329.63},
                                                                   {"E5", 659.26}}};

void BM_DetectionPerNote(benchmark::State& state)
{
    const auto& [name, pitch] = kNotes[static_cast<size_t>(state.range(0))];
    PitchTracker tracker;
    tracker.prepare(48000.0);
    for (float x : guitarLike(48000.0, YinDetector::kFrameSize, pitch))
        tracker.pushSample(x);
    for ([[maybe_unused]] auto _ : state)
    {
        tracker.beginDetect();
        benchmark::DoNotOptimize(tracker.step(YinDetector::kLagCount));
    }
    state.SetLabel(name);
}

// The straightforward loop over all 1023 lags, one lag at a time, for comparison: as -O3
// compiles it (GCC vectorises it across four lags at once) and strictly scalar.
void plainDifference(const float* frame, float* difference)
{
    for (int tau = 1; tau < YinDetector::kLagCount; ++tau)
    {
        float sum = 0.0f;
        for (int j = 0; j < YinDetector::kSumLength; ++j)
        {
            const float d = frame[j] - frame[j + tau];
            sum += d * d;
        }
        difference[tau] = sum;
    }
}

// GCC is told not to vectorise this twin; clang keeps a float sum in order unasked.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void scalarDifference(const float* frame, float* difference)
{
    for (int tau = 1; tau < YinDetector::kLagCount; ++tau)
    {
        float sum = 0.0f;
        for (int j = 0; j < YinDetector::kSumLength; ++j)
        {
            const float d = frame[j] - frame[j + tau];
            sum += d * d;
        }
        difference[tau] = sum;
    }
}

template <void (*Loop)(const float*, float*)>
void BM_DifferenceReference(benchmark::State& state)
{
    PitchTracker tracker;
    primed(tracker, 44100.0);
    tracker.beginDetect();
    const auto frame = tracker.detector().getFrame();
    std::vector<float> difference(YinDetector::kLagCount);
    for ([[maybe_unused]] auto _ : state)
    {
        Loop(frame.data(), difference.data());
        benchmark::DoNotOptimize(difference.data());
        benchmark::ClobberMemory();
    }
}

// The finishing stage's spectral checks: four Goertzel passes of a new note's lift.
void BM_LiftToSupported(benchmark::State& state)
{
    PitchTracker tracker;
    primed(tracker, 44100.0);
    tracker.beginDetect();
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(tracker.hold().liftToSupported(110.0f, tracker.detector()));
}

// The engine's per-sample analysis, per input sample: the envelope, steadiness and playing
// detection in their one loop, then the pitch detector's ring, on blocks of 128.
void BM_PerSampleAnalysis(benchmark::State& state)
{
    const double rate = kRates[state.range(0)];
    InputAnalysis analysis;
    PitchTracker tracker;
    analysis.prepare(rate);
    tracker.prepare(rate);
    const auto input = guitarLike(rate, 8192);
    constexpr int kRun = 128;
    for ([[maybe_unused]] auto _ : state)
    {
        float steadiness = 0.0f;
        for (size_t at = 0; at + kRun <= input.size(); at += kRun)
        {
            steadiness += analysis.analyse(input.data() + at, kRun).steadiness;
            tracker.pushSamples(input.data() + at, kRun);
        }
        benchmark::DoNotOptimize(steadiness);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
    state.SetLabel(std::to_string(static_cast<int>(rate)) + " Hz");
}
// A DI track between phrases: white noise 70 dB below full scale (RMS), under the gate.
std::vector<float> cableNoise(double rate)
{
    std::vector<float> out(static_cast<size_t>(rate));
    std::uint32_t x = 2463534242u;
    const auto peak = static_cast<float>(std::sqrt(3.0) * std::pow(10.0, -70.0 / 20.0));
    for (float& v : out)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = peak * (static_cast<float>(x >> 8) * (2.0f / 16777216.0f) - 1.0f);
    }
    return out;
}

// The plug-in's frame flushes denormals for every block.
void flushDenormals()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
}

constexpr int kBlock = 128;

// Engine::process on near-silence in blocks of 128, at the default settings: Idle under the
// gate, the voice resting.
void BM_EngineNearSilence(benchmark::State& state)
{
    flushDenormals();
    const double rate = kRates[state.range(0)];
    feedback::Engine engine;
    engine.prepare(rate, kBlock);
    const auto controls =
        feedback::settings::settingsFrom(feedback::settings::defaultValues(), false).engine;
    const auto noise = cableNoise(rate);
    std::vector<float> wet(kBlock);
    size_t at = 0;
    for ([[maybe_unused]] auto _ : state)
    {
        engine.process(noise.data() + at, wet.data(), kBlock, controls);
        at = at + 2 * std::size_t{kBlock} <= noise.size() ? at + kBlock : 0;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetLabel(std::to_string(static_cast<int>(rate)) + " Hz, per block of 128");
}

// The envelope follower alone on the same blocks, each value stored as the steadiness
// window takes it: the floor of any analysis that keeps its results exact.
void BM_EnvelopeChain(benchmark::State& state)
{
    flushDenormals();
    const double rate = kRates[state.range(0)];
    EnvelopeFollower follower;
    follower.prepare(rate);
    follower.setTimes(0.005f, 0.1f);
    const auto noise = cableNoise(rate);
    std::vector<float> envelope(kBlock);
    size_t at = 0;
    for ([[maybe_unused]] auto _ : state)
    {
        EnvelopeFollower chain = follower;
        for (int i = 0; i < kBlock; ++i)
            envelope[static_cast<size_t>(i)] =
                chain.processSample(noise[at + static_cast<size_t>(i)]);
        follower = chain;
        benchmark::DoNotOptimize(envelope.data());
        benchmark::ClobberMemory();
        at = at + 2 * std::size_t{kBlock} <= noise.size() ? at + kBlock : 0;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.SetLabel(std::to_string(static_cast<int>(rate)) + " Hz, per block of 128");
}
} // namespace

BENCHMARK(BM_Detection)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectionPerNote)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DifferenceReference<plainDifference>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DifferenceReference<scalarDifference>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiftToSupported)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerSampleAnalysis)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineNearSilence)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EnvelopeChain)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
