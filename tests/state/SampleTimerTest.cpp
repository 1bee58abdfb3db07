/*
 * Checks a timer that counts samples toward a limit, block by block. The parameterized test finds
 * the first block that reaches the limit; the other test drives the count to the top of the 32-bit
 * range, then resets it.
 */
#include "state/SampleTimer.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace feedback::state
{
namespace
{
struct TimerCase
{
    const char* name;
    std::int32_t limit;
    std::vector<int> blocks;
    int reachedAfterBlock; // 1-based; 0: never within the blocks
};

class SampleTimerBlocks : public ::testing::TestWithParam<TimerCase>
{
};

// The limit is reached in the first block whose accumulated samples reach it.
TEST_P(SampleTimerBlocks, ReachTheLimitInTheFirstBlockThatGetsThere)
{
    const auto& c = GetParam();
    SampleTimer timer;
    timer.prepare(c.limit);
    int reachedAt = 0;
    // Stopping at the first hit keeps a later block from overwriting the result.
    for (size_t i = 0; i < c.blocks.size() && reachedAt == 0; ++i)
    {
        timer.advance(c.blocks[i]);
        if (timer.reached())
            reachedAt = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(reachedAt, c.reachedAfterBlock);
}

// In OneShortThenOver the count goes 2645, 2645, 2646, so block 3 reaches the limit. A limit of 0
// is met even by an empty block.
INSTANTIATE_TEST_SUITE_P(Cases, SampleTimerBlocks,
                         ::testing::Values(TimerCase{"ExactlyAtTheLimit", 2646, {1323, 1323}, 2},
                                           TimerCase{"OneShortThenOver", 2646, {2645, 0, 1}, 3},
                                           TimerCase{"OneLongBlock", 2646, {4096}, 1},
                                           TimerCase{
                                               "EmptyBlocksAdvanceNothing", 10, {0, 0, 0, 0}, 0},
                                           TimerCase{"NoLimitIsReachedAtOnce", 0, {0}, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SampleTimer, HugeBlocksNeitherWrapNorPassTheLimit)
{
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    SampleTimer timer;
    timer.prepare(kMax);
    for (int i = 0; i < 4; ++i)
    {
        // The first call already fills the timer; a plain 32-bit sum would overflow on the second.
        timer.advance(std::numeric_limits<int>::max());
        ASSERT_TRUE(timer.reached());
        ASSERT_EQ(timer.elapsed(), kMax);
    }
    timer.reset();
    EXPECT_EQ(timer.elapsed(), 0);
    EXPECT_FALSE(timer.reached());
    // No samples were counted since the reset, so only this call can make reached() true.
    timer.markReached();
    EXPECT_TRUE(timer.reached());
}
} // namespace
} // namespace feedback::state
