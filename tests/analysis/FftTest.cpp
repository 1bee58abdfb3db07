#include "analysis/Fft.h"
#include "base/MathConstants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace feedback::analysis
{
namespace
{
// Every size from the smallest to the largest, odd and even powers of two (the odd ones end
// on a radix-2 pass; from 16 points the later passes run four lanes at a time, from 32 some
// eight): each transform is the DFT's sum from its definition, in double precision, to the
// float rounding of the input's size.
TEST(Fft, EverySizeGivesTheDiscreteFourierTransform)
{
    const Fft fft;
    std::uint32_t seed = 12345u;
    const auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    };
    for (int size = 4; size <= Fft::kMaxSize; size *= 2)
    {
        SCOPED_TRACE(size);
        const auto n = static_cast<size_t>(size);
        std::vector<float> re(n);
        std::vector<float> im(n);
        for (size_t i = 0; i < n; ++i)
        {
            re[i] = next();
            im[i] = next();
        }
        std::vector<std::complex<double>> expected(n);
        double norm = 0.0;
        for (size_t k = 0; k < n; ++k)
        {
            std::complex<double> sum = 0.0;
            for (size_t j = 0; j < n; ++j)
                sum += std::complex<double>(re[j], im[j]) *
                       std::polar(1.0, -kTwoPi * static_cast<double>(k * j % n) / size);
            expected[k] = sum;
            norm += std::norm(std::complex<double>(re[k], im[k]));
        }
        // Each pass reads the one before's output; the first reads the data.
        std::vector<float> buffers[4] = {re, im, std::vector<float>(n), std::vector<float>(n)};
        int in = 0;
        for (int pass = 0; pass < Fft::passCount(size); ++pass, in = 2 - in)
            fft.pass(size, pass, buffers[in].data(), buffers[in + 1].data(), buffers[2 - in].data(),
                     buffers[3 - in].data());
        const double bound = 1e-6 * std::sqrt(norm * size) * std::log2(size);
        for (size_t k = 0; k < n; ++k)
        {
            ASSERT_NEAR(buffers[in][k], expected[k].real(), bound) << "bin " << k;
            ASSERT_NEAR(buffers[in + 1][k], expected[k].imag(), bound) << "bin " << k;
        }
    }
}
} // namespace
} // namespace feedback::analysis
