#include "dsp/Resonator.h"
#include "base/MathConstants.h"
#include "support/BankResponse.h"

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

TEST(Resonator, FirstTuningJumpsLaterOnesGlideOverEightMilliseconds)
{
    constexpr double kRate = 44100.0;
    Resonator resonator;
    resonator.setFrequency(1000.0f, 15.0f, kRate);
    EXPECT_NEAR(centreOf(resonator, 1000.0, kRate), 1000.0, 1e-3) << "at once";
    EXPECT_FLOAT_EQ(resonator.getK(), 1.0f / 15.0f);

    const float from = resonator.getG();
    resonator.setFrequency(2000.0f, 5.0f, kRate);
    EXPECT_EQ(resonator.getG(), from) << "retuning waits for the next sample";
    Resonator reached = resonator;
    for (int i = 0; i < static_cast<int>(kRate); ++i)
        reached.processSample(0.0f);
    EXPECT_NEAR(centreOf(reached, 2000.0, kRate), 2000.0, 0.05) << "the glide's end";

    const int glide = static_cast<int>(std::lround(0.008 * kRate));
    for (int i = 0; i < glide; ++i)
        resonator.processSample(0.0f);
    const float remaining =
        (resonator.getTargetG() - resonator.getG()) / (resonator.getTargetG() - from);
    EXPECT_NEAR(remaining, std::exp(-1.0f), 0.005f);
    EXPECT_NEAR((resonator.getTargetK() - resonator.getK()) / (0.2f - 1.0f / 15.0f),
                std::exp(-1.0f), 0.005f);
}

struct LimitCase
{
    float frequency;
    float q;
    float expectedFrequency;
    float expectedK;
};

class ResonatorLimits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(ResonatorLimits, FrequencyAndDampingStayInRange)
{
    constexpr double kRate = 48000.0;
    const auto& c = GetParam();
    Resonator resonator;
    resonator.setFrequency(c.frequency, c.q, kRate);
    EXPECT_NEAR(centreOf(resonator, c.expectedFrequency, kRate), c.expectedFrequency,
                1e-4 * c.expectedFrequency);
    EXPECT_FLOAT_EQ(resonator.getTargetK(), c.expectedK);
    EXPECT_TRUE(std::isfinite(resonator.processSample(1.0f)));
}

INSTANTIATE_TEST_SUITE_P(Resonator, ResonatorLimits,
                         ::testing::Values(LimitCase{3.0f, 15.0f, 10.0f, 1.0f / 15.0f},
                                           LimitCase{-50.0f, 15.0f, 10.0f, 1.0f / 15.0f},
                                           LimitCase{std::nanf(""), 15.0f, 10.0f, 1.0f / 15.0f},
                                           LimitCase{30000.0f, 15.0f, 21600.0f, 1.0f / 15.0f},
                                           LimitCase{440.0f, 0.01f, 440.0f, 10.0f},
                                           LimitCase{440.0f, -3.0f, 440.0f, 10.0f}));

TEST(Resonator, ResetClearsTheMemoryButKeepsTheTuning)
{
    Resonator resonator;
    resonator.setFrequency(300.0f, 15.0f, 44100.0);
    for (int i = 0; i < 100; ++i)
        resonator.processSample(i % 2 == 0 ? 1.0f : -0.5f);
    ASSERT_NE(resonator.getState1(), 0.0f);
    const float g = resonator.getG();
    resonator.reset();
    EXPECT_EQ(resonator.getState1(), 0.0f);
    EXPECT_EQ(resonator.getState2(), 0.0f);
    EXPECT_EQ(resonator.getG(), g);
    EXPECT_EQ(resonator.processSample(0.0f), 0.0f);
}
} // namespace
} // namespace feedback::dsp
