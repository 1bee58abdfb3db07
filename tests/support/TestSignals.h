#pragma once

#include "dsp/MathConstants.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace feedback::test
{
struct Partial
{
    double frequency;
    double amplitude;
};

// A sum of sinusoids, computed in double precision and rounded once per sample.
inline std::vector<float> partials(const std::vector<Partial>& parts, double rate, int length,
                                   int64_t firstSample = 0)
{
    std::vector<float> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(firstSample + i) / rate;
        double v = 0.0;
        for (const auto& p : parts)
            v += p.amplitude * std::sin(kTwoPi * p.frequency * t);
        out[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return out;
}

inline std::vector<float> sine(double frequency, double amplitude, double rate, int length,
                               int64_t firstSample = 0)
{
    return partials({{frequency, amplitude}}, rate, length, firstSample);
}

// Deterministic uniform noise in (-amplitude, amplitude), the same on every platform.
class NoiseSource
{
public:
    explicit NoiseSource(uint32_t seed)
        : state(seed == 0 ? 1u : seed)
    {
    }

    float next(float amplitude)
    {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f);
    }

    std::vector<float> block(float amplitude, int length)
    {
        std::vector<float> out(static_cast<size_t>(length));
        for (auto& v : out)
            v = next(amplitude);
        return out;
    }

private:
    uint32_t state;
};

inline double cents(double frequency, double reference)
{
    return 1200.0 * std::log2(frequency / reference);
}
} // namespace feedback::test
