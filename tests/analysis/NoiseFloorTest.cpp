#include "analysis/NoiseFloor.h"
#include "analysis/EnvelopeFollower.h"
#include "support/DiNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace feedback::test
{
namespace
{
using analysis::NoiseFloor;

// The largest envelope of each block, as the engine hands it over (5 ms rise, 100 ms fall).
std::vector<float> blockPeaks(const std::vector<float>& x, double rate, int block)
{
    analysis::EnvelopeFollower follower;
    follower.prepare(rate);
    follower.setTimes(0.005f, 0.1f);
    std::vector<float> peaks;
    for (size_t start = 0; start + static_cast<size_t>(block) <= x.size();
         start += static_cast<size_t>(block))
    {
        float peak = 0.0f;
        for (int i = 0; i < block; ++i)
            peak = std::max(peak, follower.processSample(x[start + static_cast<size_t>(i)]));
        peaks.push_back(peak);
    }
    return peaks;
}

// After a second of a DI's noise alone the ceiling stands above nearly every block the
// noise gives later, to 0.1 dB (hum, hiss and both, at several block sizes), yet within 6 dB
// of the loudest of them: a note is judged by what rises above the noise, not far above it.
TEST(NoiseFloor, CeilingStandsJustAboveTheNoiseAlone)
{
    const double rate = 48000.0;
    const DiNoise noises[] = {{60.0, -55.0, kAbsent, 1},
                              {50.0, kAbsent, -62.0, 2},
                              {60.0, -50.0, -60.0, 3},
                              {50.0, -62.0, -75.0, 4}};
    for (const auto& noise : noises)
        for (int block : {32, 128, 1024})
        {
            SCOPED_TRACE(noise.name() + " in blocks of " + std::to_string(block));
            const auto peaks =
                blockPeaks(diNoise(noise, rate, static_cast<size_t>(4 * rate)), rate, block);
            NoiseFloor floor;
            floor.prepare(rate);
            const auto learnt = static_cast<size_t>(rate / block);
            for (size_t b = 0; b < learnt; ++b)
                floor.learn(peaks[b], block);
            size_t above = 0;
            float loudest = 0.0f;
            for (size_t b = learnt; b < peaks.size(); ++b)
            {
                above += peaks[b] > 1.01f * floor.getCeiling() ? 1u : 0u;
                loudest = std::max(loudest, peaks[b]);
            }
            EXPECT_LT(static_cast<double>(above),
                      0.02 * static_cast<double>(peaks.size() - learnt));
            EXPECT_LT(floor.getCeiling(), 2.0f * loudest);
        }
}

// A string dying away into the noise leaves the ceiling at the noise's, not at the tail's:
// a second after the tail has sunk under the noise the ceiling is back where the noise alone
// put it, and at no time does it stand above the tail itself.
TEST(NoiseFloor, AStringDyingIntoTheNoiseLeavesTheNoisesCeiling)
{
    const double rate = 44100.0;
    const int block = 256;
    const DiNoise noise{60.0, -60.0, -70.0, 5};
    auto x = diNoise(noise, rate, static_cast<size_t>(6 * rate));
    // A 196 Hz tail from -40 dBFS, falling 20 dB per second, from 1 s on: under the hum's
    // -60 dBFS after 2 s.
    for (size_t i = static_cast<size_t>(rate); i < x.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate - 1.0;
        x[i] += static_cast<float>(0.01 * std::pow(10.0, -t) * std::sin(kTwoPi * 196.0 * t));
    }
    const auto peaks = blockPeaks(x, rate, block);
    NoiseFloor floor;
    floor.prepare(rate);
    float noiseCeiling = 0.0f;
    for (size_t b = 0; b < peaks.size(); ++b)
    {
        floor.learn(peaks[b], block);
        const double t = static_cast<double>((b + 1) * block) / rate;
        if (t < 1.0)
            noiseCeiling = floor.getCeiling();
        else
            EXPECT_LE(floor.getCeiling(), std::max(3.0f * peaks[b], noiseCeiling)) << t;
    }
    EXPECT_NEAR(floor.getCeiling(), noiseCeiling, 0.25f * noiseCeiling);
}

// A pick rises through the noise for a few milliseconds before it is recognised: taking it
// back leaves the ceiling the noise's.
TEST(NoiseFloor, APicksRiseIsTakenBack)
{
    const double rate = 96000.0;
    const int block = 64;
    NoiseFloor floor;
    floor.prepare(rate);
    const auto peaks =
        blockPeaks(diNoise({50.0, -56.0, -68.0, 6}, rate, static_cast<size_t>(rate)), rate, block);
    for (float p : peaks)
        floor.learn(p, block);
    const float before = floor.getCeiling();
    // 30 ms rising from the noise towards -30 dBFS.
    for (int b = 0; b < 45; ++b)
        floor.learn(before + 0.0316f * static_cast<float>(b) / 45.0f, block);
    EXPECT_GT(floor.getCeiling(), before * 1.01f);
    floor.forgetRecent();
    EXPECT_NEAR(floor.getCeiling(), before, 0.02f * before);
}
} // namespace
} // namespace feedback::test
