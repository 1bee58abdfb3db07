#include "analysis/NoteBandMeter.h"
#include "analysis/EnvelopeFollower.h"
#include "analysis/NoteBand.h"
#include "base/FloatBits.h"
#include "support/DiNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using analysis::NoteBand;
using analysis::NoteBandMeter;

double toDecibels(double amplitude)
{
    return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

// A partial at a known amplitude, 10 to 34 dB under the broadband hiss over it (and under a
// hum whose lines lie 30 Hz or more away), reads in its band as that amplitude, at every
// rate and across the neck.
TEST(NoteBand, ReadsAPartialUnderTheNoiseAsItsAmplitude)
{
    const struct
    {
        double rate = 0.0;
        double hz = 0.0;
        double decibels = 0.0;
        DiNoise noise;
    } cases[] = {
        {44100.0, 82.4, -56.0, {50.0, kAbsent, -60.0, 31}},
        {48000.0, 330.0, -70.0, {60.0, -50.0, -60.0, 32}},
        {96000.0, 988.0, -74.0, {50.0, -50.0, -60.0, 33}},
        {192000.0, 196.0, -66.0, {60.0, kAbsent, -62.0, 34}},
        {88200.0, 523.3, -60.0, {60.0, -55.0, -66.0, 35}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.decibels) + " dBFS, " +
                     std::to_string(c.rate) + " Hz, " + c.noise.name());
        const auto length = static_cast<size_t>(2.0 * c.rate);
        auto x = diNoise(c.noise, c.rate, length);
        const double amplitude = std::pow(10.0, c.decibels / 20.0);
        for (size_t i = 0; i < length; ++i)
            x[i] += static_cast<float>(amplitude *
                                       std::sin(kTwoPi * c.hz * static_cast<double>(i) / c.rate));
        NoteBand band;
        band.prepare(c.rate);
        const int block = 256;
        for (size_t start = 0; start + block <= length; start += block)
        {
            band.process(x.data() + start, block, static_cast<float>(c.hz));
            if (static_cast<double>(start) > 0.5 * c.rate)
            {
                EXPECT_NEAR(toDecibels(band.getLevel()), c.decibels, 1.5) << start;
            }
        }
    }
}

struct MeterCase
{
    double rate = 0.0;
    double hz = 0.0;
    DiNoise noise;
};

// Half a second of the noise alone, then a partial from -20 dBFS falling 20 dB a second
// for three seconds over the same noise, then the noise alone again. Read as the engine
// reads it: the envelope's block peaks, the noise's ceiling being the loudest of them over
// the noise alone.
struct MeterRun
{
    std::vector<double> seconds; // at each block's end
    std::vector<double> partial; // the partial's amplitude then (0 once it has stopped)
    std::vector<float> levels;   // what the meter gave
    float ceiling = 0.0f;
};

MeterRun runMeter(const MeterCase& c, int block)
{
    const double lead = 0.5;
    const double ring = 3.0;
    const auto length = static_cast<size_t>((lead + ring + 1.0) * c.rate);
    auto x = diNoise(c.noise, c.rate, length);
    const auto amplitudeAt = [&](double t)
    { return t < lead || t >= lead + ring ? 0.0 : 0.1 * std::pow(10.0, -(t - lead)); };
    for (size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / c.rate;
        x[i] += static_cast<float>(amplitudeAt(t) * std::sin(kTwoPi * c.hz * (t - lead)));
    }
    analysis::EnvelopeFollower follower;
    follower.prepare(c.rate);
    follower.setTimes(0.005f, 0.1f);
    std::vector<float> peaks;
    for (size_t start = 0; start + static_cast<size_t>(block) <= length;
         start += static_cast<size_t>(block))
    {
        float peak = 0.0f;
        for (int i = 0; i < block; ++i)
            peak = std::max(peak, follower.processSample(x[start + static_cast<size_t>(i)]));
        peaks.push_back(peak);
    }
    MeterRun run;
    const auto leadBlocks = static_cast<size_t>(lead * c.rate / block);
    // The envelope takes a few milliseconds to reach the noise.
    for (size_t b = 4; b < leadBlocks; ++b)
        run.ceiling = std::max(run.ceiling, peaks[b]);
    NoteBandMeter meter;
    meter.prepare(c.rate);
    for (size_t b = 0; b < peaks.size(); ++b)
    {
        const float* in = x.data() + b * static_cast<size_t>(block);
        const double end = static_cast<double>((b + 1) * static_cast<size_t>(block)) / c.rate;
        if (b < leadBlocks)
        {
            meter.hearNoise(in, block);
            continue;
        }
        run.seconds.push_back(end);
        run.partial.push_back(amplitudeAt(end));
        run.levels.push_back(
            meter.follow(in, block, static_cast<float>(c.hz), peaks[b], run.ceiling));
    }
    return run;
}

// Where the partial has sunk 10 to 25 dB under the noise's ceiling, which the whole input's
// level cannot see through, the meter still gives the partial's amplitude; once the partial
// has stopped, the noise alone reads well under the ceiling within 0.3 s, also where the
// partial lies on a line of the hum (300 Hz under 60 Hz hum) or near one (82 Hz beside
// 100 Hz).
TEST(NoteBandMeter, FollowsANoteUnderTheNoiseAndNotTheNoiseAlone)
{
    const MeterCase cases[] = {
        {48000.0, 440.0, {50.0, -50.0, -60.0, 41}},   {44100.0, 330.0, {60.0, kAbsent, -60.0, 42}},
        {96000.0, 300.0, {60.0, -50.0, kAbsent, 43}}, {192000.0, 82.4, {50.0, -50.0, -60.0, 44}},
        {88200.0, 988.0, {60.0, -55.0, -66.0, 45}},
    };
    for (const auto& c : cases)
        for (int block : {32, 512})
        {
            SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.rate) + " Hz, " +
                         c.noise.name() + ", blocks of " + std::to_string(block));
            const MeterRun run = runMeter(c, block);
            const bool onALine = std::fabs(std::remainder(c.hz, c.noise.mainsHz)) < 12.0;
            size_t under = 0;
            for (size_t b = 0; b < run.levels.size(); ++b)
            {
                const double a = run.partial[b];
                const double below = toDecibels(run.ceiling) - toDecibels(a);
                if (a > 0.0 && below >= 10.0 && below <= 25.0 && !onALine)
                {
                    ++under;
                    EXPECT_NEAR(toDecibels(run.levels[b]), toDecibels(a), 3.0)
                        << run.seconds[b] << " s, " << below << " dB under the ceiling";
                }
                if (!(a > 0.0) && run.seconds[b] > 4.0 + 0.3)
                {
                    EXPECT_LT(run.levels[b], 0.25f * run.ceiling) << run.seconds[b];
                }
            }
            if (!onALine)
            {
                EXPECT_GT(under, 0u) << "the partial never sank under the noise";
            }
        }
}

// Digital silence moves the stored noise on without storing it sample by sample; what the
// meter then reads of a note is what it reads after the same silence given as -0, which it
// does store sample by sample (and keeps as +0). Silence on a fresh meter (which has stored
// nothing yet), silence after noise, and silence around a pick's forgotten rise, in odd blocks that
// leave a decimation pair open across each stretch.
TEST(NoteBandMeter, DigitalSilenceLeavesTheNoiseAsStoringItWould)
{
    for (const double rate : {44100.0, 96000.0, 192000.0})
        for (const bool fresh : {true, false})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz" + (fresh ? ", fresh" : ""));
            const DiNoise hum{60.0, -50.0, -60.0, 51};
            const auto seconds = [rate](double s) { return static_cast<size_t>(s * rate) + 3; };
            const auto noise = [&](double s) { return diNoise(hum, rate, seconds(s)); };
            auto note = noise(1.0);
            for (size_t i = 0; i < note.size(); ++i)
                note[i] += static_cast<float>(
                    0.01 * std::sin(kTwoPi * 196.0 * static_cast<double>(i) / rate));

            const auto readNote = [&](float zero)
            {
                NoteBandMeter meter;
                meter.prepare(rate);
                constexpr int kBlock = 77;
                const auto hear = [&](const std::vector<float>& x)
                {
                    for (size_t start = 0; start < x.size(); start += kBlock)
                        meter.hearNoise(x.data() + start, static_cast<int>(std::min<size_t>(
                                                              kBlock, x.size() - start)));
                };
                const auto silence = [&](double s) { return std::vector<float>(seconds(s), zero); };
                if (!fresh)
                {
                    hear(noise(0.3));
                    hear(silence(0.5));
                    // A pick's rise, heard as noise and then forgotten once the silence after
                    // it has stored over all but the rise.
                    hear(noise(0.05));
                    hear(silence(0.3));
                    meter.forgetRecentNoise();
                }
                hear(silence(0.5));
                hear(noise(0.15));
                std::vector<float> levels;
                for (size_t start = 0; start + kBlock <= note.size(); start += kBlock)
                    levels.push_back(
                        meter.follow(note.data() + start, kBlock, 196.0f, 0.02f, 0.003f));
                return levels;
            };
            const auto skipped = readNote(0.0f);
            const auto stored = readNote(-0.0f);
            ASSERT_EQ(skipped.size(), stored.size());
            EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](float l) { return l > 0.0f; }))
                << "the meter never read the note";
            for (size_t b = 0; b < stored.size(); ++b)
                ASSERT_EQ(bitsOf(skipped[b]), bitsOf(stored[b])) << "block " << b;
        }
}

// A non-finite sample in the noise is left out, as if the noise had never held it: the
// meter then reads a note exactly as after the same noise without those samples.
TEST(NoteBandMeter, LeavesNonFiniteNoiseOut)
{
    for (const double rate : {48000.0, 192000.0})
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const DiNoise hum{50.0, -50.0, -60.0, 52};
        const auto clean = diNoise(hum, rate, static_cast<size_t>(0.4 * rate));
        std::vector<float> spoiled;
        for (size_t i = 0; i < clean.size(); ++i)
        {
            if (i % 997 == 5)
                spoiled.push_back(std::numeric_limits<float>::quiet_NaN());
            if (i % 1999 == 11)
                spoiled.push_back(-std::numeric_limits<float>::infinity());
            spoiled.push_back(clean[i]);
        }
        auto note = diNoise(hum, rate, static_cast<size_t>(0.8 * rate));
        for (size_t i = 0; i < note.size(); ++i)
            note[i] +=
                static_cast<float>(0.01 * std::sin(kTwoPi * 247.0 * static_cast<double>(i) / rate));

        const auto readNote = [&](const std::vector<float>& noise)
        {
            NoteBandMeter meter;
            meter.prepare(rate);
            constexpr int kBlock = 61;
            for (size_t start = 0; start < noise.size(); start += kBlock)
                meter.hearNoise(noise.data() + start,
                                static_cast<int>(std::min<size_t>(kBlock, noise.size() - start)));
            std::vector<float> levels;
            for (size_t start = 0; start + kBlock <= note.size(); start += kBlock)
                levels.push_back(meter.follow(note.data() + start, kBlock, 247.0f, 0.02f, 0.003f));
            return levels;
        };
        const auto withBadSamples = readNote(spoiled);
        const auto without = readNote(clean);
        EXPECT_TRUE(std::any_of(without.begin(), without.end(), [](float l) { return l > 0.0f; }))
            << "the meter never read the note";
        for (size_t b = 0; b < without.size(); ++b)
            ASSERT_EQ(bitsOf(withBadSamples[b]), bitsOf(without[b])) << "block " << b;
    }
}

// The noise is stored the same whatever blocks bring it: a meter fed the noise one sample at a
// time, which averages every group sample by sample, then reads a note to the bit as one fed
// it in blocks of any length, long ones taking their groups many at a time. The noise carries
// a NaN, an infinity and two finite samples whose sum overflows (each in the middle of a long
// block's groups), at rates whose groups are one, two, four, five and eight samples long.
TEST(NoteBandMeter, StoresTheNoiseAlikeInAnyBlocks)
{
    const struct
    {
        double rate;
        int block;
    } cases[] = {
        {48000.0, 128},  {48000.0, 4096}, {44100.0, 77},   {96000.0, 64},
        {96000.0, 3001}, {32000.0, 500},  {110250.0, 999}, {192000.0, 4096},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, blocks of " + std::to_string(c.block));
        const DiNoise hum{60.0, -50.0, -60.0, 53};
        auto noise = diNoise(hum, c.rate, static_cast<size_t>(0.9 * c.rate));
        const auto at = [&](double s) { return static_cast<size_t>(s * c.rate) + 1000; };
        noise[at(0.1)] = std::numeric_limits<float>::max();
        noise[at(0.1) + 1] = std::numeric_limits<float>::max();
        noise[at(0.2)] = std::numeric_limits<float>::quiet_NaN();
        noise[at(0.25)] = -std::numeric_limits<float>::infinity();
        auto note = diNoise(hum, c.rate, static_cast<size_t>(0.8 * c.rate));
        for (size_t i = 0; i < note.size(); ++i)
            note[i] += static_cast<float>(
                0.01 * std::sin(kTwoPi * 247.0 * static_cast<double>(i) / c.rate));

        const auto readNote = [&](int block)
        {
            NoteBandMeter meter;
            meter.prepare(c.rate);
            for (size_t start = 0; start < noise.size(); start += static_cast<size_t>(block))
                meter.hearNoise(noise.data() + start,
                                static_cast<int>(std::min<size_t>(static_cast<size_t>(block),
                                                                  noise.size() - start)));
            std::vector<float> levels;
            constexpr int kBlock = 128;
            for (size_t start = 0; start + kBlock <= note.size(); start += kBlock)
                levels.push_back(meter.follow(note.data() + start, kBlock, 247.0f, 0.02f, 0.003f));
            return levels;
        };
        const auto bySample = readNote(1);
        const auto byBlock = readNote(c.block);
        EXPECT_TRUE(std::any_of(bySample.begin(), bySample.end(), [](float l) { return l > 0.0f; }))
            << "the meter never read the note";
        for (size_t b = 0; b < bySample.size(); ++b)
            ASSERT_EQ(bitsOf(byBlock[b]), bitsOf(bySample[b])) << "block " << b;
    }
}

// A non-finite sample is no partial: the band forgets it and reads the next samples afresh.
TEST(NoteBand, AbsorbsBadInput)
{
    NoteBand band;
    band.prepare(48000.0);
    auto x = sine(440.0, 0.01, 48000.0, 4800);
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[2000] = std::numeric_limits<float>::infinity();
    for (size_t start = 0; start < x.size(); start += 480)
    {
        band.process(x.data() + start, 480, 440.0f);
        EXPECT_TRUE(std::isfinite(band.getLevel()));
    }
}
} // namespace
} // namespace feedback::test
