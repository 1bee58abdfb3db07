#include "support/DiNoise.h"
#include "support/Fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace feedback::test
{
namespace
{
double decibels(double v)
{
    return 20.0 * std::log10(v);
}

double peakOf(const std::vector<float>& x)
{
    double peak = 0.0;
    for (float v : x)
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    return peak;
}

double rmsOf(const std::vector<float>& x)
{
    const double sum = std::accumulate(
        x.begin(), x.end(), 0.0, [](double s, float v) { return s + static_cast<double>(v) * v; });
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// The noise the engine tests put under a DI is what its name says: the hum's peak and the
// hiss's rms at their levels, measured on two seconds of it, at every rate.
TEST(DiNoise, LevelsAreTheNamedOnesAtEveryRate)
{
    for (double rate : {44100.0, 96000.0, 192000.0})
        for (double mains : {50.0, 60.0})
        {
            SCOPED_TRACE(rate);
            const auto length = static_cast<size_t>(2.0 * rate);
            const auto hum = diNoise({mains, -55.0, kAbsent, 1}, rate, length);
            EXPECT_NEAR(decibels(peakOf(hum)), -55.0, 0.05);
            const auto hiss = diNoise({mains, kAbsent, -66.0, 7}, rate, length);
            EXPECT_NEAR(decibels(rmsOf(hiss)), -66.0, 0.2);
            // Hiss has no tone: its peak is a few rms above, not a sine's 3 dB.
            EXPECT_GT(decibels(peakOf(hiss)), -66.0 + 9.0);
        }
}

// The hum is a buzz on the mains frequency: its power lies on the mains harmonics, odd and
// even, and nowhere between them; the hiss is the same for a seed and another for another.
TEST(DiNoise, HumSitsOnMainsHarmonicsAndHissFollowsItsSeed)
{
    const double rate = 48000.0;
    const auto length = static_cast<size_t>(rate);
    for (double mains : {50.0, 60.0})
    {
        SCOPED_TRACE(mains);
        const auto hum = diNoise({mains, -50.0, kAbsent, 1}, rate, length);
        const double fundamental = hannPowerAt(hum.data(), length, mains, rate);
        for (int k : {2, 3, 5})
            EXPECT_GT(hannPowerAt(hum.data(), length, k * mains, rate), 1e-3 * fundamental) << k;
        for (double between : {1.5, 2.5, 4.5})
            EXPECT_LT(hannPowerAt(hum.data(), length, between * mains, rate), 1e-6 * fundamental)
                << between;
    }
    const auto a = diNoise({60.0, kAbsent, -60.0, 3}, rate, 1000);
    EXPECT_EQ(a, diNoise({60.0, kAbsent, -60.0, 3}, rate, 1000));
    EXPECT_NE(a, diNoise({60.0, kAbsent, -60.0, 4}, rate, 1000));
}
} // namespace
} // namespace feedback::test
