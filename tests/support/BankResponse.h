#pragma once

#include "base/MathConstants.h"
#include "dsp/Resonator.h"
#include "dsp/ResonatorBank.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace feedback::test
{
// What a resonator bank sounds, measured from its output alone: its response to a unit
// impulse is taken apart into band-passes, one per frequency where partials sound, each
// with its centre and its gain there.
struct SoundedPartial
{
    double frequency;
    double gain;
};

// The bank's filters are band-passes of this Q.
inline constexpr float kBankQ = 15.0f;

// Long enough for a band-pass of the bank's Q centred at `lowest` Hz to ring down by more
// than 100 dB.
inline std::size_t responseLength(double lowest, double rate)
{
    const double decaySeconds = kBankQ / (kPi * lowest);
    return static_cast<std::size_t>(12.0 * decaySeconds * rate) + 64;
}

template <typename Filter>
std::vector<float> impulseResponse(Filter& filter, std::size_t length)
{
    std::vector<float> h(length);
    for (std::size_t n = 0; n < length; ++n)
        h[n] = filter.processSample(n == 0 ? 1.0f : 0.0f);
    return h;
}

// The transform of a decayed response at one frequency (Hz).
inline std::complex<double> responseAt(const std::vector<float>& h, double frequency, double rate)
{
    const std::complex<double> step = std::polar(1.0, -kTwoPi * frequency / rate);
    std::complex<double> turn(1.0, 0.0);
    std::complex<double> sum(0.0, 0.0);
    for (const float x : h)
    {
        sum += static_cast<double>(x) * turn;
        turn *= step;
    }
    return sum;
}

// Solves a x = b for a small square system (Gaussian elimination with pivoting).
inline std::vector<std::complex<double>> solve(std::vector<std::vector<std::complex<double>>> a,
                                               std::vector<std::complex<double>> b)
{
    const std::size_t n = b.size();
    for (std::size_t col = 0; col < n; ++col)
    {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < n; ++row)
            if (std::abs(a[row][col]) > std::abs(a[pivot][col]))
                pivot = row;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (std::size_t row = col + 1; row < n; ++row)
        {
            const auto factor = a[row][col] / a[col][col];
            for (std::size_t k = col; k < n; ++k)
                a[row][k] -= factor * a[col][k];
            b[row] -= factor * b[col];
        }
    }
    std::vector<std::complex<double>> x(n);
    for (std::size_t row = n; row-- > 0;)
    {
        auto sum = b[row];
        for (std::size_t k = row + 1; k < n; ++k)
            sum -= a[row][k] * x[k];
        x[row] = sum / a[row][row];
    }
    return x;
}

// The partials a bank's impulse response h sounds, one near each of `near` (Hz, distinct
// places): each is where what is left of the response, once the others are taken off, turns
// no phase (a band-pass's centre), and its gain is what it adds there. The band-pass of each
// is measured from a lone Resonator of the bank's Q.
inline std::vector<SoundedPartial> soundedPartials(const std::vector<float>& h,
                                                   const std::vector<double>& near, double rate)
{
    const std::size_t count = near.size();
    std::vector<double> centres = near;
    std::vector<std::complex<double>> gains(count);
    for (int pass = 0; pass < 3; ++pass)
    {
        std::vector<std::vector<float>> shapes;
        for (const double centre : centres)
        {
            dsp::Resonator lone;
            lone.setFrequency(static_cast<float>(centre), kBankQ, rate);
            shapes.push_back(impulseResponse(lone, h.size()));
        }
        std::vector<std::vector<std::complex<double>>> a(count,
                                                         std::vector<std::complex<double>>(count));
        std::vector<std::complex<double>> b(count);
        for (std::size_t g = 0; g < count; ++g)
        {
            b[g] = responseAt(h, centres[g], rate);
            for (std::size_t k = 0; k < count; ++k)
                a[g][k] = responseAt(shapes[k], centres[g], rate);
        }
        gains = solve(a, b);
        // Each centre where its own part of the response turns no phase, found by secants:
        // a band-pass's phase falls steadily through zero at its centre.
        for (std::size_t g = 0; g < count; ++g)
        {
            const auto ownPhase = [&](double f)
            {
                auto own = responseAt(h, f, rate);
                for (std::size_t k = 0; k < count; ++k)
                    if (k != g)
                        own -= gains[k] * responseAt(shapes[k], f, rate);
                return std::arg(own);
            };
            double before = centres[g] * (1.0 + 1e-3);
            double phaseBefore = ownPhase(before);
            for (int step = 0; step < 8; ++step)
            {
                const double phase = ownPhase(centres[g]);
                if (!(std::fabs(phase - phaseBefore) > 0.0))
                    break;
                const double next =
                    centres[g] - phase * (centres[g] - before) / (phase - phaseBefore);
                before = centres[g];
                phaseBefore = phase;
                centres[g] = next;
            }
        }
    }
    std::vector<SoundedPartial> out;
    for (std::size_t g = 0; g < count; ++g)
        out.push_back({centres[g], std::abs(gains[g])});
    return out;
}

// What a tuned bank sounds near `near`, once its coefficients have reached the tuning (a
// copy of it runs on silence for their 8 ms glide to end).
inline std::vector<SoundedPartial> soundedPartials(const dsp::ResonatorBank& tuned,
                                                   const std::vector<double>& near, double rate)
{
    dsp::ResonatorBank bank = tuned;
    for (int n = static_cast<int>(0.25 * rate); n > 0; --n)
        bank.processSample(0.0f);
    bank.reset();
    const double lowest = *std::min_element(near.begin(), near.end());
    return soundedPartials(impulseResponse(bank, responseLength(lowest, rate)), near, rate);
}
} // namespace feedback::test
