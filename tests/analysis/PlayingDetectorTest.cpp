#include "analysis/PlayingDetector.h"
#include "analysis/EnvelopeFollower.h"
#include "analysis/SustainAnalyzer.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace feedback::analysis
{
namespace
{
using test::NoiseSource;

constexpr double kRate = 44100.0;
constexpr float kGate = 0.01f; // -40 dB

int samples(double seconds, double rate = kRate)
{
    return static_cast<int>(std::lround(seconds * rate));
}

// Adds a picked note: a 2 ms burst of noise for the pick, then a decaying harmonic tone.
void addPluck(std::vector<float>& signal, int start, double frequency, float amplitude,
              double decaySeconds, double rate = kRate, uint32_t seed = 1)
{
    NoiseSource noise(seed);
    const int burst = samples(0.002, rate);
    for (size_t i = static_cast<size_t>(start); i < signal.size(); ++i)
    {
        const double t = static_cast<double>(i - static_cast<size_t>(start)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 4; ++h)
            v += std::sin(kTwoPi * frequency * h * t) / h;
        v *= 0.5 * amplitude * std::exp(-t / decaySeconds);
        if (static_cast<int>(i) - start < burst)
            v += noise.next(amplitude);
        signal[i] += static_cast<float>(v);
    }
}

// The per-sample and per-block calls of the pipeline, with what the detector latched
// before each process call.
class DetectorDriver
{
public:
    struct Block
    {
        int64_t start = 0;
        int length = 0;
        bool transientSeen = false;
        bool onset = false;
        bool ringingPick = false;
        bool suddenDrop = false;
        bool recentlyActive = false;
        float gainStart = 1.0f;
        float gain = 1.0f;
    };

    explicit DetectorDriver(double rate = kRate, float gate = kGate)
        : gateLinear(gate)
    {
        follower.prepare(rate);
        follower.setTimes(0.005f, 0.1f);
        sustain.prepare(rate);
        detector.prepare(rate);
    }

    std::vector<Block> run(const std::vector<float>& signal, int blockSize)
    {
        std::vector<Block> blocks;
        for (size_t start = 0; start < signal.size(); start += static_cast<size_t>(blockSize))
        {
            Block b;
            b.start = static_cast<int64_t>(start);
            b.length =
                static_cast<int>(std::min(signal.size() - start, static_cast<size_t>(blockSize)));
            float peak = 0.0f;
            float steadiness = 0.0f;
            for (int i = 0; i < b.length; ++i)
            {
                const float x = signal[start + static_cast<size_t>(i)];
                const float e = follower.processSample(x);
                peak = std::max(peak, e);
                steadiness = sustain.process(e);
                detector.pushSample(x);
            }
            b.transientSeen = detector.perSample().transientSeen;
            detector.process(peak, steadiness, gateLinear, b.length);
            b.onset = detector.isOnset();
            b.ringingPick = detector.isRingingPick();
            b.suddenDrop = detector.isSuddenDrop();
            b.recentlyActive = detector.isRecentlyActive();
            b.gainStart = detector.getIdleGainStart();
            b.gain = detector.getIdleGain();
            blocks.push_back(b);
        }
        return blocks;
    }

    EnvelopeFollower follower;
    SustainAnalyzer sustain;
    PlayingDetector detector;
    float gateLinear;
};

std::vector<int64_t> onsetStarts(const std::vector<DetectorDriver::Block>& blocks)
{
    std::vector<int64_t> starts;
    for (const auto& b : blocks)
        if (b.onset)
            starts.push_back(b.start);
    return starts;
}

std::vector<int64_t> dropStarts(const std::vector<DetectorDriver::Block>& blocks)
{
    std::vector<int64_t> starts;
    for (const auto& b : blocks)
        if (b.suddenDrop)
            starts.push_back(b.start);
    return starts;
}

struct TimeCase
{
    const char* name;
    int (*samples)(const PlayingDetector&);
    double milliseconds;
};

class PlayingDetectorTimes : public ::testing::TestWithParam<TimeCase>
{
};

// Each time is its nominal length at every rate, to within the sample that rounding of
// the length may cost.
TEST_P(PlayingDetectorTimes, AreTheirNominalLengthsAtEveryRate)
{
    const auto& c = GetParam();
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        PlayingDetector detector;
        detector.prepare(rate);
        const double ms = 1000.0 * c.samples(detector) / rate;
        EXPECT_NEAR(ms, c.milliseconds, 1.5 * 1000.0 / rate) << rate << " Hz";
        EXPECT_TRUE(detector.perSample().armed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Times, PlayingDetectorTimes,
    ::testing::Values(
        TimeCase{"TransientHoldoff",
                 [](const PlayingDetector& d) { return d.perSample().holdoffSamples; }, 40.0},
        TimeCase{"PeakChunk", [](const PlayingDetector& d) { return d.perSample().chunkSamples; },
                 5.0},
        TimeCase{"DropHoldoff",
                 [](const PlayingDetector& d) { return d.perSample().dropHoldoffSamples; }, 110.0},
        TimeCase{"IdleAfter",
                 [](const PlayingDetector& prepared)
                 {
                     // A pick, then one-sample blocks of silence until the player is idle.
                     PlayingDetector d = prepared;
                     d.process(0.5f, 0.0f, kGate, 1);
                     int quiet = 0;
                     for (; d.isRecentlyActive() && quiet < 1 << 20; ++quiet)
                         d.process(0.0f, 0.0f, kGate, 1);
                     return quiet;
                 },
                 220.0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PlayingDetector, StartsIdleWithFullGain)
{
    PlayingDetector detector;
    detector.prepare(kRate);
    for (int i = 0; i < 512; ++i)
        detector.pushSample(0.0f);
    detector.process(0.0f, 0.0f, kGate, 512);
    EXPECT_FALSE(detector.isOnset());
    EXPECT_FALSE(detector.isSuddenDrop());
    EXPECT_FALSE(detector.isRecentlyActive());
    EXPECT_EQ(detector.getIdleGainStart(), 1.0f);
    EXPECT_EQ(detector.getIdleGain(), 1.0f);
}

TEST(PlayingDetector, PickedNoteGivesOneOnsetAndTheGainStartsFallingInThatBlock)
{
    std::vector<float> signal(static_cast<size_t>(samples(2.0)), 0.0f);
    const int start = samples(0.3) + 100;
    addPluck(signal, start, 196.0, 0.4f, 3.0);
    DetectorDriver driver;
    const auto blocks = driver.run(signal, 512);

    const auto onsets = onsetStarts(blocks);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_EQ(onsets[0], start / 512 * 512);
    const auto& onsetBlock = blocks[static_cast<size_t>(start / 512)];
    EXPECT_TRUE(onsetBlock.transientSeen);
    EXPECT_EQ(onsetBlock.gainStart, 1.0f);
    EXPECT_LT(onsetBlock.gain, 1.0f);
    EXPECT_TRUE(onsetBlock.recentlyActive);
    // Once the ringing note is steady the player counts as idle and the gain reopens.
    EXPECT_FALSE(blocks.back().recentlyActive);
    EXPECT_GT(blocks.back().gain, 0.5f);
    EXPECT_TRUE(dropStarts(blocks).empty());
}

TEST(PlayingDetector, TransientBelowHalfTheGateIsNoOnsetAndIsDropped)
{
    std::vector<float> signal(static_cast<size_t>(samples(0.5)), 0.0f);
    addPluck(signal, samples(0.1), 196.0, 0.004f, 1.0);
    DetectorDriver driver;
    const auto blocks = driver.run(signal, 512);
    EXPECT_TRUE(
        std::any_of(blocks.begin(), blocks.end(), [](const auto& b) { return b.transientSeen; }));
    EXPECT_TRUE(onsetStarts(blocks).empty());
    EXPECT_FALSE(driver.detector.perSample().transientSeen);
}

TEST(PlayingDetector, LevelJumpWithoutTransientIsAnOnsetOnlyInItsFirstBlock)
{
    // A smooth 100 Hz swell carries too little above 2 kHz for the transient detector at
    // a -20 dB gate; the jump of the block peak alone makes the onset.
    std::vector<float> signal(static_cast<size_t>(samples(1.0)), 0.0f);
    const int start = samples(0.2);
    const int ramp = samples(0.03);
    for (size_t i = static_cast<size_t>(start); i < signal.size(); ++i)
    {
        const double k = static_cast<double>(i) - start;
        const double fade = k < ramp ? 0.5 - 0.5 * std::cos(0.5 * kTwoPi * k / ramp) : 1.0;
        signal[i] = static_cast<float>(0.5 * fade * std::sin(kTwoPi * 100.0 * k / kRate));
    }
    DetectorDriver driver(kRate, 0.1f);
    const auto blocks = driver.run(signal, 256);
    EXPECT_TRUE(
        std::none_of(blocks.begin(), blocks.end(), [](const auto& b) { return b.transientSeen; }));
    const auto onsets = onsetStarts(blocks);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_GE(onsets[0], start - 256);
    EXPECT_LE(onsets[0], start + ramp);
}

TEST(PlayingDetector, SecondTransientInsideTheHoldoffCountsOnceAndALaterOneCountsAgain)
{
    std::vector<float> signal(static_cast<size_t>(samples(0.6)), 0.0f);
    const int first = samples(0.1);
    addPluck(signal, first, 330.0, 0.3f, 0.05, kRate, 1);
    addPluck(signal, first + samples(0.03), 330.0, 0.3f, 0.05, kRate, 2);
    const int third = first + samples(0.3) + 100; // early in its block, like the first
    addPluck(signal, third, 330.0, 0.3f, 0.05, kRate, 3);
    DetectorDriver driver;
    const auto blocks = driver.run(signal, 256);
    int transients = 0;
    for (const auto& b : blocks)
        transients += b.transientSeen ? 1 : 0;
    EXPECT_EQ(transients, 2);
    const auto onsets = onsetStarts(blocks);
    ASSERT_EQ(onsets.size(), 2u);
    EXPECT_EQ(onsets[0], first / 256 * 256);
    EXPECT_EQ(onsets[1], third / 256 * 256);
}

TEST(PlayingDetector, RearmsOnlyAfterTheTransientEnvelopeFallsBackTowardsItsAverage)
{
    // High-frequency noise that keeps growing fires one transient and then stays far above
    // its slow average, so the detector stays disarmed past the hold-off. Once the noise
    // holds its level the average catches up and the detector re-arms.
    const int start = samples(0.1);
    const int growEnd = start + samples(0.15);
    std::vector<float> signal(static_cast<size_t>(samples(0.8)), 0.0f);
    NoiseSource noise(4);
    for (int i = start; i < static_cast<int>(signal.size()); ++i)
    {
        const double t = static_cast<double>(std::min(i, growEnd) - start) / kRate;
        signal[static_cast<size_t>(i)] =
            noise.next(static_cast<float>(0.0002 * std::exp(t / 0.02)));
    }
    PlayingDetector detector;
    detector.prepare(kRate);
    int transients = 0;
    bool disarmedAfterHoldoff = false;
    bool rearmedWhileSteady = false;
    for (int i = 0; i < static_cast<int>(signal.size()); ++i)
    {
        detector.pushSample(signal[static_cast<size_t>(i)]);
        if (detector.perSample().transientSeen)
        {
            ++transients;
            detector.process(0.0f, 0.0f, kGate, 1); // consume the latch
        }
        if (i == start + samples(0.12))
            disarmedAfterHoldoff = !detector.perSample().armed;
        if (i > growEnd)
            rearmedWhileSteady = rearmedWhileSteady || detector.perSample().armed;
    }
    EXPECT_EQ(transients, 1);
    EXPECT_TRUE(disarmedAfterHoldoff);
    EXPECT_TRUE(rearmedWhileSteady);
}

class PlayingDetectorAttackPosition : public ::testing::TestWithParam<int>
{
};

TEST_P(PlayingDetectorAttackPosition, OneAttackGivesOneOnsetWhereverItFallsInTheBlock)
{
    // Over a quieter ringing note, a pick late in a block may fire the transient there
    // while the block peak has not yet doubled; the doubling in the next block is the
    // same attack, not a second one.
    constexpr int kBlock = 256;
    std::vector<float> signal(static_cast<size_t>(samples(1.6)), 0.0f);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] =
            static_cast<float>(0.04 * std::sin(kTwoPi * 196.0 * static_cast<double>(i) / kRate));
    const int pick = 100 * kBlock + GetParam();
    addPluck(signal, pick, 294.0, 0.3f, 0.3);
    DetectorDriver driver;
    const auto blocks = driver.run(signal, kBlock);
    std::vector<int64_t> late;
    for (int64_t start : onsetStarts(blocks))
        if (start >= pick - kBlock)
            late.push_back(start);
    ASSERT_EQ(late.size(), 1u) << "second onset at block " << late.back() / kBlock;
    EXPECT_EQ(late[0], pick / kBlock * kBlock);
}

INSTANTIATE_TEST_SUITE_P(OffsetsInBlock, PlayingDetectorAttackPosition,
                         ::testing::Values(0, 64, 128, 192, 224, 240, 248, 252));

TEST(PlayingDetector, EnvelopeRippleAtTheEndOfAJumpRunIsNoNewOnsetWithShortBlocks)
{
    // A smooth low note: no transient at a -20 dB gate, one level-jump onset. With 64-sample
    // blocks the block peak follows the envelope's ripple, which flickers around twice the
    // slowly rising level reference when the jump run ends.
    std::vector<float> signal(static_cast<size_t>(samples(1.5)), 0.0f);
    const int ramp = samples(0.03);
    for (int i = 0; i < static_cast<int>(signal.size()); ++i)
    {
        const double fade = i < ramp ? 0.5 - 0.5 * std::cos(0.5 * kTwoPi * i / ramp) : 1.0;
        signal[static_cast<size_t>(i)] =
            static_cast<float>(0.3 * fade * std::sin(kTwoPi * 82.4 * i / kRate));
    }
    for (int blockSize : {64, 32, 512})
    {
        DetectorDriver driver(kRate, 0.1f);
        const auto blocks = driver.run(signal, blockSize);
        EXPECT_TRUE(std::none_of(blocks.begin(), blocks.end(),
                                 [](const auto& b) { return b.transientSeen; }));
        EXPECT_EQ(onsetStarts(blocks).size(), 1u) << blockSize << "-sample blocks";
    }
}

TEST(PlayingDetector, LevelJumpRunEndsAfterTheHoldoffWithoutJumps)
{
    // Block peaks fed directly: a jump, 30 ms without, a jump (the same run), then 45 ms
    // without and a jump (a new run).
    PlayingDetector detector;
    detector.prepare(kRate);
    const auto block = [&](float peak, int n)
    {
        detector.process(peak, 1.0f, kGate, n);
        return detector.isOnset();
    };
    EXPECT_TRUE(block(0.5f, 64));
    EXPECT_FALSE(block(0.001f, samples(0.03)));
    EXPECT_FALSE(block(0.5f, 64));
    EXPECT_FALSE(block(0.001f, samples(0.045)));
    EXPECT_TRUE(block(0.5f, 64));
    // With blocks longer than the hold-off a single quiet block ends the run.
    EXPECT_FALSE(block(0.001f, 2048));
    EXPECT_TRUE(block(0.5f, 2048));
    EXPECT_FALSE(block(0.9f, 2048));
}

struct DropCase
{
    const char* name;
    float amplitude;
    double cutAfterPick;          // seconds from the pick to the cut; negative: no cut
    double fadeDecibelsPerSecond; // 0: hold the level until the cut
    bool expectDrop;
};

class PlayingDetectorDrops : public ::testing::TestWithParam<DropCase>
{
};

TEST_P(PlayingDetectorDrops, LevelCollapsingWithinFifteenMillisecondsIsASuddenDrop)
{
    const auto& c = GetParam();
    const int pick = samples(0.2);
    std::vector<float> signal(static_cast<size_t>(samples(1.5)), 0.0f);
    addPluck(signal, pick, 196.0, c.amplitude, 0.01);
    // Cut at a zero crossing, as a hand stopping the string does not click.
    const double period = kRate / 196.0;
    const int cut =
        c.cutAfterPick < 0.0
            ? static_cast<int>(signal.size())
            : pick + static_cast<int>(std::ceil(std::round(c.cutAfterPick * 196.0) * period));
    for (int i = pick; i < cut; ++i)
    {
        const double t = static_cast<double>(i - pick) / kRate;
        const double gain = std::pow(10.0, -c.fadeDecibelsPerSecond * t / 20.0);
        signal[static_cast<size_t>(i)] +=
            static_cast<float>(c.amplitude * gain * std::sin(kTwoPi * 196.0 * t));
    }
    DetectorDriver driver;
    const auto blocks = driver.run(signal, 512);
    const auto drops = dropStarts(blocks);
    if (!c.expectDrop)
    {
        EXPECT_TRUE(drops.empty()) << "first drop at sample " << drops.front();
        return;
    }
    // The collapse is reported from the block that sees it for as long as the 80 ms
    // history still holds the level from before the stop.
    ASSERT_FALSE(drops.empty());
    EXPECT_GE(drops.front() + 512, cut);
    EXPECT_LE(drops.front(), cut + samples(0.025));
    EXPECT_LE(drops.back(), cut + samples(0.095));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, PlayingDetectorDrops,
    ::testing::Values(DropCase{"StoppedDead", 0.3f, 0.5, 0.0, true},
                      DropCase{"StoppedDeadWhileDecaying", 0.3f, 0.8, 20.0, true},
                      DropCase{"GuitarLikeDecayIsNoDrop", 0.3f, -1.0, 40.0, false},
                      DropCase{"InsideTheHoldoffAfterThePick", 0.3f, 0.02, 0.0, false},
                      DropCase{"BelowHalfTheGate", 0.004f, 0.5, 0.0, false},
                      DropCase{"AboveHalfTheGate", 0.007f, 0.5, 0.0, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PlayingDetector, OnsetInTheSameBlockHidesTheDrop)
{
    // With 2048-sample blocks the drop is noticed within 4 chunks of the cut and a new
    // pick later in the same block still gives that block's onset.
    const int blockSize = 2048;
    const int pick = samples(0.1);
    const double period = kRate / 220.0;
    // The first zero crossing of the tone after 100 samples into block 20.
    const int cut =
        pick +
        static_cast<int>(std::ceil(std::ceil((20 * blockSize + 100 - pick) / period) * period));
    const auto makeSignal = [&](bool repick)
    {
        std::vector<float> s(static_cast<size_t>(samples(1.0)), 0.0f);
        addPluck(s, pick, 220.0, 0.3f, 0.01);
        for (int i = pick; i < cut; ++i)
            s[static_cast<size_t>(i)] +=
                static_cast<float>(0.3 * std::sin(kTwoPi * 220.0 * (i - pick) / kRate));
        for (int i = cut; i < static_cast<int>(s.size()); ++i)
            s[static_cast<size_t>(i)] = 0.0f;
        if (repick)
            addPluck(s, cut + 1500, 330.0, 0.3f, 0.5, kRate, 5);
        return s;
    };
    DetectorDriver plain;
    const auto plainBlocks = plain.run(makeSignal(false), blockSize);
    ASSERT_TRUE(plainBlocks[20].suddenDrop);

    DetectorDriver repicked;
    const auto repickedBlocks = repicked.run(makeSignal(true), blockSize);
    EXPECT_TRUE(repickedBlocks[20].onset);
    EXPECT_FALSE(repickedBlocks[20].suddenDrop);
    EXPECT_TRUE(dropStarts(repickedBlocks).empty());
}

// Blocks of 512 samples: 9701 quiet samples (0.22 s) make the player idle, so 18 quiet
// blocks are too few and the 19th is enough.
constexpr int kQuietBlocksToIdle = 19;

TEST(PlayingDetector, LoudUnsteadyPlayingStaysActiveWithoutFurtherOnsets)
{
    PlayingDetector detector;
    detector.prepare(kRate);
    int onsets = 0;
    for (int block = 0; block < 60; ++block)
    {
        detector.process(0.5f, 0.1f, kGate, 512);
        onsets += detector.isOnset() ? 1 : 0;
        ASSERT_TRUE(detector.isRecentlyActive()) << block;
    }
    EXPECT_EQ(onsets, 1);
    // The same level, now steady, lets quiet time build up from the last unsteady block.
    for (int block = 1; block <= kQuietBlocksToIdle; ++block)
    {
        detector.process(0.5f, 0.15f, kGate, 512);
        EXPECT_EQ(detector.isRecentlyActive(), block < kQuietBlocksToIdle) << block;
    }
}

// The gain's time constants measured block by block: -t / ln(distance still to go).
TEST(PlayingDetector, IdleAfterTheQuietTimeAndTheGainFollowsItsTwoTimeConstants)
{
    PlayingDetector detector;
    detector.prepare(kRate);
    const auto elapsed = [](int blocks) { return blocks * 512 / kRate; };
    detector.process(0.5f, 0.0f, kGate, 512); // a jump from silence: onset
    ASSERT_TRUE(detector.isOnset());
    // Activity closes the gain from 1 with a 45 ms time constant, until the player is idle.
    EXPECT_NEAR(-elapsed(1) / std::log(detector.getIdleGain()), 0.045, 1e-3 * 0.045);
    for (int block = 1; block < kQuietBlocksToIdle; ++block)
    {
        const float before = detector.getIdleGain();
        detector.process(0.0f, 0.0f, kGate, 512);
        ASSERT_TRUE(detector.isRecentlyActive()) << block;
        EXPECT_EQ(detector.getIdleGainStart(), before) << block;
        ASSERT_NEAR(-elapsed(block + 1) / std::log(detector.getIdleGain()), 0.045, 1e-3 * 0.045)
            << block;
    }
    // Idle, it opens again with a 0.5 s time constant from where it had got to.
    const float closed = detector.getIdleGain();
    for (int block = 1; block <= 100; ++block)
    {
        const float before = detector.getIdleGain();
        detector.process(0.0f, 0.0f, kGate, 512);
        ASSERT_FALSE(detector.isRecentlyActive()) << block;
        EXPECT_EQ(detector.getIdleGainStart(), before) << block;
        const double remaining = (1.0 - detector.getIdleGain()) / (1.0 - closed);
        ASSERT_NEAR(-elapsed(block) / std::log(remaining), 0.5, 1e-3 * 0.5) << block;
    }

    for (int block = 0; block < 1000; ++block)
        detector.process(0.0f, 0.0f, kGate, 512);
    EXPECT_FALSE(detector.isRecentlyActive());
    // Single-precision rounding leaves the smoothed gain a few ulps short of 1.
    EXPECT_NEAR(detector.getIdleGain(), 1.0f, 2e-6);
}

// The smallest block peak of numSamples that the detector, after what it has seen, takes for
// an attack; found on copies of it, so the detector itself moves on untouched.
float attackThreshold(const PlayingDetector& detector, int numSamples)
{
    float quiet = 0.0f;
    float attack = 1.0f;
    while (std::nextafter(quiet, attack) < attack)
    {
        const float peak = 0.5f * (quiet + attack);
        PlayingDetector probe = detector;
        probe.process(peak, 1.0f, kGate, numSamples);
        (probe.isOnset() ? attack : quiet) = peak;
    }
    return attack;
}

// The level an attack must jump over follows a step of the block peak with a 0.35 s time
// constant, and a lower peak at once: measured as the attack threshold against that of a
// detector long settled at the step's level.
TEST(PlayingDetector, AttackThresholdRisesSlowlyWithTheLevelAndFallsAtOnce)
{
    PlayingDetector settled;
    settled.prepare(kRate);
    for (int block = 0; block < 2000; ++block)
        settled.process(0.4f, 1.0f, kGate, 512);
    const float full = attackThreshold(settled, 512);
    ASSERT_GT(full, 0.4f);
    ASSERT_LT(full, 1.0f);

    PlayingDetector detector;
    detector.prepare(kRate);
    int measured = 0;
    for (int block = 1; block <= 60; ++block)
    {
        detector.process(0.4f, 1.0f, kGate, 512);
        // While the level still rises fast, every block is a jump and the hold-off between
        // attacks lets none through: the threshold shows from the block after that.
        const float threshold = attackThreshold(detector, 512);
        if (threshold >= 1.0f)
            continue;
        ++measured;
        const double remaining = 1.0 - threshold / static_cast<double>(full);
        ASSERT_NEAR(-block * 512 / kRate / std::log(remaining), 0.35, 1e-3 * 0.35) << block;
    }
    EXPECT_GE(measured, 30);

    detector.process(0.1f, 1.0f, kGate, 512);
    EXPECT_NEAR(attackThreshold(detector, 512) / full, 0.25, 1e-5);
}

TEST(PlayingDetector, EmptyBlockLeavesTheGainWhereItIs)
{
    PlayingDetector detector;
    detector.prepare(kRate);
    detector.process(0.5f, 0.0f, kGate, 512);
    const float gain = detector.getIdleGain();
    detector.process(0.0f, 0.0f, kGate, 0);
    EXPECT_EQ(detector.getIdleGain(), gain);
    EXPECT_EQ(detector.getIdleGainStart(), gain);
}

TEST(PlayingDetector, EmptyBlockDuringARingingNoteIsNoAttack)
{
    PlayingDetector detector;
    detector.prepare(kRate);
    // Long enough for the level reference to settle, so the note no longer jumps.
    for (int block = 0; block < 200; ++block)
        detector.process(0.2f, 0.9f, kGate, 256);
    const float threshold = attackThreshold(detector, 256);
    ASSERT_GT(threshold, 0.2f);

    detector.process(0.0f, 0.0f, kGate, 0);
    EXPECT_FALSE(detector.isOnset());
    EXPECT_EQ(attackThreshold(detector, 256), threshold);
    detector.process(0.2f, 0.9f, kGate, 256);
    EXPECT_FALSE(detector.isOnset());
    EXPECT_FALSE(detector.isRecentlyActive());
}

TEST(PlayingDetector, OpenIdleGainSetsBothEndsOfTheRamp)
{
    PlayingDetector detector;
    detector.prepare(kRate);
    detector.process(0.5f, 0.0f, kGate, 512);
    ASSERT_LT(detector.getIdleGain(), 0.9f);
    detector.openIdleGain();
    EXPECT_EQ(detector.getIdleGainStart(), 1.0f);
    EXPECT_EQ(detector.getIdleGain(), 1.0f);
}

// The drop's threshold, half the gate, is shown by the drops below and above it.
TEST(PlayingDetector, GateSetsTheTransientThresholdOfTheFollowingBlocks)
{
    PlayingDetector detector;
    detector.prepare(kRate);
    EXPECT_EQ(detector.perSample().transientThreshold, 0.0005f);
    detector.process(0.0f, 0.0f, 0.1f, 64);
    EXPECT_EQ(detector.perSample().transientThreshold, 0.05f * 0.1f);
}

// Picks over strings that still ring, and ringing strings picked no more: the later pick is
// heard, as an onset or as a pick over ringing strings, within 30 ms of where it was played;
// nothing else is, however the notes ring and whatever the block size.
struct RingingCase
{
    const char* name;
    double secondAt;       // seconds; the second string's pick, 0 for none
    float secondAmplitude; // against the first string's 0.4
    double secondFrequency;
};

class PlayingDetectorRinging : public ::testing::TestWithParam<std::tuple<RingingCase, int>>
{
};

TEST_P(PlayingDetectorRinging, HearsEveryPickAndNothingElse)
{
    const auto& [c, blockSize] = GetParam();
    std::vector<float> signal(static_cast<size_t>(samples(1.5)), 0.0f);
    const int first = samples(0.2);
    addPluck(signal, first, 330.0, 0.4f, 1.0, kRate, 1);
    const int second = c.secondAt > 0.0 ? first + samples(c.secondAt) : -1;
    if (second >= 0)
        addPluck(signal, second, c.secondFrequency, c.secondAmplitude * 0.4f, 1.0, kRate, 2);
    DetectorDriver driver;
    const auto blocks = driver.run(signal, blockSize);

    int heardSecond = 0;
    for (const auto& b : blocks)
    {
        if (!b.onset && !b.ringingPick)
            continue;
        const int64_t end = b.start + b.length;
        if (b.start <= first + samples(0.03) && end > first)
            continue; // the first pick
        if (second >= 0 && b.start <= second + samples(0.03) && end > second)
        {
            ++heardSecond;
            continue;
        }
        ADD_FAILURE() << (b.onset ? "an onset" : "a pick over ringing strings") << " at "
                      << static_cast<double>(b.start) / kRate << " s, where nothing was picked";
    }
    if (second >= 0)
    {
        EXPECT_EQ(heardSecond, 1) << "the second pick";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayingDetectorRinging,
    ::testing::Combine(::testing::Values(RingingCase{"OneStringRinging", 0.0, 0.0f, 0.0},
                                         RingingCase{"LoudFourthAbove", 0.15, 1.0f, 440.0},
                                         RingingCase{"SoftFourthAbove", 0.15, 0.2f, 440.0},
                                         RingingCase{"SofterThirdAbove", 0.15, 0.15f, 415.3},
                                         RingingCase{"FifthBelowLater", 0.3, 0.7f, 220.0}),
                       ::testing::Values(32, 128, 512)),
    [](const auto& test)
    {
        return std::string(std::get<0>(test.param).name) + "_" +
               std::to_string(std::get<1>(test.param));
    });
} // namespace
} // namespace feedback::analysis
