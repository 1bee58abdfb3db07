#pragma once

#include "base/MathConstants.h"
#include "support/TestSignals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace feedback::test
{
// A level that leaves its part of the noise out.
inline constexpr double kAbsent = -std::numeric_limits<double>::infinity();

// The noise a real DI track carries under the guitar: mains hum (a buzz at 50 or 60 Hz with
// odd and even harmonics, as rectifiers and ground loops make it) and broadband hiss from
// the preamp. Levels are dBFS; kAbsent leaves that part out.
struct DiNoise
{
    double mainsHz = 60.0;
    // Peak of the hum waveform.
    double humDecibels = kAbsent;
    // Root mean square of the hiss.
    double hissDecibels = kAbsent;
    uint32_t seed = 1;

    // "60Hz-55dB_hiss-66dB", for case names and tables.
    std::string name() const
    {
        const auto level = [](double db)
        { return std::isfinite(db) ? std::to_string(static_cast<int>(std::lround(-db))) : "none"; };
        return std::to_string(static_cast<int>(mainsHz)) + "Hz" + "_hum" + level(humDecibels) +
               "dB_hiss" + level(hissDecibels) + "dB";
    }
};

// The buzz's harmonics: number, amplitude relative to the fundamental, phase (radians). The
// odd ones dominate, as in the hum of a single-coil pickup near a transformer.
struct HumHarmonic
{
    int number;
    double amplitude;
    double phase;
};
inline constexpr std::array<HumHarmonic, 7> kHumHarmonics{{{1, 1.0, 0.0},
                                                           {2, 0.35, 1.1},
                                                           {3, 0.6, 2.3},
                                                           {4, 0.15, 0.4},
                                                           {5, 0.3, 4.0},
                                                           {7, 0.15, 5.2},
                                                           {9, 0.08, 3.1}}};

inline double humShape(double mainsHz, double t)
{
    double v = 0.0;
    for (const auto& h : kHumHarmonics)
        v += h.amplitude * std::sin(kTwoPi * h.number * mainsHz * t + h.phase);
    return v;
}

// The largest magnitude of the unscaled buzz over one mains period, which holds every
// harmonic's whole cycles.
inline double humShapePeak(double mainsHz)
{
    constexpr int kSteps = 20000;
    double peak = 0.0;
    for (int i = 0; i < kSteps; ++i)
        peak = std::max(peak, std::fabs(humShape(mainsHz, i / (kSteps * mainsHz))));
    return peak;
}

// `length` samples of the noise at `rate`, computed in double precision. The hiss is
// approximately Gaussian (the sum of four uniform draws) and the same for the same seed.
inline std::vector<float> diNoise(const DiNoise& noise, double rate, size_t length)
{
    std::vector<float> out(length, 0.0f);
    const double humGain = std::pow(10.0, noise.humDecibels / 20.0) / humShapePeak(noise.mainsHz);
    // Four uniform draws in (-1, 1) sum to a variance of 4/3.
    const double hissGain = std::pow(10.0, noise.hissDecibels / 20.0) / std::sqrt(4.0 / 3.0);
    TestRandom random(noise.seed == 0 ? 1u : noise.seed);
    const auto uniform = [&random]
    { return static_cast<double>(random.draw24()) * (2.0 / 16777216.0) - 1.0; };
    for (size_t i = 0; i < length; ++i)
    {
        double v = 0.0;
        if (humGain > 0.0)
            v += humGain * humShape(noise.mainsHz, static_cast<double>(i) / rate);
        if (hissGain > 0.0)
            v += hissGain * (uniform() + uniform() + uniform() + uniform());
        out[i] = static_cast<float>(v);
    }
    return out;
}

// The signal with the noise added under it, as a DI carries it from the first sample on.
inline std::vector<float> withDiNoise(std::vector<float> signal, const DiNoise& noise, double rate)
{
    const std::vector<float> n = diNoise(noise, rate, signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += n[i];
    return signal;
}
} // namespace feedback::test
