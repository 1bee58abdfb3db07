/*
 * Checks the range, evenness and repeatability of bipolarDraw on generators with fixed seeds, so a
 * failure repeats exactly and reseeding restarts the sequence.
 */
#include "dsp/BipolarDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace feedback::dsp
{
namespace
{
TEST(BipolarDraw, CoversMinusOneToOneEvenly)
{
    std::minstd_rand rng(506952122);
    float lowest = 1.0f;
    float highest = -1.0f;
    double sum = 0.0;
    constexpr int kDraws = 200000;
    for (int i = 0; i < kDraws; ++i)
    {
        const float x = bipolarDraw(rng);
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
        sum += x;
    }
    // The range is open at -1 and closed at 1. Even draws put about 200000 * 0.001 / 2 = 100
    // values within 0.001 of either end.
    EXPECT_GT(lowest, -1.0f);
    EXPECT_LT(lowest, -0.999f);
    EXPECT_LE(highest, 1.0f);
    EXPECT_GT(highest, 0.999f);
    EXPECT_NEAR(sum / kDraws, 0.0, 0.01);
}

TEST(BipolarDraw, TheSameSeedGivesTheSameDraws)
{
    std::minstd_rand rng(1374496523);
    const float first = bipolarDraw(rng);
    bipolarDraw(rng);
    rng.seed(1374496523);
    EXPECT_EQ(bipolarDraw(rng), first);
}
} // namespace
} // namespace feedback::dsp
