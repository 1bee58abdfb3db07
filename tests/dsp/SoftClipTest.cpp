#include "dsp/SoftClip.h"
#include "base/FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace feedback::dsp
{
namespace
{
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every 61st non-negative finite float in order of value, from 0 to the largest: every
// exponent, a few tens of millions of values. ondrel-soft-clip-sweep covers all of them.
template <typename Check>
void sweep(Check&& check)
{
    for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 61u)
        check(fromBits(bits));
}

// Every float in [from, to), in order, for 0 <= from < to.
template <typename Check>
void everyFloat(float from, float to, Check&& check)
{
    for (std::uint32_t bits = bitsOf(from); bits < bitsOf(to); ++bits)
        check(fromBits(bits));
}

TEST(SoftClip, StaysWithinAFewTenthsOfAMillionthOfTanh)
{
    double worst = 0.0;
    double worstNearZero = 0.0;
    sweep(
        [&](float x)
        {
            const double exact = std::tanh(static_cast<double>(x));
            const double error = std::fabs(static_cast<double>(softClip(x)) - exact);
            worst = std::max(worst, error);
            // Near zero, where tanh(x) is about x, relative to the value itself.
            if (x > 0.0f && x < 0x1p-6f)
                worstNearZero = std::max(worstNearZero, error / exact);
        });
    EXPECT_LE(worst, 3.5e-7);
    EXPECT_LE(worstNearZero, 0x1p-22); // four units in the last place
}

TEST(SoftClip, IsOddAndPassesZeroAndTinyValuesUnchanged)
{
    sweep([](float x) { ASSERT_EQ(bitsOf(softClip(-x)), bitsOf(-softClip(x))) << x; });
    EXPECT_EQ(bitsOf(softClip(0.0f)), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(softClip(-0.0f)), bitsOf(-0.0f));
    // tanh(x) rounds to x below about 2^-12.
    for (const float x : {std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(), 1.0e-20f, 0x1p-13f})
    {
        EXPECT_EQ(softClip(x), x);
        EXPECT_EQ(softClip(-x), -x);
    }
}

TEST(SoftClip, RisesMonotonicallyAndStaysWithinPlusMinusOne)
{
    float previous = 0.0f;
    sweep(
        [&](float x)
        {
            const float y = softClip(x);
            ASSERT_GE(y, previous) << x;
            ASSERT_LE(y, 1.0f) << x;
            previous = y;
        });
    // Float by float where rounding could make it wobble: along its flat top below the
    // clamp, where neighbouring values differ by far less than a unit in the last place, and
    // around 1, where the spacing of the floats changes.
    for (const auto& [from, to] : {std::pair{7.0f, 8.5f}, std::pair{0.99f, 1.01f}})
    {
        previous = softClip(from);
        everyFloat(from, to,
                   [&](float x)
                   {
                       const float y = softClip(x);
                       ASSERT_GE(y, previous) << x;
                       ASSERT_LE(y, 1.0f) << x;
                       previous = y;
                   });
    }
}

TEST(SoftClip, ReachesOneSmoothlyAndStaysThere)
{
    // From the clamp on, exactly 1, however large the input.
    for (const float x : {8.0f, 8.5f, 100.0f, 1.0e30f, std::numeric_limits<float>::max(), kInf})
    {
        EXPECT_EQ(softClip(x), 1.0f) << x;
        EXPECT_EQ(softClip(-x), -1.0f) << x;
    }
    // It meets 1 with zero slope: below the clamp the distance from 1 shrinks with the square
    // of the distance h from the clamp, so the slope there, about 2 a h, goes to 0 as h does.
    const auto gapOverSquare = [](double h) { return (1.0 - softClip(8.0 - h)) / (h * h); };
    const double a = gapOverSquare(1.0e-3);
    EXPECT_GT(a, 0.0);
    EXPECT_NEAR(gapOverSquare(1.0e-2) / a, 1.0, 0.05);
    EXPECT_NEAR(gapOverSquare(1.0e-4) / a, 1.0, 0.05);
    // And with a slope as small as tanh's own there, 1 - tanh(8)^2 = 4.5e-7, from a step
    // below the clamp on.
    EXPECT_LT((softClip(8.0) - softClip(7.99)) / 0.01, 1.0e-5);
}

// The loop clips at 1.5, where its scales sit in the coefficients: whatever the ceiling, the
// curve must be the same tanh stretched to it, as odd, rising and flat beyond 8 ceilings.
TEST(SoftClip, ACeilingStretchesTheSameCurve)
{
    for (const double ceiling : {0.5, 1.5, 4.0})
    {
        const auto clip = [ceiling](float x)
        { return static_cast<float>(softClip(static_cast<double>(x), ceiling)); };
        double worst = 0.0;
        float previous = 0.0f;
        sweep(
            [&](float x)
            {
                const float y = clip(x);
                ASSERT_EQ(bitsOf(clip(-x)), bitsOf(-y)) << x;
                ASSERT_GE(y, previous) << x;
                previous = y;
                const double exact = ceiling * std::tanh(static_cast<double>(x) / ceiling);
                worst = std::max(worst, std::fabs(static_cast<double>(y) - exact) / ceiling);
            });
        // As close as the plain curve, and its float rounding at the ceiling's scale.
        EXPECT_LE(worst, 3.5e-7 + 0x1p-24) << ceiling;
        const auto top = static_cast<float>(8.0 * ceiling);
        EXPECT_NEAR(clip(top), ceiling, 2.0e-7 * ceiling) << ceiling;
        for (const float x : {top * 1.5f, 1.0e30f, kInf})
            EXPECT_EQ(clip(x), clip(top)) << ceiling << " at " << x;
    }
}

TEST(SoftClip, KeepsNaNAndIsFiniteForEveryOtherInput)
{
    EXPECT_TRUE(std::isnan(softClip(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(softClip(-std::numeric_limits<float>::quiet_NaN())));
    sweep([](float x) { ASSERT_TRUE(std::isfinite(softClip(x)) && std::isfinite(softClip(-x))); });
}
} // namespace
} // namespace feedback::dsp
