/*
 * Turns a stretch of samples into a list of spectral peaks. The samples are windowed and
 * zero-padded, transformed in place and converted to decibels, then local maxima are picked,
 * refined and sorted. The transform is left unnormalised, which does not matter because levels end
 * up relative to the strongest peak found in the requested range.
 */
#include "FftPeaks.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace feedback::test
{
namespace
{
constexpr double kPi = 3.141592653589793;

// In-place iterative radix-2 transform; the size is a power of two.
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Bit-reversal ordering: j counts up with its carry running from the top bit down, so for n =
    // 8 it goes 4, 2, 6 while i goes 1, 2, 3. Swapping only when i < j keeps a pair from being
    // swapped back.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = -2.0 * kPi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}
} // namespace

std::vector<SpectralPeak> spectralPeaks(const float* x, size_t n, double rate,
                                        double lowestFrequency, double highestFrequency)
{
    size_t size = 1;
    while (size < 4 * n)
        size <<= 1;
    std::vector<std::complex<double>> bins(size);
    for (size_t i = 0; i < n; ++i)
    {
        const double w =
            0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
        bins[i] = w * static_cast<double>(x[i]);
    }
    fft(bins);

    const double binWidth = rate / static_cast<double>(size);
    std::vector<double> db(size / 2);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10(std::abs(bins[k]) + 1e-30);

    std::vector<SpectralPeak> peaks;
    // The range stays at least one bin inside both ends of db, because the loop reads the
    // neighbours k - 1 and k + 1.
    const auto first = static_cast<size_t>(std::max(1.0, std::floor(lowestFrequency / binWidth)));
    const auto last = std::min(db.size() - 2, static_cast<size_t>(highestFrequency / binWidth));
    for (size_t k = first; k <= last; ++k)
    {
        // Strict on the left only, so two equal top bins count as one peak.
        if (!(db[k] > db[k - 1] && db[k] >= db[k + 1]))
            continue;
        const double a = db[k - 1];
        const double b = db[k];
        const double c = db[k + 1];
        const double denominator = a - 2.0 * b + c;
        // With a = -6, b = 0 and c = -3 the denominator is -9, the offset 1/6 of a bin towards c,
        // and the refined level 0.125 dB above b.
        const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        peaks.push_back(
            {(static_cast<double>(k) + offset) * binWidth, b - 0.25 * (a - c) * offset});
    }
    std::sort(peaks.begin(), peaks.end(),
              [](const SpectralPeak& l, const SpectralPeak& r) { return l.level > r.level; });
    if (!peaks.empty())
    {
        const double top = peaks.front().level;
        for (auto& p : peaks)
            p.level -= top;
    }
    return peaks;
}
} // namespace feedback::test
