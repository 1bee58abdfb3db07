#include "dsp/ResonatorBank.h"
#include "base/MathConstants.h"
#include "support/BankResponse.h"
#include "support/NamedCase.h"
#include "support/TestSignals.h"
#include "support/VisitedState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace feedback::dsp
{
namespace
{
constexpr double kRate = 44100.0;

class ResonatorBankTest : public ::testing::Test
{
protected:
    // Each test gets a new bank, so no octave shift or power balance carries over from one test or
    // tuning case to the next.
    void SetUp() override { bank.prepare(kRate); }
    ResonatorBank bank;
};

std::vector<test::SoundedPartial> sounded(const ResonatorBank& tuned,
                                          const std::vector<double>& near)
{
    return test::soundedPartials(tuned, near, kRate);
}

// Where one or more partials sound as one.
struct Sounding
{
    double frequency;
    std::vector<std::size_t> partials;
    // Partials that only meet at the bank's frequency floor or ceiling sound together;
    // partials folded onto one frequency share the loudness of the strongest.
    bool together = false;
};

struct TuningCase : test::NamedCase
{
    float frequency;
    HarmonicMode mode;
    std::vector<Sounding> sounding;
};

// Each partial's loudness alone, measured where the four sound apart: upper harmonics of
// 110 Hz at 330, 440, 550 and 660 Hz.
const std::array<double, 4>& loudnessAlone()
{
    static const std::array<double, 4> alone = []
    {
        ResonatorBank apart;
        apart.prepare(kRate);
        apart.tune(110.0f, HarmonicMode::UpperHarmonic);
        const auto partials = sounded(apart, {330.0, 440.0, 550.0, 660.0});
        std::array<double, 4> gains{};
        for (std::size_t i = 0; i < 4; ++i)
            gains[i] = partials[i].gain;
        return gains;
    }();
    return alone;
}

TEST(ResonatorBankLoudness, TheFirstPartialSoundsAtTheInputsLevelAndHigherOnesFall)
{
    const auto& alone = loudnessAlone();
    EXPECT_NEAR(alone[0], 1.0, 1e-3);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_LT(alone[i], alone[i - 1]) << "partial " << i;
    EXPECT_GT(alone[3], 0.1) << "the fourth partial is still heard";
}

class BankTuning : public ResonatorBankTest, public ::testing::WithParamInterface<TuningCase>
{
};

TEST_P(BankTuning, PartialsAreFoldedAndCoincidingOnesShareTheirLoudness)
{
    const auto& c = GetParam();
    // Natural mode's emphasis follows the partials' power, which an impulse sets moving; an
    // unknown mode places and weighs the partials as Natural does, without it.
    bank.tune(c.frequency, c.mode == HarmonicMode::Natural ? static_cast<HarmonicMode>(7) : c.mode);
    std::vector<double> near;
    for (const auto& s : c.sounding)
        near.push_back(s.frequency);
    const auto partials = sounded(bank, near);
    const auto& alone = loudnessAlone();
    for (std::size_t k = 0; k < c.sounding.size(); ++k)
    {
        const Sounding& s = c.sounding[k];
        double expected = 0.0;
        for (const std::size_t i : s.partials)
            expected = s.together ? expected + alone[i] : std::max(expected, alone[i]);
        EXPECT_NEAR(partials[k].frequency, s.frequency, 1e-4 * s.frequency) << s.frequency;
        EXPECT_NEAR(partials[k].gain, expected, 2e-3 * expected) << s.frequency;
    }
    if (c.mode == HarmonicMode::Natural)
    {
        // The emphasis leaves the places where Natural sounds its partials as they are.
        ResonatorBank natural;
        natural.prepare(kRate);
        natural.tune(c.frequency, HarmonicMode::Natural);
        const auto emphasised = sounded(natural, near);
        for (std::size_t k = 0; k < c.sounding.size(); ++k)
            EXPECT_NEAR(emphasised[k].frequency, c.sounding[k].frequency,
                        1e-3 * c.sounding[k].frequency);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ResonatorBank, BankTuning,
    ::testing::Values(
        // 110, 220, 330, 440 Hz fold to 440, 440, 330, 440 Hz; three of them coincide.
        TuningCase{"Natural110", 110.0f, HarmonicMode::Natural, {{440.0, {0, 1, 3}}, {330.0, {2}}}},
        TuningCase{"Fundamental110", 110.0f, HarmonicMode::Fundamental, {{440.0, {0, 1, 2, 3}}}},
        TuningCase{"Octave196", 196.0f, HarmonicMode::Octave, {{392.0, {0, 1}}, {784.0, {2, 3}}}},
        TuningCase{"UpperHarmonic110",
                   110.0f,
                   HarmonicMode::UpperHarmonic,
                   {{330.0, {0}}, {440.0, {1}}, {550.0, {2}}, {660.0, {3}}}},
        TuningCase{"UnknownModeUsesNaturalRatios",
                   300.0f,
                   static_cast<HarmonicMode>(7),
                   {{300.0, {0}}, {600.0, {1}}, {900.0, {2}}, {1200.0, {3}}}},
        // Raised the full four octaves; 10 Hz stops at 160 Hz.
        TuningCase{"Natural20", 20.0f, HarmonicMode::Natural, {{320.0, {0, 1, 3}}, {480.0, {2}}}},
        TuningCase{"Natural10",
                   10.0f,
                   HarmonicMode::Natural,
                   {{160.0, {0}}, {320.0, {1, 3}}, {480.0, {2}}}},
        // The bank never hands a resonator less than 60 Hz nor more than 0.45 fs.
        // Folded 16, 32, 48 and 64 Hz; they do not coincide before the floor is applied.
        TuningCase{"Floor", 1.0f, HarmonicMode::Natural, {{60.0, {0, 1, 2}, true}, {64.0, {3}}}},
        TuningCase{
            "Ceiling", 9000.0f, HarmonicMode::Octave, {{18000.0, {0, 1}}, {19845.0, {2, 3}}}}),
    ::testing::PrintToStringParamName());

TEST_F(ResonatorBankTest, OctaveFoldingHasHysteresis)
{
    // In Fundamental mode the four partials sound as one, where the note is folded to.
    struct Step
    {
        float frequency;
        double folded;
    };
    const std::vector<Step> steps{{300.0f, 300.0}, {280.0f, 280.0}, {240.0f, 480.0},
                                  {300.0f, 600.0}, {314.0f, 628.0}, {315.0f, 315.0}};
    for (const auto& step : steps)
    {
        bank.tune(step.frequency, HarmonicMode::Fundamental);
        EXPECT_NEAR(sounded(bank, {step.folded})[0].frequency, step.folded, 1e-4 * step.folded)
            << step.frequency << " Hz";
    }

    bank.tune(240.0f, HarmonicMode::Fundamental);
    bank.clearOctaveShifts();
    bank.tune(300.0f, HarmonicMode::Fundamental);
    EXPECT_NEAR(sounded(bank, {300.0})[0].frequency, 300.0, 0.03) << "folded afresh";
}

// The bank's output for the same noise, sample by sample.
std::vector<float> render(ResonatorBank bank, int length)
{
    test::NoiseSource noise(7);
    std::vector<float> out(static_cast<std::size_t>(length));
    for (float& y : out)
        y = bank.processSample(noise.next(1.0f));
    return out;
}

TEST_F(ResonatorBankTest, WanderZeroKeepsTuningAndGainsExact)
{
    ResonatorBank still;
    still.prepare(kRate);
    still.tune(196.0f, HarmonicMode::UpperHarmonic);

    bank.setWander(0.0f);
    for (int step = 0; step < 500; ++step)
        bank.advanceModulation(221);
    bank.tune(196.0f, HarmonicMode::UpperHarmonic);
    EXPECT_EQ(render(bank, 20000), render(still, 20000));

    // The modulators ran all the same: the same wander now moves the two apart.
    bank.setWander(1.0f);
    still.setWander(1.0f);
    bank.tune(196.0f, HarmonicMode::UpperHarmonic);
    still.tune(196.0f, HarmonicMode::UpperHarmonic);
    EXPECT_NE(render(bank, 20000), render(still, 20000));
}

TEST_F(ResonatorBankTest, WanderOneDriftsWithinFiveCentsAndHalfTheGain)
{
    // Ten-second steps leave each modulator at its latest draw, so the extremes are reached.
    constexpr int kLongStep = 441000;
    bank.setWander(1.0f);
    const std::vector<double> nominal{330.0, 440.0, 550.0, 660.0};
    std::array<double, 4> widestCents{};
    std::array<double, 4> widestGain{};
    // The gains the same tuning has without wander.
    ResonatorBank still;
    still.prepare(kRate);
    still.tune(110.0f, HarmonicMode::UpperHarmonic);
    const auto steady = sounded(still, nominal);
    for (int step = 0; step < 300; ++step)
    {
        bank.advanceModulation(kLongStep);
        bank.tune(110.0f, HarmonicMode::UpperHarmonic);
        const auto drifting = sounded(bank, nominal);
        for (std::size_t i = 0; i < 4; ++i)
        {
            const double drift = test::cents(drifting[i].frequency, nominal[i]);
            ASSERT_LE(std::fabs(drift), 5.0 + 0.02) << "partial " << i;
            const double gain = drifting[i].gain / steady[i].gain;
            ASSERT_GE(gain, 0.5 - 1e-3);
            ASSERT_LE(gain, 1.5 + 1e-3);
            widestCents[i] = std::max(widestCents[i], std::fabs(drift));
            widestGain[i] = std::max(widestGain[i], std::fabs(gain - 1.0));
        }
    }
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_GT(widestCents[i], 4.8) << "partial " << i;
        EXPECT_GT(widestGain[i], 0.48) << "partial " << i;
    }
}

TEST_F(ResonatorBankTest, WanderAmountIsClamped)
{
    // Each amount sounds as its clamped one does after the same modulation and tuning.
    struct Amount
    {
        float asked;
        float clamped;
    };
    for (const Amount a : {Amount{-0.5f, 0.0f}, Amount{3.0f, 1.0f}, Amount{0.25f, 0.25f}})
    {
        ResonatorBank asked;
        ResonatorBank clamped;
        for (auto* b : {&asked, &clamped})
        {
            b->prepare(kRate);
            b->advanceModulation(44100);
        }
        asked.setWander(a.asked);
        clamped.setWander(a.clamped);
        asked.tune(196.0f, HarmonicMode::UpperHarmonic);
        clamped.tune(196.0f, HarmonicMode::UpperHarmonic);
        EXPECT_EQ(render(asked, 5000), render(clamped, 5000)) << a.asked;
    }
}

// All four partials fold to 440 Hz here and their gains sum to 2.15 / 2.15 = 1, so four equal
// filters must add up to one filter of gain 1. The single resonator needs the bank's own Q of 15
// for this to hold, and the small tolerance covers the rounding of the four-part sum.
TEST_F(ResonatorBankTest, FundamentalModeSoundsLikeOneResonatorOfFullWeight)
{
    Resonator single;
    single.setFrequency(440.0f, 15.0f, kRate);
    bank.tune(110.0f, HarmonicMode::Fundamental);

    std::minstd_rand noise(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int i = 0; i < 10000; ++i)
    {
        const float x = uniform(noise);
        ASSERT_NEAR(bank.processSample(x), single.processSample(x), 1e-5f);
    }
}

TEST_F(ResonatorBankTest, NaturalModeWeighsPartialsByTheirShareOfThePower)
{
    // At 110 Hz three partials coincide at 440 Hz. A 440 Hz sine gives each of these equal
    // filters a third of the power, and Natural mode favours partials by up to 15 % with
    // their share: it plays the sine at 0.85 + 0.15 / 3 of the plain sum that an unknown
    // mode (Natural ratios without the emphasis) plays.
    bank.tune(110.0f, HarmonicMode::Natural);
    ResonatorBank plain;
    plain.prepare(kRate);
    plain.tune(110.0f, static_cast<HarmonicMode>(7));

    float peak = 0.0f;
    float plainPeak = 0.0f;
    for (int i = 0; i < 44100; ++i)
    {
        const auto x = static_cast<float>(std::sin(2.0 * kPi * 440.0 * i / kRate));
        const float y = bank.processSample(x);
        const float yPlain = plain.processSample(x);
        if (i > 22050)
        {
            peak = std::max(peak, std::fabs(y));
            plainPeak = std::max(plainPeak, std::fabs(yPlain));
        }
    }
    constexpr double kShare = 1.0 / 3.0;
    const auto shares = test::visitedAs(bank, "partial share");
    EXPECT_NEAR(shares[0], kShare, 0.01);
    EXPECT_NEAR(shares[2], 0.0, 0.01);
    EXPECT_NEAR(plainPeak, 1.0f, 0.01f);
    EXPECT_NEAR(peak / plainPeak, 0.85 + 0.15 * kShare, 0.003);
}

TEST_F(ResonatorBankTest, NaturalModesEmphasisFollowsTheSharesAtEveryStep)
{
    // The voice runs the filters between its wander steps and lets the shares follow the power
    // once a step. However long the step, the same 440 Hz sine gives the three coinciding
    // partials a third of the power each, and the emphasis that goes with it, as the lone bank
    // does sample by sample.
    ResonatorBank plain;
    plain.prepare(kRate);
    plain.tune(110.0f, static_cast<HarmonicMode>(7));
    for (const int step : {1, 64, 221, 1000})
    {
        ResonatorBank stepped;
        stepped.prepare(kRate);
        stepped.tune(110.0f, HarmonicMode::Natural);
        ResonatorBank reference = plain;
        float peak = 0.0f;
        float plainPeak = 0.0f;
        for (int i = 0; i < 44100;)
        {
            ResonatorBank::Filters filters = stepped.getFilters();
            for (const int end = std::min(i + step, 44100); i < end; ++i)
            {
                const auto x = static_cast<float>(std::sin(2.0 * kPi * 440.0 * i / kRate));
                const float y = filters.processSample(x);
                const float yPlain = reference.processSample(x);
                if (i > 22050)
                {
                    peak = std::max(peak, std::fabs(y));
                    plainPeak = std::max(plainPeak, std::fabs(yPlain));
                }
            }
            stepped.setFilters(filters);
            stepped.followShares();
        }
        constexpr double kShare = 1.0 / 3.0;
        const auto shares = test::visitedAs(stepped, "partial share");
        EXPECT_NEAR(shares[0], kShare, 0.01) << step;
        EXPECT_NEAR(shares[2], 0.0, 0.01) << step;
        EXPECT_NEAR(peak / plainPeak, 0.85 + 0.15 * kShare, 0.003) << step;
    }
}

TEST_F(ResonatorBankTest, ResetSilencesButKeepsTheTuning)
{
    // A ten-second step takes each modulator to a draw of its own: up to five cents.
    bank.setWander(1.0f);
    bank.advanceModulation(441000);
    bank.tune(240.0f, HarmonicMode::Fundamental); // folded up to 480 Hz
    const ResonatorBank neverRun = bank;
    for (int i = 0; i < 1000; ++i)
        bank.processSample(i % 7 == 0 ? 1.0f : 0.0f);

    bank.reset();
    EXPECT_EQ(bank.processSample(0.0f), 0.0f);
    bank.reset();
    // The tuning, the gains and the wander stay: it sounds as the same tuning never run.
    EXPECT_EQ(render(bank, 5000), render(neverRun, 5000));

    // The octaves and the modulation start afresh: 300 Hz after 240 Hz is no longer folded
    // up (600 Hz), and no partial drifts (a tenth of a cent is the glide's last rounding).
    bank.reset();
    bank.tune(300.0f, HarmonicMode::Fundamental);
    EXPECT_NEAR(test::cents(sounded(bank, {300.0})[0].frequency, 300.0), 0.0, 0.1);
}

TEST_F(ResonatorBankTest, ResetTimbreForgetsOnlyThePowerBalance)
{
    bank.tune(110.0f, HarmonicMode::UpperHarmonic);
    for (int i = 0; i < 2000; ++i)
        bank.processSample(std::sin(0.047f * static_cast<float>(i)));
    const auto before = test::visited(bank);
    ResonatorBank fresh;
    fresh.prepare(kRate);
    const auto forgotten = test::visited(fresh);
    bank.resetTimbre();
    // The power and the shares are a fresh bank's again; every other value stays.
    const auto after = test::visited(bank);
    ASSERT_EQ(after.size(), before.size());
    int balance = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        const bool isBalance = after[i].name == "partial power" || after[i].name == "partial share";
        balance += isBalance && std::fabs(before[i].value - forgotten[i].value) > 0.0 ? 1 : 0;
        EXPECT_EQ(after[i].value, isBalance ? forgotten[i].value : before[i].value)
            << after[i].name << " " << after[i].index;
    }
    EXPECT_EQ(balance, 8) << "every partial's power and share had moved";
}
} // namespace
} // namespace feedback::dsp
