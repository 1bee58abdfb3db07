#pragma once

#include "analysis/NoteBand.h"

#include <array>

namespace feedback::analysis
{
// The level of a note that may have sunk under the input's noise, read from the bands of its
// first partials. Hiss barely reaches so narrow a band and the hum's lines mostly miss it;
// what of the noise does reach each is measured on the noise heard before the note, in the
// same band. The bands' power above that noise, times the share of the whole note they held
// while the note stood clear of the noise, stands for the note's level. Several partials,
// since a string's fundamental often fades before its upper partials do.
class NoteBandMeter
{
public:
    void prepare(double sampleRate) noexcept;
    // A block that holds only the input's noise; the latest stretch of it is kept.
    void hearNoise(const float* x, int n) noexcept;
    // A pick's first samples come in as noise before the pick is recognised: the latest
    // stretch is dropped.
    void forgetRecentNoise() noexcept;
    // Follows the note at hz through a block whose largest envelope was `level`, over noise
    // that reaches `noiseCeiling`. The note's level, or -1 while the band cannot tell it.
    float follow(const float* x, int n, float hz, float level, float noiseCeiling) noexcept;
    // The note is over: the next follow starts on a new one.
    void stop() noexcept;
    bool isFollowing() const noexcept { return following; }
    // The amplitude in the band of the followed pitch itself, as the input holds it (no
    // noise taken off, no share applied), or -1 until the band has settled on it: it empties
    // when the string leaves that pitch, whatever else the input then holds.
    float pitchBandLevel() const noexcept;

private:
    static constexpr int kNoiseLength = 8192; // a power of two: its position wraps by a mask
    // The fundamental and the next two partials.
    static constexpr int kPartials = 3;
    // Groups averaged at a time.
    static constexpr int kGroupChunk = 256;

    void clear() noexcept;
    // One sample into the average of its group, which enters the ring once complete.
    void storeNoise(float x) noexcept;
    void write(float average) noexcept;
    // The mean of a group's sum.
    float average(float sum) const noexcept
    {
        return reciprocalExact ? sum * reciprocal : sum / static_cast<float>(decimation);
    }
    // The means of whole groups, and the ring taking count of them.
    void averageGroups(const float* x, int groups, float* means) const noexcept;
    void writeMeans(const float* means, int count) noexcept;
    // Moves the ring on by n samples of +0, which leave a ring of +0 as it is.
    void skipZeros(int n) noexcept;
    void measureNoise(float hz) noexcept;

    std::array<NoteBand, kPartials> bands;
    std::array<NoteBand, kPartials> noiseBands;
    // The latest noise, at a rate of 22.05 to 44.1 kHz (pairs or more of samples averaged),
    // which holds every partial the band follows.
    std::array<float, kNoiseLength> noise{};
    // A chunk's group means on their way into the ring: kept here rather than on the stack,
    // where clearing them for every chunk would cost as much as averaging them.
    std::array<float, kGroupChunk> chunkMeans{};
    int noiseWrite = 0;
    int noiseHeld = 0;
    // +0 written since the ring last took anything else or went back (up to its length): once
    // a whole ring's worth are, every slot holds +0 and more silence needs no arithmetic.
    int zeroWrites = kNoiseLength;
    int decimation = 1;
    // A power of two's reciprocal is exact: its product gives the quotient's very bits at a
    // fraction of a division's cost.
    float reciprocal = 1.0f;
    bool reciprocalExact = true;
    int decimated = 0;
    float decimatedSum = 0.0f;
    int forgetLength = 1;
    int shortestNoise = 1;
    // The noise's band is measured over the stored noise twice in turn, a chunk per block: the
    // first pass lets the band settle, the second gives its loudest level.
    bool following = false;
    int measured = -1; // samples of the two passes done; -1 when there is nothing to measure
    int measureLength = 0;
    std::array<float, kPartials> bandNoise{};
    // The whole note's level over its band's, while it stood clear of the noise.
    float ratio = 0.0f;
    float ratioStep = 1.0f;
    int ratioBlock = -1;
    int followed = 0; // samples followed, up to settleSamples
    int settleSamples = 1;
    double sampleRate = 44100.0;
};
} // namespace feedback::analysis
