#include "dsp/ResonatorBank.h"
#include "base/MathConstants.h"
#include "support/BankTuning.h"
#include "support/NamedCase.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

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

double tunedFrequency(const ResonatorBank& bank, std::size_t i)
{
    return test::tunedFrequency(bank, i, kRate);
}

class ResonatorBankTest : public ::testing::Test
{
protected:
    void SetUp() override { bank.prepare(kRate); }
    ResonatorBank bank;
};

struct TuningCase : test::NamedCase
{
    float frequency;
    HarmonicMode mode;
    std::array<float, 4> frequencies;
    std::array<float, 4> gains;
};

class BankTuning : public ResonatorBankTest, public ::testing::WithParamInterface<TuningCase>
{
};

TEST_P(BankTuning, PartialsAreFoldedAndCoincidingOnesShareTheirLoudness)
{
    const auto& c = GetParam();
    bank.tune(c.frequency, c.mode);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(tunedFrequency(bank, i), c.frequencies[i], 1e-3 * c.frequencies[i])
            << "partial " << i;
        EXPECT_FLOAT_EQ(bank.getGain(i), c.gains[i]) << "partial " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ResonatorBank, BankTuning,
    ::testing::Values(
        // 110, 220, 330, 440 Hz fold to 440, 440, 330, 440 Hz; three of them coincide.
        TuningCase{"Natural110",
                   110.0f,
                   HarmonicMode::Natural,
                   {440.0f, 440.0f, 330.0f, 440.0f},
                   {1.0f / 1.8f, 0.6f / 1.8f, 0.35f, 0.2f / 1.8f}},
        TuningCase{"Fundamental110",
                   110.0f,
                   HarmonicMode::Fundamental,
                   {440.0f, 440.0f, 440.0f, 440.0f},
                   {1.0f / 2.15f, 0.6f / 2.15f, 0.35f / 2.15f, 0.2f / 2.15f}},
        TuningCase{"Octave196",
                   196.0f,
                   HarmonicMode::Octave,
                   {392.0f, 392.0f, 784.0f, 784.0f},
                   {1.0f / 1.6f, 0.6f / 1.6f, 0.35f * 0.35f / 0.55f, 0.2f * 0.35f / 0.55f}},
        TuningCase{"UpperHarmonic110",
                   110.0f,
                   HarmonicMode::UpperHarmonic,
                   {330.0f, 440.0f, 550.0f, 660.0f},
                   {1.0f, 0.6f, 0.35f, 0.2f}},
        TuningCase{"UnknownModeUsesNaturalRatios",
                   300.0f,
                   static_cast<HarmonicMode>(7),
                   {300.0f, 600.0f, 900.0f, 1200.0f},
                   {1.0f, 0.6f, 0.35f, 0.2f}},
        // Raised the full four octaves; 10 Hz stops at 160 Hz.
        TuningCase{"Natural20",
                   20.0f,
                   HarmonicMode::Natural,
                   {320.0f, 320.0f, 480.0f, 320.0f},
                   {1.0f / 1.8f, 0.6f / 1.8f, 0.35f, 0.2f / 1.8f}},
        TuningCase{"Natural10",
                   10.0f,
                   HarmonicMode::Natural,
                   {160.0f, 320.0f, 480.0f, 320.0f},
                   {1.0f, 0.6f * 0.6f / 0.8f, 0.35f, 0.2f * 0.6f / 0.8f}},
        // The bank never hands a resonator less than 60 Hz nor more than 0.45 fs.
        // Folded 16, 32, 48 and 64 Hz; they do not coincide before the floor is applied.
        TuningCase{"Floor",
                   1.0f,
                   HarmonicMode::Natural,
                   {60.0f, 60.0f, 60.0f, 64.0f},
                   {1.0f, 0.6f, 0.35f, 0.2f}},
        TuningCase{"Ceiling",
                   9000.0f,
                   HarmonicMode::Octave,
                   {18000.0f, 18000.0f, 19845.0f, 19845.0f},
                   {1.0f / 1.6f, 0.6f / 1.6f, 0.35f * 0.35f / 0.55f, 0.2f * 0.35f / 0.55f}}),
    ::testing::PrintToStringParamName());

TEST_F(ResonatorBankTest, OctaveFoldingHasHysteresis)
{
    struct Step
    {
        float frequency;
        std::int32_t shift;
        float folded;
    };
    const std::vector<Step> steps{{300.0f, 0, 300.0f}, {280.0f, 0, 280.0f}, {240.0f, 1, 480.0f},
                                  {300.0f, 1, 600.0f}, {314.0f, 1, 628.0f}, {315.0f, 0, 315.0f}};
    for (const auto& step : steps)
    {
        bank.tune(step.frequency, HarmonicMode::Natural);
        EXPECT_EQ(bank.getOctaveShift(0), step.shift) << step.frequency << " Hz";
        EXPECT_NEAR(tunedFrequency(bank, 0), step.folded, 0.5) << step.frequency << " Hz";
    }

    bank.clearOctaveShifts();
    bank.tune(300.0f, HarmonicMode::Natural);
    EXPECT_EQ(bank.getOctaveShift(0), 0);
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
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_NE(bank.getModulation(i), 0.0f) << "the modulators run even without wander";
        EXPECT_EQ(bank.getResonator(i).getTargetG(), still.getResonator(i).getTargetG());
        EXPECT_EQ(bank.getGain(i), still.getGain(i));
    }
}

TEST_F(ResonatorBankTest, WanderOneDriftsWithinFiveCentsAndHalfTheGain)
{
    // Ten-second steps leave each modulator at its latest draw, so the extremes are reached.
    constexpr int kLongStep = 441000;
    bank.setWander(1.0f);
    constexpr std::array<double, 4> kNominal{330.0, 440.0, 550.0, 660.0};
    std::array<double, 4> widestCents{};
    std::array<double, 4> widestGain{};
    // The gains the same tuning has without wander.
    ResonatorBank still;
    still.prepare(kRate);
    still.tune(110.0f, HarmonicMode::UpperHarmonic);
    for (int step = 0; step < 4000; ++step)
    {
        bank.advanceModulation(kLongStep);
        bank.tune(110.0f, HarmonicMode::UpperHarmonic);
        for (std::size_t i = 0; i < 4; ++i)
        {
            const double drift = test::cents(tunedFrequency(bank, i), kNominal[i]);
            ASSERT_LE(std::fabs(drift), 5.0 + 1e-3) << "partial " << i;
            const double gain = bank.getGain(i) / still.getGain(i);
            ASSERT_GE(gain, 0.5);
            ASSERT_LE(gain, 1.5);
            widestCents[i] = std::max(widestCents[i], std::fabs(drift));
            widestGain[i] = std::max(widestGain[i], std::fabs(gain - 1.0));
        }
    }
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_GT(widestCents[i], 4.9) << "partial " << i;
        EXPECT_GT(widestGain[i], 0.49) << "partial " << i;
    }
}

TEST_F(ResonatorBankTest, WanderAmountIsClamped)
{
    bank.setWander(-0.5f);
    EXPECT_EQ(bank.getWander(), 0.0f);
    bank.setWander(3.0f);
    EXPECT_EQ(bank.getWander(), 1.0f);
    bank.setWander(0.25f);
    EXPECT_EQ(bank.getWander(), 0.25f);
}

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
    EXPECT_NEAR(bank.getShare(0), kShare, 0.01);
    EXPECT_NEAR(bank.getShare(2), 0.0, 0.01);
    EXPECT_NEAR(plainPeak, 1.0f, 0.01f);
    EXPECT_NEAR(peak / plainPeak, 0.85 + 0.15 * kShare, 0.003);
}

TEST_F(ResonatorBankTest, ResetSilencesButKeepsTheTuning)
{
    bank.setWander(1.0f);
    bank.advanceModulation(441);
    bank.tune(240.0f, HarmonicMode::Natural);
    for (int i = 0; i < 1000; ++i)
        bank.processSample(i % 7 == 0 ? 1.0f : 0.0f);
    const float gain = bank.getGain(2);
    const float g = bank.getResonator(2).getTargetG();
    ASSERT_EQ(bank.getOctaveShift(0), 1);
    ASSERT_GT(bank.getPower(0), 0.0f);

    bank.reset();
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(bank.getResonator(i).getState1(), 0.0f);
        EXPECT_EQ(bank.getResonator(i).getState2(), 0.0f);
        EXPECT_EQ(bank.getPower(i), 0.0f);
        EXPECT_EQ(bank.getShare(i), 0.25f);
        EXPECT_EQ(bank.getOctaveShift(i), 0);
        EXPECT_EQ(bank.getModulation(i), 0.0f);
    }
    EXPECT_EQ(bank.getGain(2), gain);
    EXPECT_EQ(bank.getResonator(2).getTargetG(), g);
    EXPECT_EQ(bank.getWander(), 1.0f);
    EXPECT_EQ(bank.processSample(0.0f), 0.0f);
}

TEST_F(ResonatorBankTest, ResetTimbreForgetsOnlyThePowerBalance)
{
    bank.tune(110.0f, HarmonicMode::UpperHarmonic);
    for (int i = 0; i < 2000; ++i)
        bank.processSample(std::sin(0.047f * static_cast<float>(i)));
    ASSERT_NE(bank.getShare(0), 0.25f);
    const float state = bank.getResonator(0).getState1();
    bank.resetTimbre();
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(bank.getPower(i), 0.0f);
        EXPECT_EQ(bank.getShare(i), 0.25f);
    }
    EXPECT_EQ(bank.getResonator(0).getState1(), state);
}
} // namespace
} // namespace feedback::dsp
