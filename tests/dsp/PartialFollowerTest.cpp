// The partial follower judged by what it is played: sinusoids of known frequency, alone,
// beating with a weaker neighbour, and moving as a bend moves them.

#include "dsp/PartialFollower.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace feedback::dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

double cents(double frequency, double reference)
{
    return 1200.0 * std::log2(frequency / reference);
}

// A sum of sinusoids whose frequencies may change between renders, each keeping its phase.
struct Tones
{
    std::vector<double> frequencies; // Hz
    std::vector<double> amplitudes;
    double rate = 44100.0;
    std::vector<double> phases = std::vector<double>(frequencies.size(), 0.0);

    void render(std::vector<float>& out)
    {
        for (float& x : out)
        {
            double sum = 0.0;
            for (size_t k = 0; k < frequencies.size(); ++k)
            {
                sum += amplitudes[k] * std::sin(phases[k]);
                phases[k] = std::fmod(phases[k] + 2.0 * kPi * frequencies[k] / rate, 2.0 * kPi);
            }
            x = static_cast<float>(sum);
        }
    }
};

// Listens for `seconds`, reading every 5 ms as the voice does; returns the mean of what lane
// 0 heard at each read of the last `averaged` seconds (0 for none heard).
double listenFor(PartialFollower& follower, Tones& tones, double seconds, double averaged)
{
    const auto step = static_cast<int>(std::lround(0.005 * tones.rate));
    std::vector<float> block(static_cast<size_t>(step));
    const auto steps = static_cast<int>(seconds / 0.005);
    const auto counted = static_cast<int>(averaged / 0.005);
    double sum = 0.0;
    for (int s = 0; s < steps; ++s)
    {
        tones.render(block);
        follower.listen(block.data(), step);
        follower.read();
        if (s >= steps - counted)
            sum += follower.getHeard()[0];
    }
    return counted > 0 ? sum / counted : 0.0;
}

std::array<float, PartialFollower::kNumPartials> placesAt(float frequency)
{
    return {frequency, 2.0f * frequency, 3.0f * frequency, 4.0f * frequency};
}

struct LoneCase : test::NamedCase
{
    double rate;
    double offCents; // the string's partial from where the ear listens
};

class LonePartial : public ::testing::TestWithParam<LoneCase>
{
};

// A string's partial away from where the detected pitch places it, up to a third of a
// semitone (a chord's reading of its root): the follower hears the partial's own frequency,
// not one drawn towards the place.
TEST_P(LonePartial, IsHeardAtItsOwnFrequency)
{
    const auto& c = GetParam();
    PartialFollower follower;
    follower.prepare(c.rate);
    const float place = 448.0f;
    follower.listenAt(placesAt(place));
    const double partial = place * std::exp2(c.offCents / 1200.0);
    Tones tones{{partial}, {0.1}, c.rate};
    const double heard = listenFor(follower, tones, 1.5, 0.5);
    ASSERT_GT(heard, 0.0) << "nothing heard";
    EXPECT_LE(std::fabs(cents(heard, partial)), 0.1) << "heard " << heard << " Hz";
}

INSTANTIATE_TEST_SUITE_P(OffItsPlace, LonePartial,
                         ::testing::Values(LoneCase{{"On_44100"}, 44100.0, 0.0},
                                           LoneCase{{"TenCentsFlat_48000"}, 48000.0, -10.0},
                                           LoneCase{{"QuarterToneSharp_96000"}, 96000.0, 22.0},
                                           LoneCase{{"ThirdOfASemitoneFlat_44100"}, 44100.0, -31.0},
                                           LoneCase{
                                               {"ThirdOfASemitoneFlat_192000"}, 192000.0, -31.0}),
                         ::testing::PrintToStringParamName());

struct BeatCase : test::NamedCase
{
    double rate;
    double apartHz;  // the weaker partial above the stronger
    double weakerDb; // its level under the stronger
};

class BeatingPartials : public ::testing::TestWithParam<BeatCase>
{
};

// Another string's weaker partial a few hertz from the string's, both some way from where
// the ear listens (a chord's reading of its root lies off it): over a second, what the
// follower hears averages to the stronger partial, not to a blend of the two.
TEST_P(BeatingPartials, AreHeardAsTheStrongerOne)
{
    const auto& c = GetParam();
    PartialFollower follower;
    follower.prepare(c.rate);
    const float place = 333.0f;
    follower.listenAt(placesAt(place));
    const double stronger = 329.2;
    Tones tones{
        {stronger, stronger + c.apartHz}, {0.1, 0.1 * std::pow(10.0, -c.weakerDb / 20.0)}, c.rate};
    const double heard = listenFor(follower, tones, 3.0, 2.0);
    ASSERT_GT(heard, 0.0) << "nothing heard";
    EXPECT_LE(std::fabs(cents(heard, stronger)), 0.5)
        << "heard " << heard << " Hz; a power-weighted blend lies at "
        << stronger + c.apartHz / (1.0 + std::pow(10.0, c.weakerDb / 10.0)) << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    NearIt, BeatingPartials,
    ::testing::Values(BeatCase{{"TwoHertzAbove_6dB_44100"}, 44100.0, 2.0, 6.0},
                      BeatCase{{"FourHertzBelow_3dB_48000"}, 48000.0, -4.0, 3.0},
                      BeatCase{{"FiveHertzAbove_10dB_96000"}, 96000.0, 5.0, 10.0}),
    ::testing::PrintToStringParamName());

class Bend : public ::testing::TestWithParam<double>
{
};

// The places follow a bend: the follower hears the bent partial afresh instead of holding on
// to the unbent one.
TEST_P(Bend, HearsTheBentPartial)
{
    const double rate = GetParam();
    PartialFollower follower;
    follower.prepare(rate);
    const float place = 392.0f;
    follower.listenAt(placesAt(place));
    const double unbent = 391.2;
    Tones tones{{unbent}, {0.1}, rate};
    ASSERT_LE(std::fabs(cents(listenFor(follower, tones, 1.0, 0.2), unbent)), 0.1);

    // Bent up a semitone, the string keeps its partial the same fraction off the note.
    const double ratio = std::exp2(1.0 / 12.0);
    follower.listenAt(placesAt(static_cast<float>(place * ratio)));
    tones.frequencies[0] = unbent * ratio;
    const double heard = listenFor(follower, tones, 0.4, 0.1);
    ASSERT_GT(heard, 0.0) << "nothing heard after the bend";
    EXPECT_LE(std::fabs(cents(heard, unbent * ratio)), 0.5) << "heard " << heard << " Hz";
}

INSTANTIATE_TEST_SUITE_P(AtRates, Bend, ::testing::Values(44100.0, 96000.0));

// Input at the ends of the float range (a host's broken buffer) overflows the ear's
// low-passes; the follower hears the string again once the input is sane, without waiting
// for the next note's reset.
TEST(PartialFollowerInput, HearsAgainAfterInputThatOverflows)
{
    const double rate = 48000.0;
    PartialFollower follower;
    follower.prepare(rate);
    const float place = 392.0f;
    follower.listenAt(placesAt(place));
    const double partial = 391.2;
    Tones tones{{partial}, {0.1}, rate};
    ASSERT_LE(std::fabs(cents(listenFor(follower, tones, 1.0, 0.2), partial)), 0.1);

    std::vector<float> extreme(static_cast<size_t>(rate * 0.05));
    for (size_t i = 0; i < extreme.size(); ++i)
        extreme[i] = (i / 3) % 2 == 0 ? std::numeric_limits<float>::max()
                                      : -std::numeric_limits<float>::max();
    follower.listen(extreme.data(), static_cast<int>(extreme.size()));
    follower.read();

    // The string a few cents lower, as it settles: heard, not the partial held from before.
    const double settled = 390.4;
    tones.frequencies[0] = settled;
    const double heard = listenFor(follower, tones, 1.5, 0.2);
    EXPECT_LE(std::fabs(cents(heard, settled)), 0.1) << "heard " << heard << " Hz";
    follower.visitState([](const char* name, std::size_t lane, float value)
                        { EXPECT_TRUE(std::isfinite(value)) << name << " " << lane; });
}
} // namespace
} // namespace feedback::dsp
