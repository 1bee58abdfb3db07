#include "analysis/EnvelopeFollower.h"

#include <gtest/gtest.h>

#include <cmath>

namespace feedback::analysis
{
namespace
{
class EnvelopeTimeConstants : public ::testing::TestWithParam<double>
{
};

TEST_P(EnvelopeTimeConstants, CoefficientsComeFromTheRateInSinglePrecision)
{
    const double rate = GetParam();
    EnvelopeFollower follower;
    follower.prepare(rate, 0.005f, 0.1f);
    const auto r = static_cast<float>(rate);
    EXPECT_EQ(follower.getAttackCoeff(), std::exp(-1.0f / (0.005f * r)));
    EXPECT_EQ(follower.getReleaseCoeff(), std::exp(-1.0f / (0.1f * r)));
}

TEST_P(EnvelopeTimeConstants, RisesWithTheAttackTimeAndFallsWithTheReleaseTime)
{
    const double rate = GetParam();
    EnvelopeFollower follower;
    follower.prepare(rate, 0.005f, 0.1f);
    constexpr float kAmplitude = 0.5f;

    const auto attackSamples = static_cast<int>(std::lround(0.005 * rate));
    float e = 0.0f;
    for (int i = 0; i < attackSamples; ++i)
        e = follower.processSample(kAmplitude);
    EXPECT_NEAR(e / kAmplitude, 1.0 - std::exp(-1.0), 0.005);

    for (int i = 0; i < 20 * attackSamples; ++i)
        e = follower.processSample(kAmplitude);
    EXPECT_NEAR(e, kAmplitude, 1e-4);

    const float held = e;
    const auto releaseSamples = static_cast<int>(std::lround(0.1 * rate));
    for (int i = 0; i < releaseSamples; ++i)
        e = follower.processSample(0.0f);
    EXPECT_NEAR(e / held, std::exp(-1.0), 0.005);
}

INSTANTIATE_TEST_SUITE_P(Rates, EnvelopeTimeConstants,
                         ::testing::Values(44100.0, 48000.0, 96000.0));

TEST(EnvelopeFollower, NegativeSamplesCountByTheirMagnitude)
{
    EnvelopeFollower rectified;
    EnvelopeFollower alternating;
    rectified.prepare(48000.0, 0.005f, 0.1f);
    alternating.prepare(48000.0, 0.005f, 0.1f);
    for (int i = 0; i < 2000; ++i)
    {
        const float x = 0.3f * std::sin(0.01f * static_cast<float>(i)) + 0.05f;
        ASSERT_EQ(alternating.processSample(i % 2 == 0 ? x : -x),
                  rectified.processSample(std::fabs(x)));
    }
    EXPECT_GT(rectified.getEnvelope(), 0.0f);
}

TEST(EnvelopeFollower, PrepareClearsTheLevel)
{
    EnvelopeFollower follower;
    follower.prepare(44100.0, 0.005f, 0.1f);
    for (int i = 0; i < 500; ++i)
        follower.processSample(0.8f);
    ASSERT_GT(follower.getEnvelope(), 0.5f);
    follower.prepare(44100.0, 0.005f, 0.1f);
    EXPECT_EQ(follower.getEnvelope(), 0.0f);
    // The first sample after prepare rises from zero by one attack step.
    EXPECT_FLOAT_EQ(follower.processSample(-1.0f), 1.0f - follower.getAttackCoeff());
}
} // namespace
} // namespace feedback::analysis
