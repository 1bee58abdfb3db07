#include "dsp/Resonator.h"
#include "base/MathConstants.h"
#include "support/BankResponse.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
namespace
{

// Where a filter as it stands rings: the centre of its impulse response, looked for near
// `near` Hz.
double centreOf(const Resonator& resonator, double near, double sampleRate)
{
    Resonator copy = resonator;
    copy.reset();
    const auto h = test::impulseResponse(copy, test::responseLength(near, sampleRate));
    return test::soundedPartials(h, {near}, sampleRate)[0].frequency;
}

// Steady-state peak of the response to a sine.
float peakResponse(Resonator& resonator, double frequency, double sampleRate)
{
    const auto total = static_cast<int>(sampleRate); // long enough for Q 15 to settle
    float peak = 0.0f;
    for (int i = 0; i < total; ++i)
    {
        const auto x = static_cast<float>(std::sin(2.0 * kPi * frequency * i / sampleRate));
        const float y = resonator.processSample(x);
        // Only the second half counts, so the build-up of the filter does not enter the peak.
        if (i > total / 2)
            peak = std::max(peak, std::fabs(y));
    }
    return peak;
}

struct GainCase
{
    float centre;
    double sampleRate;
};

class ResonatorGain : public ::testing::TestWithParam<GainCase>
{
};

TEST_P(ResonatorGain, UnityAtTheCentreAndNarrowAroundIt)
{
    const auto [centre, rate] = GetParam();
    Resonator atCentre;
    atCentre.setFrequency(centre, 15.0f, rate);
    // Unity at the centre means that changing Q narrows the band without changing the level of a
    // tone at the centre.
    EXPECT_NEAR(peakResponse(atCentre, centre, rate), 1.0f, 2e-3f);

    // Q 15: an octave away the response is about 1 / (15 * 1.5).
    Resonator octaveUp;
    octaveUp.setFrequency(centre, 15.0f, rate);
    EXPECT_LT(peakResponse(octaveUp, 2.0 * centre, rate), 0.06f);
    Resonator octaveDown;
    octaveDown.setFrequency(centre, 15.0f, rate);
    EXPECT_LT(peakResponse(octaveDown, 0.5 * centre, rate), 0.06f);
}

INSTANTIATE_TEST_SUITE_P(Resonator, ResonatorGain,
                         ::testing::Values(GainCase{100.0f, 44100.0}, GainCase{440.0f, 44100.0},
                                           GainCase{1000.0f, 48000.0}, GainCase{8000.0f, 96000.0}));

// What a filter does with an impulse at this very sample: the first sample of its response,
// the difference between two copies fed 1 and 0 (the filter is linear in its input and its
// memory together), so whatever it still rings with cancels.
double firstResponse(const Resonator& resonator)
{
    Resonator kicked = resonator;
    Resonator still = resonator;
    return static_cast<double>(kicked.processSample(1.0f)) -
           static_cast<double>(still.processSample(0.0f));
}

// The value of a tuning parameter (a frequency at a fixed Q, or a Q at a fixed frequency) for
// which a settled filter answers an impulse as `resonator` does now: `settled(v)` tunes a
// fresh filter to v, whose first response moves one way only as v moves, so bisection finds
// it between `low` and `high`.
template <typename Settled>
double standsAt(const Resonator& resonator, double low, double high, Settled settled)
{
    const double wanted = firstResponse(resonator);
    const bool rising = firstResponse(settled(high)) > firstResponse(settled(low));
    for (int step = 0; step < 60; ++step)
    {
        const double middle = 0.5 * (low + high);
        if ((firstResponse(settled(middle)) < wanted) == rising)
            low = middle;
        else
            high = middle;
    }
    return 0.5 * (low + high);
}

struct GlideCase : test::NamedCase
{
    float fromFrequency;
    float fromQ;
    float toFrequency;
    float toQ;
};

class ResonatorGlide : public ::testing::TestWithParam<GlideCase>
{
};

// The first tuning is taken at once; a retuning waits for the next sample, then the distance to
// the new tuning (in frequency, or in damping 1 / Q) falls by e every 8 ms, to the new centre.
// The filter glides its coefficient, whose warping bends the frequency's path by a few
// hundredths of a percent of the step here.
TEST_P(ResonatorGlide, FirstTuningJumpsLaterOnesGlideOverEightMilliseconds)
{
    constexpr double kRate = 96000.0;
    const auto& c = GetParam();
    Resonator resonator;
    resonator.setFrequency(c.fromFrequency, c.fromQ, kRate);
    EXPECT_NEAR(centreOf(resonator, c.fromFrequency, kRate), c.fromFrequency, 1e-3) << "at once";

    const bool movesFrequency = std::fabs(c.toFrequency - c.fromFrequency) > 0.0f;
    const auto settled = [&](double v)
    {
        Resonator fresh;
        if (movesFrequency)
            fresh.setFrequency(static_cast<float>(v), c.toQ, kRate);
        else
            fresh.setFrequency(c.toFrequency, static_cast<float>(v), kRate);
        return fresh;
    };
    // The distance left, as a share of the whole step.
    const auto remaining = [&](const Resonator& r)
    {
        if (movesFrequency)
        {
            const double f = standsAt(r, 0.5 * std::min(c.fromFrequency, c.toFrequency),
                                      2.0 * std::max(c.fromFrequency, c.toFrequency), settled);
            return (c.toFrequency - f) / (c.toFrequency - c.fromFrequency);
        }
        const double q =
            standsAt(r, 0.5 * std::min(c.fromQ, c.toQ), 2.0 * std::max(c.fromQ, c.toQ), settled);
        return (1.0 / c.toQ - 1.0 / q) / (1.0 / c.toQ - 1.0 / c.fromQ);
    };
    ASSERT_NEAR(remaining(resonator), 1.0, 1e-6) << "the measure itself, before any retuning";

    resonator.setFrequency(c.toFrequency, c.toQ, kRate);
    const double timeConstant = 0.008 * kRate; // samples
    int done = 0;
    for (const double samples : {0.0, 0.5 * timeConstant, timeConstant, 2.0 * timeConstant})
    {
        for (; done < static_cast<int>(samples); ++done)
            resonator.processSample(0.0f);
        // The response reads the coefficients as the next sample moves them.
        EXPECT_NEAR(remaining(resonator), std::exp(-(done + 1) / timeConstant), 5e-4)
            << "after " << done << " samples";
    }
    for (; done < static_cast<int>(kRate); ++done)
        resonator.processSample(0.0f);
    // Within the glide's last rounding: its steps stop short by well under a ten-thousandth.
    EXPECT_NEAR(centreOf(resonator, c.toFrequency, kRate), c.toFrequency, 1e-4 * c.toFrequency)
        << "the glide's end";
}

INSTANTIATE_TEST_SUITE_P(Resonator, ResonatorGlide,
                         ::testing::Values(GlideCase{"Up", 1000.0f, 15.0f, 2000.0f, 15.0f},
                                           GlideCase{"Down", 2000.0f, 5.0f, 1000.0f, 5.0f},
                                           GlideCase{"Narrower", 1000.0f, 5.0f, 1000.0f, 15.0f},
                                           GlideCase{"Wider", 1000.0f, 15.0f, 1000.0f, 5.0f}),
                         ::testing::PrintToStringParamName());

struct BandwidthCase
{
    float centre;
    float askedQ;
    double q;
    double sampleRate;
};

class ResonatorBandwidth : public ::testing::TestWithParam<BandwidthCase>
{
};

// A band-pass of Q passes half the power at centre (sqrt(1 + 1 / (4 Q^2)) +- 1 / (2 Q)); a Q
// under 0.1 is taken as 0.1. The cases sit where the filter's frequency warping moves those
// points by well under a percent.
TEST_P(ResonatorBandwidth, TheQSetsTheHalfPowerPoints)
{
    const auto& c = GetParam();
    Resonator resonator;
    resonator.setFrequency(c.centre, c.askedQ, c.sampleRate);
    const auto h = test::impulseResponse(resonator, test::responseLength(c.centre, c.sampleRate));
    const double middle = std::sqrt(1.0 + 1.0 / (4.0 * c.q * c.q));
    for (const double edge : {middle - 1.0 / (2.0 * c.q), middle + 1.0 / (2.0 * c.q)})
        EXPECT_NEAR(std::abs(test::responseAt(h, edge * c.centre, c.sampleRate)), std::sqrt(0.5),
                    5e-3)
            << edge * c.centre << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Resonator, ResonatorBandwidth,
                         ::testing::Values(BandwidthCase{1000.0f, 15.0f, 15.0, 44100.0},
                                           BandwidthCase{100.0f, 0.1f, 0.1, 48000.0},
                                           BandwidthCase{100.0f, 0.01f, 0.1, 48000.0},
                                           BandwidthCase{100.0f, -3.0f, 0.1, 48000.0}));

struct LimitCase
{
    float frequency;
    float q;
    float expectedFrequency;
    float expectedQ;
};

class ResonatorLimits : public ::testing::TestWithParam<LimitCase>
{
};

// Out of range, a tuning sounds as the nearest one in range: the filter rings where that one's
// centre is measured, and answers an impulse exactly as a filter tuned in range does.
TEST_P(ResonatorLimits, FrequencyAndDampingStayInRange)
{
    constexpr double kRate = 48000.0;
    const auto& c = GetParam();
    Resonator resonator;
    resonator.setFrequency(c.frequency, c.q, kRate);
    EXPECT_NEAR(centreOf(resonator, c.expectedFrequency, kRate), c.expectedFrequency,
                1e-4 * c.expectedFrequency);
    Resonator inRange;
    inRange.setFrequency(c.expectedFrequency, c.expectedQ, kRate);
    const std::size_t length = test::responseLength(c.expectedFrequency, kRate);
    EXPECT_EQ(test::impulseResponse(resonator, length), test::impulseResponse(inRange, length));
    EXPECT_TRUE(std::isfinite(resonator.processSample(1.0f)));
}

INSTANTIATE_TEST_SUITE_P(Resonator, ResonatorLimits,
                         ::testing::Values(LimitCase{3.0f, 15.0f, 10.0f, 15.0f},
                                           LimitCase{-50.0f, 15.0f, 10.0f, 15.0f},
                                           LimitCase{std::nanf(""), 15.0f, 10.0f, 15.0f},
                                           LimitCase{30000.0f, 15.0f, 21600.0f, 15.0f},
                                           LimitCase{440.0f, 0.01f, 440.0f, 0.1f},
                                           LimitCase{440.0f, -3.0f, 440.0f, 0.1f}));

TEST(Resonator, ResetClearsTheMemoryButKeepsTheTuning)
{
    Resonator resonator;
    resonator.setFrequency(300.0f, 15.0f, 44100.0);
    for (int i = 0; i < 100; ++i)
        resonator.processSample(i % 2 == 0 ? 1.0f : -0.5f);
    ASSERT_NE(Resonator(resonator).processSample(0.0f), 0.0f) << "it rings";
    resonator.reset();
    EXPECT_EQ(Resonator(resonator).processSample(0.0f), 0.0f);
    // It answers as a fresh filter of the same tuning.
    Resonator fresh;
    fresh.setFrequency(300.0f, 15.0f, 44100.0);
    const std::size_t length = test::responseLength(300.0, 44100.0);
    EXPECT_EQ(test::impulseResponse(resonator, length), test::impulseResponse(fresh, length));
}
} // namespace
} // namespace feedback::dsp
