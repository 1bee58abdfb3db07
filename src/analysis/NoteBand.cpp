#include "analysis/NoteBand.h"

#include <cmath>

namespace feedback::analysis
{
namespace
{
// The low-passes' corner (Hz): narrow enough to leave hiss some 30 dB down, wide enough to
// follow a string's vibrato and its fall.
constexpr double kCorner = 6.0;
constexpr double kTwoPi = 6.283185307179586;
} // namespace

void NoteBand::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    smoothing = static_cast<float>(1.0 - std::exp(-kTwoPi * kCorner * kLanes / newSampleRate));
    frequency = -1.0f;
    cosines.fill(0.0f);
    cosines[0] = 1.0f;
    sines.fill(0.0f);
    reset();
}

void NoteBand::reset() noexcept
{
    lane = 0;
    sumRe = sumIm = 0.0f;
    stageRe.fill(0.0f);
    stageIm.fill(0.0f);
}

void NoteBand::setFrequency(float hz) noexcept
{
    if (!(hz < frequency || hz > frequency))
        return;
    frequency = hz;
    // The oscillator goes on from its phase at the next sample: a jump would set the new
    // products against the low-passes' old ones and cancel part of the partial.
    const double w = kTwoPi * static_cast<double>(hz) / sampleRate;
    const double c0 = cosines[0];
    const double s0 = sines[0];
    for (int k = 0; k < kLanes; ++k)
    {
        const double c = std::cos(w * k);
        const double s = -std::sin(w * k);
        cosines[static_cast<size_t>(k)] = static_cast<float>(c0 * c - s0 * s);
        sines[static_cast<size_t>(k)] = static_cast<float>(c0 * s + s0 * c);
    }
    turnCos = static_cast<float>(std::cos(w * kLanes));
    turnSin = static_cast<float>(-std::sin(w * kLanes));
}

void NoteBand::endGroup() noexcept
{
    // The mean of the group's products holds half the partial's amplitude.
    float inRe = sumRe * (1.0f / kLanes);
    float inIm = sumIm * (1.0f / kLanes);
    for (std::size_t p = 0; p < kPoles; ++p)
    {
        stageRe[p] += (inRe - stageRe[p]) * smoothing;
        stageIm[p] += (inIm - stageIm[p]) * smoothing;
        inRe = stageRe[p];
        inIm = stageIm[p];
    }
    sumRe = sumIm = 0.0f;
    for (int k = 0; k < kLanes; ++k)
    {
        const auto s = static_cast<size_t>(k);
        const float c = cosines[s] * turnCos - sines[s] * turnSin;
        sines[s] = cosines[s] * turnSin + sines[s] * turnCos;
        cosines[s] = c;
    }
}

void NoteBand::process(const float* x, int n, float hz) noexcept
{
    if (n <= 0 || !(hz > 0.0f) || !std::isfinite(hz))
        return;
    setFrequency(hz);
    int i = 0;
    for (; i < n && lane != 0; ++i)
    {
        sumRe += x[i] * cosines[static_cast<size_t>(lane)];
        sumIm += x[i] * sines[static_cast<size_t>(lane)];
        if (++lane == kLanes)
        {
            lane = 0;
            endGroup();
        }
    }
    for (; i + kLanes <= n; i += kLanes)
    {
        float re = 0.0f;
        float im = 0.0f;
        for (int k = 0; k < kLanes; ++k)
        {
            re += x[i + k] * cosines[static_cast<size_t>(k)];
            im += x[i + k] * sines[static_cast<size_t>(k)];
        }
        sumRe = re;
        sumIm = im;
        endGroup();
    }
    for (; i < n; ++i)
    {
        sumRe += x[i] * cosines[static_cast<size_t>(lane)];
        sumIm += x[i] * sines[static_cast<size_t>(lane)];
        ++lane;
    }
    // The turned oscillator drifts off unit length by rounding: brought back once a block.
    for (int k = 0; k < kLanes; ++k)
    {
        const auto s = static_cast<size_t>(k);
        const float g = 1.5f - 0.5f * (cosines[s] * cosines[s] + sines[s] * sines[s]);
        cosines[s] *= g;
        sines[s] *= g;
    }
    // Bad input must not stay in the band.
    if (!std::isfinite(stageRe.back()) || !std::isfinite(stageIm.back()))
        reset();
}

float NoteBand::getLevel() const noexcept
{
    return 2.0f * std::sqrt(stageRe.back() * stageRe.back() + stageIm.back() * stageIm.back());
}
} // namespace feedback::analysis
