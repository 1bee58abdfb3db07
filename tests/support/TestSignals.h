#pragma once

#include "base/MathConstants.h"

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

// The tests' random numbers: a 32-bit linear congruential generator (the constants of
// Numerical Recipes), the same on every platform. Its low bits are poor, so users take the
// top 24 of draw().
class TestRandom
{
public:
    explicit TestRandom(uint32_t seed)
        : state(seed)
    {
    }

    uint32_t draw()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }

    // The top 24 bits: 0 .. 2^24 - 1.
    uint32_t draw24() { return draw() >> 8; }

private:
    uint32_t state;
};

// Deterministic uniform noise in (-amplitude, amplitude), the same on every platform.
class NoiseSource
{
public:
    explicit NoiseSource(uint32_t seed)
        : random(seed == 0 ? 1u : seed)
    {
    }

    float next(float amplitude)
    {
        return amplitude * (static_cast<float>(random.draw24()) * (2.0f / 16777216.0f) - 1.0f);
    }

    std::vector<float> block(float amplitude, int length)
    {
        std::vector<float> out(static_cast<size_t>(length));
        for (auto& v : out)
            v = next(amplitude);
        return out;
    }

private:
    TestRandom random;
};

inline double cents(double frequency, double reference)
{
    return 1200.0 * std::log2(frequency / reference);
}
} // namespace feedback::test
