#include "dsp/ResonatorBank.h"

#include <algorithm>
#include <cmath>

namespace feedback::dsp
{
namespace
{
constexpr std::array<float, ResonatorBank::kNumPartials> kBaseWeights{1.0f, 0.6f, 0.35f, 0.2f};
constexpr std::array<float, ResonatorBank::kNumPartials> kModulationTimes{0.4f, 0.6f, 0.9f, 1.4f};
constexpr float kQ = 15.0f;
constexpr std::int32_t kMaxOctaveShift = 4;
// Partials are raised until they reach the lower edge and lowered again only when one
// octave down would still reach the upper edge; the gap is the hysteresis.
constexpr float kFoldUpBelow = 250.0f;
constexpr float kFoldDownFrom = 315.0f;
// Time constants of the partial power (60 ms) and share (120 ms) trackers.
constexpr float kPowerRate = 1.0f / 0.06f;
constexpr float kShareRate = 1.0f / 0.12f;

std::array<float, ResonatorBank::kNumPartials> ratiosFor(HarmonicMode mode)
{
    switch (mode)
    {
    case HarmonicMode::Fundamental:
        return {1.0f, 1.0f, 1.0f, 1.0f};
    case HarmonicMode::Octave:
        return {2.0f, 2.0f, 4.0f, 4.0f};
    case HarmonicMode::UpperHarmonic:
        return {3.0f, 4.0f, 5.0f, 6.0f};
    case HarmonicMode::Natural:
        break;
    }
    return {1.0f, 2.0f, 3.0f, 4.0f};
}
} // namespace

void ResonatorBank::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto fs = static_cast<float>(sampleRate);
    // A prepared bank starts as a constructed one: its tuning and priming too, so that
    // preparing again renders exactly what a fresh instance does.
    filters = Filters{};
    primed.fill(false);
    filters.powerSmoothing = 1.0f - std::exp(-kPowerRate / fs);
    filters.shareSmoothing = 1.0f - std::exp(-kShareRate / fs);
    modulationStep = 0;
    rng.seed(kSeed);
    reset();
}

void ResonatorBank::reset() noexcept
{
    filters.state1 = Lanes{};
    filters.state2 = Lanes{};
    filters.power = Lanes{};
    filters.shares = Lanes{0.25f, 0.25f, 0.25f, 0.25f};
    octaveShifts.fill(0);
    modulation.fill(0.0f);
}

void ResonatorBank::setWander(float amount) noexcept
{
    wander = std::clamp(amount, 0.0f, 1.0f);
}

void ResonatorBank::advanceModulation(int numSamples) noexcept
{
    std::array<float, kNumPartials> draws{};
    for (auto& draw : draws)
        draw = bipolarDraw(rng);

    // The voice steps at one fixed interval, so the coefficients are worked out once.
    if (numSamples != modulationStep)
    {
        modulationStep = numSamples;
        const auto fs = static_cast<float>(sampleRate);
        for (std::size_t i = 0; i < kNumPartials; ++i)
            modulationCoefficients[i] =
                1.0f - std::exp(-static_cast<float>(numSamples) / (kModulationTimes[i] * fs));
    }
    for (std::size_t i = 0; i < kNumPartials; ++i)
        modulation[i] += modulationCoefficients[i] * (draws[i] - modulation[i]);
}

void ResonatorBank::tune(float frequencyHz, HarmonicMode mode) noexcept
{
    filters.natural = mode == HarmonicMode::Natural;
    const auto ratios = ratiosFor(mode);

    std::array<float, kNumPartials> folded{};
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        const float f = ratios[i] * frequencyHz;
        std::int32_t s = octaveShifts[i];
        while (s < kMaxOctaveShift && std::ldexp(f, s) < kFoldUpBelow)
            ++s;
        while (s > 0 && std::ldexp(f, s - 1) >= kFoldDownFrom)
            --s;
        octaveShifts[i] = s;
        folded[i] = std::ldexp(f, s);
    }

    const auto fs = static_cast<float>(sampleRate);
    for (std::size_t i = 0; i < kNumPartials; ++i)
    {
        // Coinciding partials share the loudness of the strongest instead of adding up.
        float sum = kBaseWeights[i];
        float top = kBaseWeights[i];
        for (std::size_t j = 0; j < kNumPartials; ++j)
        {
            if (j != i && std::fabs(folded[j] - folded[i]) <= 0.001f * folded[i])
            {
                sum += kBaseWeights[j];
                top = std::max(top, kBaseWeights[j]);
            }
        }

        const float m = modulation[i] * wander;
        const float drifted = folded[i] * std::exp2(m / 240.0f); // at most +-5 cents
        const float frequency = drifted < 60.0f ? 60.0f : std::min(drifted, 0.45f * fs);
        const Resonator::Targets targets = Resonator::targetsFor(frequency, kQ, sampleRate);
        filters.targetG[i] = targets.g;
        filters.targetK[i] = targets.k;
        filters.coeffSmoothing[i] = targets.smoothing;
        if (!primed[i])
        {
            filters.g[i] = targets.g;
            filters.k[i] = targets.k;
            primed[i] = true;
        }
        filters.gains[i] = (1.0f + 0.5f * m) * (top / sum) * kBaseWeights[i];
    }
}

Resonator ResonatorBank::getResonator(std::size_t i) const noexcept
{
    const Filters& f = filters;
    return {f.g[i],    f.k[i],      {f.targetG[i], f.targetK[i], f.coeffSmoothing[i]},
            primed[i], f.state1[i], f.state2[i]};
}

void ResonatorBank::clearOctaveShifts() noexcept
{
    octaveShifts.fill(0);
}

void ResonatorBank::resetTimbre() noexcept
{
    filters.power = Lanes{};
    filters.shares = Lanes{0.25f, 0.25f, 0.25f, 0.25f};
}
} // namespace feedback::dsp
