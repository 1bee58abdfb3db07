#include "analysis/NoteBandMeter.h"

#include "base/FloatBits.h"
#include "base/Silence.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace feedback::analysis
{
namespace
{
// The band's low-passes take this long (seconds) to reach a partial they start on.
constexpr double kSettle = 0.15;
// The stored noise's latest stretch a pick may have reached (seconds), and the least noise
// worth measuring the band on.
constexpr double kForget = 0.1;
constexpr double kShortestNoise = 0.1;
// Measured on a short stretch, the band's noise gets a margin for its louder moments.
constexpr float kNoiseMargin = 2.0f;
// The share of the note in its bands is learned while the whole input stands this many
// times over the noise's ceiling (where the noise adds at most a quarter to it), with this
// time constant (seconds).
constexpr float kClearOfNoise = 4.0f;
constexpr float kRatioTime = 0.1f;
// Bands holding less of the note than this share do not stand for it: its strong partials
// lie elsewhere, and the bands' noise would count for too much.
constexpr float kLargestRatio = 8.0f;
// Stored noise samples the bands take per block while they measure.
constexpr int kMeasureChunk = 1024;

// The means of whole groups of Size samples, each summed from +0 in order, times the exact
// reciprocal of Size: a size the compiler knows lets it take several groups per vector.
template <int Size>
void groupMeans(const float* x, int groups, float reciprocal, float* means) noexcept
{
    for (int g = 0; g < groups; ++g)
    {
        float sum = 0.0f;
        for (int k = 0; k < Size; ++k)
            sum += x[g * Size + k];
        means[g] = sum * reciprocal;
    }
}

// How many of the first values are finite. All of them, in the common case, is told by one
// loop the compiler vectorises.
int finitePrefix(const float* values, int count) noexcept
{
    constexpr std::uint32_t kExponent = 0x7f800000u;
    bool any = false;
    for (int k = 0; k < count; ++k)
        any |= (bitsOf(values[k]) & kExponent) == kExponent;
    if (!any)
        return count;
    int finite = 0;
    while (std::isfinite(values[finite]))
        ++finite;
    return finite;
}
} // namespace

void NoteBandMeter::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    decimation = std::max(1, static_cast<int>(newSampleRate / 22050.0));
    reciprocal = 1.0f / static_cast<float>(decimation);
    reciprocalExact = (decimation & (decimation - 1)) == 0;
    const double noiseRate = newSampleRate / decimation;
    for (auto& band : bands)
        band.prepare(newSampleRate);
    for (auto& band : noiseBands)
        band.prepare(noiseRate);
    noise.fill(0.0f);
    noiseWrite = noiseHeld = decimated = 0;
    decimatedSum = 0.0f;
    zeroWrites = kNoiseLength;
    forgetLength = static_cast<int>(kForget * noiseRate);
    shortestNoise = static_cast<int>(kShortestNoise * noiseRate);
    settleSamples = std::max(1, static_cast<int>(kSettle * newSampleRate));
    ratioBlock = -1;
    clear();
}

void NoteBandMeter::write(float average) noexcept
{
    noise[static_cast<size_t>(noiseWrite)] = average;
    zeroWrites = isPositiveZero(average) ? std::min(zeroWrites + 1, kNoiseLength) : 0;
    noiseWrite = (noiseWrite + 1) & (kNoiseLength - 1);
    noiseHeld = std::min(noiseHeld + 1, kNoiseLength);
}

void NoteBandMeter::storeNoise(float x) noexcept
{
    decimatedSum += x;
    if (++decimated < decimation)
        return;
    write(average(decimatedSum));
    decimated = 0;
    decimatedSum = 0.0f;
}

void NoteBandMeter::averageGroups(const float* x, int groups, float* means) const noexcept
{
    switch (decimation)
    {
    case 2:
        groupMeans<2>(x, groups, reciprocal, means);
        return;
    case 4:
        groupMeans<4>(x, groups, reciprocal, means);
        return;
    default:
        for (int g = 0; g < groups; ++g)
        {
            float sum = 0.0f;
            for (int k = 0; k < decimation; ++k)
                sum += x[g * decimation + k];
            means[g] = average(sum);
        }
    }
}

void NoteBandMeter::writeMeans(const float* means, int count) noexcept
{
    const int first = std::min(count, kNoiseLength - noiseWrite);
    std::copy_n(means, first, noise.begin() + noiseWrite);
    std::copy_n(means + first, count - first, noise.begin());
    noiseWrite = (noiseWrite + count) & (kNoiseLength - 1);
    noiseHeld = std::min(noiseHeld + count, kNoiseLength);
    // The +0 written last, carried on from before if every mean is +0.
    int zeros = 0;
    while (zeros < count && isPositiveZero(means[count - 1 - zeros]))
        ++zeros;
    zeroWrites = zeros == count ? std::min(zeroWrites + count, kNoiseLength) : zeros;
}

void NoteBandMeter::skipZeros(int n) noexcept
{
    const int total = decimated + n;
    const int writes = total / decimation;
    decimated = total % decimation;
    noiseWrite = (noiseWrite + writes % kNoiseLength) % kNoiseLength;
    noiseHeld = std::min(noiseHeld + std::min(writes, kNoiseLength), kNoiseLength);
}

void NoteBandMeter::hearNoise(const float* x, int n) noexcept
{
    // A stopped transport or an empty stretch of track is all +0, which a ring of +0 keeps.
    if (zeroWrites == kNoiseLength && isPositiveZero(decimatedSum) && isDigitalSilence(x, n))
    {
        skipZeros(n);
        return;
    }
    int i = 0;
    for (; i < n && decimated != 0; ++i)
        if (std::isfinite(x[i]))
            storeNoise(x[i]);
    // Whole groups of samples, a chunk at a time: their means first, in a loop without checks,
    // then the ring takes those before the first non-finite one (a non-finite sample makes its
    // group's mean non-finite), and from that group on the samples go one by one, which leaves
    // such samples out.
    while (i + decimation <= n)
    {
        const int groups = std::min((n - i) / decimation, kGroupChunk);
        averageGroups(x + i, groups, chunkMeans.data());
        const int finite = finitePrefix(chunkMeans.data(), groups);
        writeMeans(chunkMeans.data(), finite);
        i += finite * decimation;
        if (finite < groups)
            break;
    }
    for (; i < n; ++i)
        if (std::isfinite(x[i]))
            storeNoise(x[i]);
}

void NoteBandMeter::forgetRecentNoise() noexcept
{
    const int dropped = std::min(forgetLength, noiseHeld);
    noiseWrite = (noiseWrite - dropped + kNoiseLength) % kNoiseLength;
    noiseHeld -= dropped;
    decimated = 0;
    decimatedSum = 0.0f;
    // The writes now go over slots the count had passed.
    zeroWrites = 0;
}

void NoteBandMeter::stop() noexcept
{
    if (following)
        clear();
}

float NoteBandMeter::pitchBandLevel() const noexcept
{
    return following && followed >= settleSamples ? bands[0].getLevel() : -1.0f;
}

void NoteBandMeter::clear() noexcept
{
    following = false;
    for (auto& band : bands)
        band.reset();
    measured = -1;
    bandNoise.fill(0.0f);
    ratio = 0.0f;
    followed = 0;
}

void NoteBandMeter::measureNoise(float hz) noexcept
{
    const int oldest = (noiseWrite - measureLength + kNoiseLength) % kNoiseLength;
    const int end = std::min(measured + kMeasureChunk, 2 * measureLength);
    while (measured < end)
    {
        // A contiguous run of the ring, in steps short enough to catch the band's peaks.
        const int at = (oldest + measured % measureLength) % kNoiseLength;
        const int run = std::min(
            {64, end - measured, kNoiseLength - at, measureLength - measured % measureLength});
        measured += run;
        for (int k = 0; k < kPartials; ++k)
        {
            auto& band = noiseBands[static_cast<size_t>(k)];
            band.process(noise.data() + at, run, hz * static_cast<float>(k + 1));
            if (measured > measureLength)
                bandNoise[static_cast<size_t>(k)] =
                    std::max(bandNoise[static_cast<size_t>(k)], kNoiseMargin * band.getLevel());
        }
    }
}

float NoteBandMeter::follow(const float* x, int n, float hz, float level,
                            float noiseCeiling) noexcept
{
    if (!following)
    {
        following = true;
        measureLength = noiseHeld;
        measured = noiseHeld >= shortestNoise ? 0 : -1;
        for (auto& band : noiseBands)
            band.reset();
    }
    if (measured < 0)
        return -1.0f;
    for (int k = 0; k < kPartials; ++k)
        bands[static_cast<size_t>(k)].process(x, n, hz * static_cast<float>(k + 1));
    followed = std::min(followed + n, settleSamples);
    if (measured < 2 * measureLength)
    {
        measureNoise(hz);
        return -1.0f;
    }
    // The noise adds to each band in power, near enough.
    float power = 0.0f;
    for (size_t k = 0; k < bands.size(); ++k)
    {
        const float inBand = bands[k].getLevel();
        power += std::max(inBand * inBand - bandNoise[k] * bandNoise[k], 0.0f);
    }
    const float note = std::sqrt(power);
    if (followed >= settleSamples && level >= kClearOfNoise * noiseCeiling && note > 0.0f)
    {
        if (n != ratioBlock)
        {
            ratioBlock = n;
            ratioStep = 1.0f - std::exp(-static_cast<float>(n) /
                                        (kRatioTime * static_cast<float>(sampleRate)));
        }
        const float r = level / note;
        ratio = ratio > 0.0f ? ratio + (r - ratio) * ratioStep : r;
    }
    return ratio > 0.0f && ratio <= kLargestRatio ? note * ratio : -1.0f;
}
} // namespace feedback::analysis
