#include "analysis/SustainAnalyzer.h"
#include "base/Silence.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace feedback::analysis
{
namespace
{
constexpr int kWindow = SustainAnalyzer::kWindowSize;

class SustainAnalyzerTest : public ::testing::Test
{
protected:
    void SetUp() override { analyzer.prepare(kRate); }

    // Feeds a repeating pattern of envelope values and returns the last steadiness.
    float feed(const std::vector<float>& pattern, int samples)
    {
        float s = 0.0f;
        for (int i = 0; i < samples; ++i)
            s = analyzer.process(pattern[static_cast<size_t>(i) % pattern.size()]);
        return s;
    }

    static constexpr double kRate = 48000.0;
    SustainAnalyzer analyzer;
};

// In a quiet window the score only decays: over every stretch of samples it falls by
// exp(-t / 80 ms).
TEST_F(SustainAnalyzerTest, QuietScoreDecaysWithTheEightyMillisecondTimeConstant)
{
    const float steady = feed({0.1f}, 3 * kWindow);
    ASSERT_GT(steady, 0.9f);
    feed({0.0f}, kWindow);
    const float quiet = analyzer.getSteadiness();
    ASSERT_GT(quiet, 0.0f);
    for (int i = 1; i <= static_cast<int>(0.24 * kRate); ++i)
    {
        const float s = analyzer.process(0.0f);
        const double timeConstant = -i / kRate / std::log(s / quiet);
        ASSERT_NEAR(timeConstant, 0.08, 1e-3 * 0.08) << "sample " << i;
    }
}

TEST_F(SustainAnalyzerTest, SteadyEnvelopeClimbsTowardsOneWithTheEightyMillisecondTimeConstant)
{
    const float atFill = feed({0.1f}, kWindow);
    // Once the window holds only the steady level, 1 - steadiness shrinks by e per 80 ms.
    const float later = feed({0.1f}, static_cast<int>(0.08 * kRate));
    EXPECT_NEAR((1.0f - later) / (1.0f - atFill), std::exp(-1.0), 0.01);
    EXPECT_GT(feed({0.1f}, static_cast<int>(kRate)), 0.999f);
}

struct Fluctuation
{
    const char* name;
    std::vector<float> pattern;
    float expectedSteadiness; // 1 - coefficient of variation, or 0 above 1
};

class SustainFluctuation : public ::testing::TestWithParam<Fluctuation>
{
};

TEST_P(SustainFluctuation, SettlesAtOneMinusTheCoefficientOfVariation)
{
    SustainAnalyzer analyzer;
    analyzer.prepare(44100.0);
    const auto& pattern = GetParam().pattern;
    float s = 0.0f;
    for (int i = 0; i < 44100; ++i)
        s = analyzer.process(pattern[static_cast<size_t>(i) % pattern.size()]);
    EXPECT_NEAR(s, GetParam().expectedSteadiness, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Envelopes, SustainFluctuation,
                         ::testing::Values(Fluctuation{"Constant", {0.2f}, 1.0f},
                                           Fluctuation{"CvQuarter", {0.075f, 0.125f}, 0.75f},
                                           Fluctuation{"CvEightTenths", {0.02f, 0.18f}, 0.2f},
                                           // 10 % duty pulses: cv = 3, so the target is 0.
                                           Fluctuation{
                                               "Pulses", {0.3f, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0f}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SustainAnalyzerTest, QuietWindowDecaysByTheCoefficientEverySampleWhateverItsShape)
{
    feed({0.1f}, 3 * kWindow);
    ASSERT_GT(analyzer.getSteadiness(), 0.9f);
    // Flush the window with a wildly fluctuating but quiet envelope (mean 0.00095).
    feed({0.0019f, 0.0f}, kWindow);
    float previous = analyzer.getSteadiness();
    ASSERT_GT(previous, 0.0f);
    // One sample of the 80 ms pole.
    const double kQuietDecay = std::exp(-1.0 / (0.08 * kRate));
    for (int i = 0; i < 1000; ++i)
    {
        const float s = analyzer.process(i % 2 == 0 ? 0.0019f : 0.0f);
        ASSERT_NEAR(s / previous, kQuietDecay, 1e-6) << "sample " << i;
        previous = s;
    }
}

TEST_F(SustainAnalyzerTest, PrepareClearsTheWindowSoANewNoteStartsUnsteady)
{
    feed({0.1f}, 3 * kWindow);
    ASSERT_GT(analyzer.getSteadiness(), 0.9f);

    analyzer.prepare(kRate);
    EXPECT_EQ(analyzer.getSteadiness(), 0.0f);
    // Window, sums and ring position are a fresh analyser's: the same envelope gives the
    // same score, sample for sample, for longer than the window.
    SustainAnalyzer fresh;
    fresh.prepare(kRate);
    SustainAnalyzer prepared = analyzer;
    for (int i = 0; i < 2 * kWindow + 7; ++i)
    {
        const float envelope = 0.1f + 0.01f * static_cast<float>(i % 13);
        ASSERT_EQ(prepared.process(envelope), fresh.process(envelope)) << "sample " << i;
    }

    // Zeros count in the mean: while less than half the window holds the level, cv > 1.
    EXPECT_EQ(feed({0.1f}, kWindow / 2 - 1), 0.0f);
    // Filling the rest lifts it, but only well after the window is full is it steady.
    EXPECT_GT(feed({0.1f}, kWindow / 2 + 1), 0.0f);
    EXPECT_LT(analyzer.getSteadiness(), 0.5f);
}

// The engine reads each block's peak back from the window: for every count and wherever the
// ring stands, the largest of the latest count values fed, whichever of them it is.
TEST_F(SustainAnalyzerTest, LargestOfTheLatestValuesIsTheirPeakWhereverItLies)
{
    std::vector<float> fed;
    std::uint32_t x = 12345u;
    for (int i = 0; i < 3 * kWindow + 37; ++i)
    {
        x = x * 1664525u + 1013904223u;
        // Values from 0 to 1, some exactly 0 and some repeated.
        const float value = (x >> 28) < 3 ? 0.0f : static_cast<float>(x >> 8) / 16777216.0f;
        fed.push_back(value);
        analyzer.process(value);
        const auto done = static_cast<int>(fed.size());
        if (done % 97 != 0 && done % kWindow > 16)
            continue;
        for (const int count : {1, 3, 7, 8, 9, 16, 100, 129, 1000, kWindow - 1, kWindow})
        {
            if (count > done)
                continue;
            const auto latest = fed.end() - count;
            const float peak = *std::max_element(latest, fed.end());
            ASSERT_EQ(analyzer.largestOfLatest(count), peak)
                << "after " << done << " values, count " << count;
        }
    }
    // A peak at either edge of the range read, or just outside it.
    for (const int at : {0, 1, 7, 8, 99})
    {
        analyzer.prepare(kRate);
        for (int i = 0; i < 200; ++i)
            analyzer.process(i == 199 - at ? 0.9f : 0.1f);
        EXPECT_EQ(analyzer.largestOfLatest(at + 1), 0.9f) << at;
        EXPECT_EQ(analyzer.largestOfLatest(at), at == 0 ? 0.0f : 0.1f) << at;
    }
}

// At each trip round the window the sums are rebuilt from it. With values that double
// precision adds exactly (multiples of 1/1024 under 1), the rebuilt sums are the window's
// exact sums rounded once to float, however the values came in: one by one, in runs of
// any length, runs that end on the wrap or run across it, and repeats skipped in one go.
TEST_F(SustainAnalyzerTest, SumsRebuiltAtEachWrapAreTheWindowsExactSums)
{
    std::vector<int> window(kWindow, 0); // the window as counts of 1/1024
    int at = 0;
    std::uint32_t x = 987654321u;
    const auto nextCount = [&x]
    {
        x = x * 1664525u + 1013904223u;
        return static_cast<int>(x >> 22); // 0 to 1023
    };
    const auto expectExactSums = [&](int trip)
    {
        std::int64_t total = 0;
        std::int64_t squares = 0;
        for (const int k : window)
        {
            total += k;
            squares += static_cast<std::int64_t>(k) * k;
        }
        ASSERT_EQ(analyzer.getSum(), static_cast<float>(static_cast<double>(total) / 1024.0))
            << "trip " << trip;
        ASSERT_EQ(analyzer.getSumOfSquares(),
                  static_cast<float>(static_cast<double>(squares) / (1024.0 * 1024.0)))
            << "trip " << trip;
    };
    const int runLengths[] = {1, 7, 64, 1000, 3, 129, 4096, 8, 513};
    size_t r = 0;
    for (int trip = 0; trip < 12; ++trip)
    {
        // Even trips end a run on their last sample; odd ones let a run go on across it.
        const bool endOnWrap = trip % 2 == 0;
        int left = kWindow - at;
        while (left > 0)
        {
            const int length =
                std::min(runLengths[r++ % std::size(runLengths)], endOnWrap ? left : left + 50);
            auto run = analyzer.perSample();
            for (int i = 0; i < length; ++i)
            {
                const int k = nextCount();
                window[static_cast<size_t>(at)] = k;
                at = (at + 1) % kWindow;
                analyzer.next(run, static_cast<float>(k) / 1024.0f);
            }
            analyzer.endRun(run, length);
            left -= length;
        }
        if (endOnWrap)
            expectExactSums(trip);
    }

    // A window of zeros at rest (the score decays to exactly 0 over some seconds), repeats
    // skipped across a wrap from a trip's first slot (the sums are the ring's already) or
    // from within a trip, then new values.
    int check = 12;
    for (const bool fromTripStart : {true, false})
    {
        std::fill(window.begin(), window.end(), 0);
        for (int i = 0; i < kWindow || !analyzer.isAtRest() || (fromTripStart && at != 0); ++i)
        {
            ASSERT_LT(i, 400 * kWindow);
            analyzer.process(0.0f);
            at = (at + 1) % kWindow;
        }
        analyzer.skipRepeats(kWindow + 1234);
        at = (at + 1234) % kWindow;
        // The trip the skip ended in, zeros up to where it stopped, and a whole trip after it.
        for (int pass = 0; pass < 2; ++pass)
        {
            const int toWrap = kWindow - at;
            for (int i = 0; i < toWrap; ++i)
            {
                const int k = nextCount();
                window[static_cast<size_t>(at)] = k;
                at = (at + 1) % kWindow;
                analyzer.process(static_cast<float>(k) / 1024.0f);
            }
            expectExactSums(check++);
        }
    }
}

struct RepeatRun : test::NamedCase
{
    int before;   // quiet values fed one by one first
    int run;      // then one run of this many values
    int sameTail; // of which the last sameTail are another quiet value (or the same as before)
    bool tailAsBefore;
};

class SustainRepeats : public SustainAnalyzerTest, public ::testing::WithParamInterface<RepeatRun>
{
};

// The engine skips a silent block only when the window holds one quiet value throughout: the
// repeats of the last value are counted from the values fed, carried over from earlier runs,
// and never more than the window holds, also after one run longer than the window. Quiet
// values leave the score settled at 0, so the window is at rest exactly when its whole
// length holds one value.
TEST_P(SustainRepeats, WindowIsAtRestExactlyWhenItHoldsOneValueThroughout)
{
    const RepeatRun& c = GetParam();
    const float first = 0.0002f;
    const float tail = c.tailAsBefore ? first : 0.0001f;
    // The prepared window holds zeros.
    std::vector<float> window(static_cast<size_t>(kWindow), 0.0f);
    std::vector<float> fed(static_cast<size_t>(c.before), first);
    for (int i = 0; i < c.run; ++i)
        fed.push_back(i >= c.run - c.sameTail ? tail : 0.0003f);
    for (int i = 0; i < c.before; ++i)
        analyzer.process(first);
    auto run = analyzer.perSample();
    for (auto i = static_cast<size_t>(c.before); i < fed.size(); ++i)
        analyzer.next(run, fed[i]);
    analyzer.endRun(run, c.run);

    window.insert(window.end(), fed.begin(), fed.end());
    const bool oneValue = std::all_of(window.end() - kWindow, window.end(),
                                      [&](float v) { return sameBits(v, window.back()); });
    EXPECT_TRUE(sameBits(analyzer.getLastEnvelope(), fed.back()));
    EXPECT_EQ(analyzer.isAtRest(), oneValue);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SustainRepeats,
    ::testing::Values(RepeatRun{"ShortTail", 100, 300, 20, false},
                      RepeatRun{"WholeRunRepeats", 100, 300, 300, false},
                      RepeatRun{"WholeWindow", 0, kWindow, kWindow, false},
                      RepeatRun{"LongerThanTheWindow", 0, kWindow + 904, kWindow + 904, false},
                      RepeatRun{"TailLongerThanTheWindow", 10, 3 * kWindow, kWindow + 1, false},
                      RepeatRun{"TailWithinALongRun", 10, 2 * kWindow + 5, 1000, false},
                      RepeatRun{"TailOneShortOfTheWindow", 10, 2 * kWindow, kWindow - 1, false},
                      RepeatRun{"CarriesOnFromBefore", 3000, 1096, 1096, true},
                      RepeatRun{"CarriesOnToOneShort", 2999, 1096, 1096, true},
                      RepeatRun{"CarriesOnUntilAChange", 3000, 1096, 1095, true}),
    ::testing::PrintToStringParamName());

struct Burst : test::NamedCase
{
    std::vector<float> pattern;
};

class SustainAfterBurst : public SustainAnalyzerTest, public ::testing::WithParamInterface<Burst>
{
};

// The running sums must forget a burst once it has left the window: the next note's
// steadiness is what it would be on a fresh analyser.
TEST_P(SustainAfterBurst, SumsAndSteadinessForgetItOnceItLeavesTheWindow)
{
    feed(GetParam().pattern, 3 * kWindow + 123);
    feed({0.05f, 0.0502f}, 6 * kWindow);

    SustainAnalyzer fresh;
    fresh.prepare(kRate);
    for (int i = 0; i < 6 * kWindow; ++i)
        fresh.process(i % 2 == 0 ? 0.05f : 0.0502f);

    EXPECT_NEAR(analyzer.getSum(), fresh.getSum(), 1e-3f * fresh.getSum());
    EXPECT_NEAR(analyzer.getSumOfSquares(), fresh.getSumOfSquares(),
                1e-3f * fresh.getSumOfSquares());
    // The note's own coefficient of variation is about 0.002.
    EXPECT_GT(analyzer.getSteadiness(), 0.98f);
}

INSTANTIATE_TEST_SUITE_P(Bursts, SustainAfterBurst,
                         ::testing::Values(Burst{"Loud", {1.0e6f, 3.0e5f, 7.7e5f, 12.0f}},
                                           Burst{"Noisy", {10.0f, 0.3f, 7.1f, 2.2f, 9.9f}},
                                           Burst{"Overflowing", {3.0e38f, 1.0e30f, 2.5e38f}}),
                         ::testing::PrintToStringParamName());
} // namespace
} // namespace feedback::analysis
