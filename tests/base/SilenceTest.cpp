#include "base/Silence.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <vector>

namespace feedback
{
namespace
{
// Digital silence is every sample +0: any other bits, anywhere in a block of any length
// (the tail after the last full stride included), are not silence.
TEST(DigitalSilence, OnlyAllPositiveZerosAreSilence)
{
    const float notSilence[] = {-0.0f, std::numeric_limits<float>::denorm_min(), -FLT_MIN, 1.0f,
                                std::numeric_limits<float>::quiet_NaN()};
    for (const int n : {0, 1, 7, 8, 9, 15, 16, 17, 37, 128})
    {
        SCOPED_TRACE(n);
        std::vector<float> block(static_cast<size_t>(n), 0.0f);
        EXPECT_TRUE(isDigitalSilence(block.data(), n));
        for (int position = 0; position < n; ++position)
            for (const float value : notSilence)
            {
                block[static_cast<size_t>(position)] = value;
                EXPECT_FALSE(isDigitalSilence(block.data(), n))
                    << "sample " << position << " = " << value;
                block[static_cast<size_t>(position)] = 0.0f;
            }
    }
}
} // namespace
} // namespace feedback
