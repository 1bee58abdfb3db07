#include "dsp/Tanh.h"
#include "dsp/FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace feedback::dsp
{
namespace
{
// Every 97th positive finite float, with its negation: all exponents, every branch of the
// argument reduction, a few million values.
template <typename Check>
void sweep(Check&& check)
{
    for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 97u)
    {
        const float x = fromBits(bits);
        check(x);
        check(-x);
    }
}

double ulpAt(float value)
{
    const float magnitude = std::fabs(value);
    return static_cast<double>(std::nextafter(magnitude, std::numeric_limits<float>::infinity()) -
                               magnitude);
}

TEST(Tanh, StaysWithinTwoAndAHalfUnitsInTheLastPlaceOfTheDoublePrecisionValue)
{
    double worst = 0.0;
    sweep(
        [&](float x)
        {
            const double exact = std::tanh(static_cast<double>(x));
            const double error = std::fabs(static_cast<double>(dsp::tanh(x)) - exact) /
                                 ulpAt(static_cast<float>(exact));
            worst = std::max(worst, error);
        });
    EXPECT_LE(worst, 2.5);
}

TEST(Tanh, KeepsTheEdgeValuesOfTheFunction)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(dsp::tanh(kInf), 1.0f);
    EXPECT_EQ(dsp::tanh(-kInf), -1.0f);
    EXPECT_TRUE(std::isnan(dsp::tanh(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(bitsOf(dsp::tanh(0.0f)), bitsOf(0.0f));
    EXPECT_EQ(bitsOf(dsp::tanh(-0.0f)), bitsOf(-0.0f));
    const float denormal = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(dsp::tanh(denormal), denormal);
    EXPECT_EQ(dsp::tanh(30.0f), 1.0f);
    EXPECT_EQ(dsp::tanh(-1.0e30f), -1.0f);
    sweep([](float x) { ASSERT_EQ(bitsOf(dsp::tanh(-x)), bitsOf(-dsp::tanh(x))) << x; });
}

#if defined(__GLIBC__) && __GLIBC__ == 2 && __GLIBC_MINOR__ < 41
// This C library's tanhf is the same algorithm, so the feedback loop renders exactly as it
// did when it called the library.
TEST(Tanh, EqualsTheCLibraryBitForBit)
{
    sweep([](float x) { ASSERT_EQ(bitsOf(dsp::tanh(x)), bitsOf(::tanhf(x))) << x; });
}
#endif
} // namespace
} // namespace feedback::dsp
