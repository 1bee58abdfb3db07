// The engine runs its level analysers in one loop over a block (InputAnalysis), cut into
// stretches at every chunk end of the playing detector and every wrap of the steadiness ring,
// with the hold-offs kept as sample indices and the envelope's repeats read back from the ring
// rather than counted sample by sample. What it reports for each block must be exactly what
// the analysers' own per-sample calls give, whatever the block pattern and wherever an event
// falls: a transient on the first or last sample of a chunk, a second one just inside or just
// past the hold-off, a drop whose hold-off ends on a chunk's end, a block that ends on a
// chunk's end or on the ring's wrap.

#include "EngineScenario.h"
#include "base/Silence.h"
#include "support/NamedCase.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using analysis::EnvelopeFollower;
using analysis::PlayingDetector;
using analysis::SustainAnalyzer;

// What the engine reports of the level analysis, as bits.
struct Field
{
    const char* name;
    std::int64_t value;
};

std::int64_t bits(float v)
{
    return static_cast<std::int64_t>(bitsOf(v));
}

std::int64_t flag(bool b)
{
    return b ? 1 : 0;
}

std::vector<Field> reported(float level, float steadiness, bool onset, bool suddenDrop,
                            bool recentlyActive, float idleGainStart, float idleGain)
{
    return {
        {"level", bits(level)},
        {"steadiness", bits(steadiness)},
        {"onset", flag(onset)},
        {"sudden drop", flag(suddenDrop)},
        {"recently active", flag(recentlyActive)},
        {"idle gain start", bits(idleGainStart)},
        {"idle gain", bits(idleGain)},
    };
}

// The first field that differs, or an empty string.
std::string firstDifference(const std::vector<Field>& expected, const std::vector<Field>& got)
{
    for (size_t k = 0; k < expected.size(); ++k)
        if (expected[k].value != got[k].value)
            return std::string(expected[k].name) + ": " + std::to_string(expected[k].value) +
                   " expected, " + std::to_string(got[k].value) + " reported";
    return {};
}

// Where the events fall: the detector's documented hold-off between transients (40 ms), its
// hold-off after an attack before a drop counts (110 ms) and its chunk (5 ms), in samples.
struct Lengths
{
    int holdoff;
    int dropHoldoff;
    int chunk;
};

Lengths lengthsAt(double rate)
{
    const auto samples = [rate](float seconds)
    { return static_cast<int>(static_cast<double>(seconds) * rate); };
    return {samples(0.04f), samples(0.11f),
            static_cast<int>(std::lround(static_cast<double>(0.005f) * rate))};
}

// The samples at which a detector fed one sample at a time sees a transient: with every
// sample judged as a loud block of its own at full scale, only its first is a level jump
// that is not already part of a run of jumps, so every later onset is a transient.
std::vector<size_t> transientsOf(const std::vector<float>& input, double rate, float gate)
{
    PlayingDetector probe;
    probe.prepare(rate);
    std::vector<size_t> at;
    for (size_t i = 0; i < input.size(); ++i)
    {
        probe.pushSample(input[i]);
        probe.process(1.0f, 1.0f, gate, 1);
        if (probe.isOnset() && i > 0)
            at.push_back(i);
    }
    return at;
}

// An input that visits every path the stretches cut: a steady level whose envelope settles
// into repeats that fill the window; then, over faint hiss, pairs of clicks whose first click
// falls on the last, the first or a middle sample of a chunk and whose second follows one
// sample inside, exactly at or one sample past the hold-off; then attacks followed by a
// tone that stops, placed so that the drop's hold-off ends one sample before, on, or one
// sample after the end of a chunk while the drop is there to be seen.
std::vector<float> eventfulInput(double rate, const Lengths& at)
{
    std::vector<float> in(static_cast<size_t>(0.5 * rate), 0.0004f); // under the quiet limit
    const auto chunkPhase = [&](int phase)
    {
        // Pads with silence up to the next sample with this position in its chunk (chunks
        // end where the sample count is a multiple of the chunk length).
        while (static_cast<int>(in.size()) % at.chunk != phase)
            in.push_back(0.0f);
    };
    const auto silence = [&](double seconds)
    { in.insert(in.end(), static_cast<size_t>(seconds * rate), 0.0f); };
    silence(0.2);

    for (const int phase : {at.chunk - 1, 0, at.chunk / 2})
        for (const int spacing : {at.holdoff - 1, at.holdoff, at.holdoff + 1})
        {
            chunkPhase(phase);
            in.push_back(0.9f);
            in.insert(in.end(), static_cast<size_t>(spacing - 1), 0.0f);
            in.push_back(-0.9f);
            silence(0.15);
        }

    // The tone ends after whole periods, at a zero crossing, so that its end is no attack.
    const int period = static_cast<int>(rate / 100.0);
    for (const int offset : {-1, 0, 1})
    {
        // The attack's hold-off for drops ends dropHoldoff - 1 samples after it.
        const int phase = (at.chunk - 1 + offset - (at.dropHoldoff - 1)) % at.chunk;
        chunkPhase(phase < 0 ? phase + at.chunk : phase);
        in.push_back(0.9f);
        const int toneLength = (at.dropHoldoff - 5 * at.chunk) / period * period;
        const std::vector<float> tone = sine(100.0, 0.5, rate, toneLength);
        in.insert(in.end(), tone.begin(), tone.end());
        silence(0.3);
    }

    NoiseSource hiss(41u);
    for (size_t i = static_cast<size_t>(0.5 * rate); i < in.size(); ++i)
        in[i] += hiss.next(3e-4f); // about -70 dBFS
    return in;
}

struct FusedCase : NamedCase
{
    int rate;
    std::vector<int> blocks; // lengths, repeated over the input
};

class FusedAnalysis : public ::testing::TestWithParam<FusedCase>
{
};

TEST_P(FusedAnalysis, ReportsWhatTheAnalysersPerSampleCallsGive)
{
    const FusedCase& c = GetParam();
    const auto rate = static_cast<double>(c.rate);
    Engine engine;
    engine.prepare(rate, *std::max_element(c.blocks.begin(), c.blocks.end()));
    engine.setAlwaysRunSamples(true);
    // The references, prepared as the engine prepares its own.
    EnvelopeFollower follower;
    follower.prepare(rate);
    follower.setTimes(0.005f, 0.1f);
    SustainAnalyzer sustain;
    sustain.prepare(rate);
    PlayingDetector playing;
    playing.prepare(rate);

    const Lengths lengths = lengthsAt(rate);
    std::vector<float> input = eventfulInput(rate, lengths);
    std::vector<float> wet(input.size());
    const Engine::Controls controls = freshSettings().engine;
    DecibelGain gateGain;
    const float gate = gateGain(controls.gateThresholdDecibels);

    int drops = 0;
    int restingBlocks = 0;
    size_t start = 0;
    for (size_t b = 0; start < input.size(); ++b)
    {
        const int n =
            std::min(c.blocks[b % c.blocks.size()], static_cast<int>(input.size() - start));
        float peak = 0.0f;
        float steadiness = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float x = input[start + static_cast<size_t>(i)];
            const float e = follower.processSample(x);
            peak = std::max(peak, e);
            steadiness = sustain.process(e);
            playing.pushSample(x);
        }
        engine.process(input.data() + start, wet.data() + start, n, controls);
        const Engine::BlockReport& report = engine.getLastBlockReport();
        // The noise the engine has learnt reaches its detector before the block's judgement.
        playing.setNoiseCeiling(report.noiseFloor);
        playing.process(peak, steadiness, gate, n);
        const std::string difference = firstDifference(
            reported(peak, steadiness, playing.isOnset(), playing.isSuddenDrop(),
                     playing.isRecentlyActive(), playing.getIdleGainStart(), playing.getIdleGain()),
            reported(report.inputLevel, report.steadiness, report.onset, report.suddenDrop,
                     report.recentlyActive, report.idleGainStart, report.idleGain));
        ASSERT_TRUE(difference.empty()) << "block " << b << " (samples " << start << " to "
                                        << start + static_cast<size_t>(n) << "): " << difference;
        if (report.model.bloomStarted && !report.recentlyActive)
            playing.openIdleGain();

        drops += playing.isSuddenDrop() ? 1 : 0;
        restingBlocks += sustain.isAtRest() ? 1 : 0;
        start += static_cast<size_t>(n);
    }
    // The input reached the paths it was made for, else the comparison proves little.
    // Every click and attack is a transient; the second click of a pair one sample inside
    // the hold-off fires as it ends.
    const std::vector<size_t> transients = transientsOf(input, rate, gate);
    ASSERT_EQ(transients.size(), 21u);
    for (size_t pair = 0; pair < 9; ++pair)
    {
        const int spacing = lengths.holdoff - 1 + static_cast<int>(pair % 3);
        EXPECT_EQ(transients[2 * pair + 1] - transients[2 * pair],
                  static_cast<size_t>(std::max(spacing, lengths.holdoff)))
            << "pair " << pair;
    }
    // A block that holds an attack as well as the drop after it reports the onset alone.
    if (*std::max_element(c.blocks.begin(), c.blocks.end()) <= lengths.dropHoldoff)
    {
        EXPECT_GT(drops, 0);
    }
    EXPECT_GT(restingBlocks, 0);
}

std::vector<FusedCase> fusedCases()
{
    std::vector<FusedCase> all;
    for (const int rate : {44100, 48000, 96000})
    {
        const auto name = [rate](const std::string& blocks)
        { return std::to_string(rate) + "Hz_" + blocks; };
        // The chunk's length at the rate, so that blocks end on chunk ends.
        const int chunk = lengthsAt(rate).chunk;
        const int window = SustainAnalyzer::kWindowSize;
        all.push_back({{name("EverySample")}, rate, {1}});
        all.push_back({{name("Blocks3")}, rate, {3}});
        all.push_back({{name("Blocks128")}, rate, {128}});
        all.push_back({{name("ChunkBlocks")}, rate, {chunk}});
        all.push_back({{name("WindowBlocks")}, rate, {window}});
        all.push_back({{name("LongerThanTheWindow")}, rate, {window + 1, 2 * window + 3}});
        // Lengths from 0 to 700 in a fixed order.
        TestRandom random(static_cast<std::uint32_t>(rate));
        std::vector<int> mixed(97);
        for (int& n : mixed)
            n = static_cast<int>(random.draw24() % 701u);
        all.push_back({{name("Mixed")}, rate, mixed});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engine, FusedAnalysis, ::testing::ValuesIn(fusedCases()),
                         ::testing::PrintToStringParamName());
} // namespace
} // namespace feedback::test
