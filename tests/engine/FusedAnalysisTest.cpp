// The engine runs its analysers in one loop over a block, cut into stretches at every chunk
// end of the playing detector and every wrap of the steadiness ring, with the hold-offs and
// the envelope's repeats worked out per stretch rather than counted sample by sample. It must
// leave every analyser exactly as the analysers' own per-sample calls leave them, whatever the
// block pattern and wherever an event falls: a transient on the first or last sample of a
// chunk, a second one just inside or just past the hold-off, a drop whose hold-off ends on a
// chunk's end, a block that ends on a chunk's end or on the ring's wrap.

#include "EngineScenario.h"
#include "base/Silence.h"
#include "support/NamedCase.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Every value of the three analysers that a later block can depend on, as bits.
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

std::vector<Field> stateOf(const EnvelopeFollower& follower, const SustainAnalyzer& sustain,
                           const PlayingDetector& playing)
{
    return {
        {"envelope", bits(follower.getEnvelope())},
        {"envelope at rest", flag(follower.isAtRest())},
        {"sum", bits(sustain.getSum())},
        {"sum of squares", bits(sustain.getSumOfSquares())},
        {"steadiness", bits(sustain.getSteadiness())},
        {"last envelope", bits(sustain.getLastEnvelope())},
        {"repeats", sustain.getRepeats()},
        {"window's largest", bits(sustain.largestOfLatest(SustainAnalyzer::kWindowSize))},
        {"steadiness at rest", flag(sustain.isAtRest())},
        {"transient envelope", bits(playing.getTransientEnvelope())},
        {"transient average", bits(playing.getTransientAverage())},
        {"armed", flag(playing.isArmed())},
        {"hold-off count", playing.getHoldoffCount()},
        {"drop hold-off count", playing.getDropHoldoffCount()},
        {"chunk count", playing.getChunkCount()},
        {"onset", flag(playing.isOnset())},
        {"sudden drop", flag(playing.isSuddenDrop())},
        {"recently active", flag(playing.isRecentlyActive())},
        {"level reference", bits(playing.getLevelReference())},
        {"idle gain", bits(playing.getIdleGain())},
        {"playing at rest", flag(playing.isAtRest())},
    };
}

// The first field that differs, or an empty string.
std::string firstDifference(const std::vector<Field>& expected, const std::vector<Field>& got)
{
    for (size_t k = 0; k < expected.size(); ++k)
        if (expected[k].value != got[k].value)
            return std::string(expected[k].name) + ": " + std::to_string(expected[k].value) +
                   " expected, " + std::to_string(got[k].value) + " from the block loop";
    return {};
}

// Where the events fall, from the detector's own hold-off and chunk lengths at the rate.
struct Lengths
{
    int holdoff;
    int dropHoldoff;
    int chunk;
};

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

TEST_P(FusedAnalysis, LeavesEveryAnalyserAsItsPerSampleCalls)
{
    const FusedCase& c = GetParam();
    const auto rate = static_cast<double>(c.rate);
    Engine engine;
    engine.prepare(rate, *std::max_element(c.blocks.begin(), c.blocks.end()));
    engine.setAlwaysRunSamples(true);
    // The references start as copies of the engine's analysers, prepared as it prepares them.
    EnvelopeFollower follower = engine.getView().envelopeFollower;
    SustainAnalyzer sustain = engine.getView().sustainAnalyzer;
    PlayingDetector playing = engine.getView().playingDetector;

    const Lengths lengths{playing.getHoldoffSamples(), playing.getDropHoldoffSamples(),
                          playing.getChunkSamples()};
    std::vector<float> input = eventfulInput(rate, lengths);
    std::vector<float> wet(input.size());
    const Engine::Controls controls = freshSettings().engine;
    DecibelGain gateGain;
    const float gate = gateGain(controls.gateThresholdDecibels);

    std::vector<size_t> transients; // the samples at which the reference saw one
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
            // A transient starts the hold-off's count from 0; the count is at least 1 else.
            if (playing.getHoldoffCount() == 0)
                transients.push_back(start + static_cast<size_t>(i));
        }
        engine.process(input.data() + start, wet.data() + start, n, controls);
        const Engine::BlockReport& report = engine.getLastBlockReport();
        // The noise the engine learns from the hiss is an input of the drop rule, as the
        // block's peak is: the reference takes it for the next block's chunks.
        playing.setNoiseCeiling(engine.getView().playingDetector.getNoiseCeiling());
        playing.process(peak, steadiness, gate, n);
        if (report.model.bloomStarted && !report.recentlyActive)
            playing.openIdleGain();

        ASSERT_TRUE(sameBits(report.inputLevel, peak)) << "block " << b;
        ASSERT_TRUE(sameBits(report.steadiness, steadiness)) << "block " << b;
        const Engine::View view = engine.getView();
        const std::string difference = firstDifference(
            stateOf(follower, sustain, playing),
            stateOf(view.envelopeFollower, view.sustainAnalyzer, view.playingDetector));
        ASSERT_TRUE(difference.empty()) << "block " << b << " (samples " << start << " to "
                                        << start + static_cast<size_t>(n) << "): " << difference;

        drops += playing.isSuddenDrop() ? 1 : 0;
        restingBlocks += sustain.isAtRest() ? 1 : 0;
        start += static_cast<size_t>(n);
    }
    // The input reached the paths it was made for, else the comparison proves little.
    // Every click and attack is a transient; the second click of a pair one sample inside
    // the hold-off fires as it ends.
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
        PlayingDetector detector;
        detector.prepare(rate);
        const int chunk = detector.getChunkSamples();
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
