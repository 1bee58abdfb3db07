#pragma once

#include "support/TestSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace feedback::test
{
// In-place iterative radix-2 transform; the size is a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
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
        const auto step = std::polar(1.0, -2.0 * kPi / static_cast<double>(length));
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

// The Hann-windowed transform of x[0..n), zero-padded to `size` (a power of two, at least n).
inline std::vector<std::complex<double>> hannSpectrum(const float* x, size_t n, size_t size)
{
    std::vector<std::complex<double>> bins(size);
    for (size_t i = 0; i < n; ++i)
    {
        const double w =
            0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n - 1));
        bins[i] = w * static_cast<double>(x[i]);
    }
    fft(bins);
    return bins;
}

// The power of x[0..n) under a periodic Hann window at one frequency (Hz), any frequency
// rather than a bin's: one term of the transform, summed directly.
inline double hannPowerAt(const float* x, size_t n, double frequency, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto t = static_cast<double>(i);
        const double w =
            (0.5 - 0.5 * std::cos(kTwoPi * t / static_cast<double>(n))) * static_cast<double>(x[i]);
        re += w * std::cos(kTwoPi * frequency * t / rate);
        im += w * std::sin(kTwoPi * frequency * t / rate);
    }
    return re * re + im * im;
}

struct SpectralPeak
{
    double frequency = 0.0; // Hz, interpolated between bins
    double level = 0.0;     // dB relative to the strongest peak
    double dbfs = 0.0;      // the level of the sinusoid that gives this peak, in dB full scale
};

// The local maxima of the Hann-windowed magnitude spectrum of x[0..n) between the two
// frequencies, strongest first, with their frequencies refined by a parabola through the
// log magnitudes of the three bins around each maximum (zero-padded to at least four times
// the length, so the refinement error is a small fraction of a cent above 60 Hz).
inline std::vector<SpectralPeak> spectralPeaks(const float* x, size_t n, double rate,
                                               double lowestFrequency, double highestFrequency)
{
    size_t size = 1;
    while (size < 4 * n)
        size <<= 1;
    const auto bins = hannSpectrum(x, n, size);

    const double binWidth = rate / static_cast<double>(size);
    std::vector<double> db(size / 2);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10(std::abs(bins[k]) + 1e-30);

    // A sinusoid of amplitude A peaks at A/2 times the window's sum, (n - 1) / 2.
    const double fullScale = 20.0 * std::log10(0.25 * static_cast<double>(n - 1));
    std::vector<SpectralPeak> peaks;
    const auto first = static_cast<size_t>(std::max(1.0, std::floor(lowestFrequency / binWidth)));
    const auto last = std::min(db.size() - 2, static_cast<size_t>(highestFrequency / binWidth));
    for (size_t k = first; k <= last; ++k)
    {
        if (!(db[k] > db[k - 1] && db[k] >= db[k + 1]))
            continue;
        const double a = db[k - 1];
        const double b = db[k];
        const double c = db[k + 1];
        const double denominator = a - 2.0 * b + c;
        const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        const double top = b - 0.25 * (a - c) * offset;
        peaks.push_back({(static_cast<double>(k) + offset) * binWidth, top, top - fullScale});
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
