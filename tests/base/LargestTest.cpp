#include "base/Largest.h"
#include "base/Silence.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace feedback
{
namespace
{
// A stretch of samples at once, against taking |x| one by one with std::max from 0, as the
// per-sample step does: NaNs passed over, -0 and infinities as they come, wherever they fall
// among the lanes and the rest.
TEST(Largest, MagnitudeIsTheOneByOneMaximum)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    test::NoiseSource noise(9u);
    for (int count = 0; count <= 40; ++count)
        for (const float odd : {nan, -inf, -0.0f, -2.0f})
            for (int at = 0; at < std::max(count, 1); ++at)
            {
                std::vector<float> x = noise.block(1.0f, count);
                if (count > 0)
                    x[static_cast<size_t>(at)] = odd;
                float expected = 0.0f;
                for (const float v : x)
                    expected = std::max(expected, std::fabs(v));
                ASSERT_TRUE(sameBits(largestMagnitude(x.data(), count), expected))
                    << count << " samples, " << odd << " at " << at;
            }
}
} // namespace
} // namespace feedback
