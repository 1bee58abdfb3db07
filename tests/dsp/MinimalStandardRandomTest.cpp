/*
 * Checks the project's random generator against std::minstd_rand step by step, then its scaled
 * float draws, then reseeding. The generator's whole state is one integer, so seeding, copying or
 * reading that integer fixes the rest of the sequence.
 */
#include "dsp/MinimalStandardRandom.h"

#include <gtest/gtest.h>

#include <random>

namespace feedback::dsp
{
namespace
{
class MinimalStandardRandomSeeds : public ::testing::TestWithParam<std::int32_t>
{
};

// Schrage's method must give exactly the standard library's 64-bit-product results,
// including from seeds at the edges of the range.
TEST_P(MinimalStandardRandomSeeds, MatchesTheStandardGenerator)
{
    MinimalStandardRandom rng(GetParam());
    std::minstd_rand reference(static_cast<std::minstd_rand::result_type>(GetParam()));
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(static_cast<std::minstd_rand::result_type>(rng.next()), reference())
            << "step " << i;
}

// 1 and 2147483646 are the smallest and largest states. 44488 is the quotient of 2147483647 /
// 48271, where Schrage's difference turns negative: 48271 * 0 - 3399 * 1 = -3399, brought back
// into range as 2147480248.
INSTANTIATE_TEST_SUITE_P(MinimalStandardRandom, MinimalStandardRandomSeeds,
                         ::testing::Values(506952122, 1374496523, 1, 44488, 2147483646));

TEST(MinimalStandardRandom, BipolarDrawsCoverMinusOneToOne)
{
    MinimalStandardRandom rng(506952122);
    float lowest = 1.0f;
    float highest = -1.0f;
    double sum = 0.0;
    constexpr int kDraws = 200000;
    for (int i = 0; i < kDraws; ++i)
    {
        // The draw comes from a copy, so rng itself does not advance before nextBipolar takes the
        // same step.
        const auto expected =
            static_cast<float>(MinimalStandardRandom(rng).next()) * (1.0f / 1073741824.0f) - 1.0f;
        const float x = rng.nextBipolar();
        ASSERT_EQ(x, expected);
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
        sum += x;
    }
    EXPECT_GT(lowest, -1.0f);
    EXPECT_LT(lowest, -0.999f);
    // Here 1 is allowed: the float cast rounds the largest draws up to 2^31, and 2^31 / 2^30 - 1
    // is exactly 1.
    EXPECT_LE(highest, 1.0f);
    EXPECT_GT(highest, 0.999f);
    EXPECT_NEAR(sum / kDraws, 0.0, 0.01);
}

TEST(MinimalStandardRandom, SeedRestartsTheSequence)
{
    MinimalStandardRandom rng(1374496523);
    const auto first = rng.next();
    rng.next();
    rng.seed(1374496523);
    EXPECT_EQ(rng.next(), first);
    EXPECT_EQ(rng.getState(), first);
}
} // namespace
} // namespace feedback::dsp
