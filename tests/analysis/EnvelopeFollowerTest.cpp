#include "analysis/EnvelopeFollower.h"
#include "base/FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace feedback::analysis
{
namespace
{
class EnvelopeTimeConstants : public ::testing::TestWithParam<double>
{
};

// A step up and, once settled, a step down: after every sample, the distance still to go
// gives the time constant, -t / ln(distance / step), which is the attack time on the way
// up and the release time on the way down.
TEST_P(EnvelopeTimeConstants, StepResponsesHaveTheAttackAndReleaseTimeConstants)
{
    const double rate = GetParam();
    constexpr double kAttack = 0.005;
    constexpr double kRelease = 0.1;
    EnvelopeFollower follower;
    follower.prepare(rate);
    follower.setTimes(static_cast<float>(kAttack), static_cast<float>(kRelease));
    constexpr float kStep = 0.5f;

    const auto timeConstant = [rate](int samples, double remainingShare)
    { return -samples / rate / std::log(remainingShare); };
    for (int i = 1; i <= static_cast<int>(3.0 * kAttack * rate); ++i)
    {
        const float e = follower.processSample(kStep);
        ASSERT_NEAR(timeConstant(i, 1.0 - e / kStep), kAttack, 1e-3 * kAttack) << "sample " << i;
    }
    float e = 0.0f;
    for (int i = 0; i < static_cast<int>(30.0 * kAttack * rate); ++i)
        e = follower.processSample(kStep);
    const float held = e;
    for (int i = 1; i <= static_cast<int>(3.0 * kRelease * rate); ++i)
    {
        e = follower.processSample(0.0f);
        ASSERT_NEAR(timeConstant(i, e / held), kRelease, 1e-3 * kRelease) << "sample " << i;
    }
}

TEST_P(EnvelopeTimeConstants, RisesWithTheAttackTimeAndFallsWithTheReleaseTime)
{
    const double rate = GetParam();
    EnvelopeFollower follower;
    follower.prepare(rate);
    follower.setTimes(0.005f, 0.1f);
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
    rectified.prepare(48000.0);
    rectified.setTimes(0.005f, 0.1f);
    alternating.prepare(48000.0);
    alternating.setTimes(0.005f, 0.1f);
    for (int i = 0; i < 2000; ++i)
    {
        const float x = 0.3f * std::sin(0.01f * static_cast<float>(i)) + 0.05f;
        ASSERT_EQ(alternating.processSample(i % 2 == 0 ? x : -x),
                  rectified.processSample(std::fabs(x)));
    }
    EXPECT_GT(rectified.getEnvelope(), 0.0f);
}

// The one-pole follower as its definition reads: the coefficient chosen by the input's
// direction (a tie counts as falling), then one step of e + (r - e)(1 - c).
float definitionStep(float e, float x, float attackSeconds, float releaseSeconds, float rate)
{
    const float r = std::fabs(x);
    const float c = r > e ? std::exp(-1.0f / (attackSeconds * rate))
                          : std::exp(-1.0f / (releaseSeconds * rate));
    return e + (r - e) * (1.0f - c);
}

// Inputs from the noise floor to full scale and beyond, ties and jumps between them: every
// step gives the definition's float, bit for bit.
TEST(EnvelopeFollower, EveryStepIsTheDefinitionsFloatBitForBit)
{
    constexpr float kRate = 48000.0f;
    EnvelopeFollower follower;
    follower.prepare(kRate);
    follower.setTimes(0.005f, 0.1f);
    std::vector<float> input;
    std::minstd_rand generator(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (const float scale : {3e-4f, 1.0f, 1e-30f, 1e30f, 0.5f})
        for (int i = 0; i < 3000; ++i)
            input.push_back(i % 500 < 10 ? 0.0f : scale * noise(generator));
    for (int i = 0; i < 200; ++i)
        input.push_back(0.25f); // a flat input settles into ties
    float e = 0.0f;
    for (size_t i = 0; i < input.size(); ++i)
    {
        e = definitionStep(e, input[i], 0.005f, 0.1f, kRate);
        const float got = follower.processSample(input[i]);
        ASSERT_EQ(bitsOf(got), bitsOf(e)) << "sample " << i << ": " << got << " vs " << e;
    }
}

// An attack longer than the release is taken as the release: the follower then rises as
// fast as it falls.
TEST(EnvelopeFollower, AnAttackLongerThanTheReleaseIsTakenAsTheRelease)
{
    EnvelopeFollower slowAttack;
    EnvelopeFollower even;
    slowAttack.prepare(44100.0);
    slowAttack.setTimes(0.3f, 0.02f);
    even.prepare(44100.0);
    even.setTimes(0.02f, 0.02f);
    for (int i = 0; i < 4000; ++i)
    {
        const float x = i < 2000 ? 0.7f : 0.0f;
        ASSERT_EQ(slowAttack.processSample(x), even.processSample(x)) << "sample " << i;
    }
}

TEST(EnvelopeFollower, PrepareClearsTheLevel)
{
    EnvelopeFollower follower;
    follower.prepare(44100.0);
    follower.setTimes(0.005f, 0.1f);
    for (int i = 0; i < 500; ++i)
        follower.processSample(0.8f);
    ASSERT_GT(follower.getEnvelope(), 0.5f);
    follower.prepare(44100.0);
    EXPECT_EQ(follower.getEnvelope(), 0.0f);
    // The first sample after prepare rises from zero, as a fresh follower's does.
    EnvelopeFollower fresh;
    fresh.prepare(44100.0);
    fresh.setTimes(0.005f, 0.1f);
    EXPECT_EQ(follower.processSample(-1.0f), fresh.processSample(1.0f));
}
} // namespace
} // namespace feedback::analysis
