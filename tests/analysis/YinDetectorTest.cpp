#include "analysis/YinDetector.h"
#include "YinOracle.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace feedback::analysis
{
namespace
{
using test::cents;
using test::directDetection;
using test::NoiseSource;
using test::RawDetection;
using test::sine;

constexpr int kFrame = YinDetector::kFrameSize;
constexpr double kLowValidatorRate = 1234.5678;

void push(YinDetector& detector, const std::vector<float>& samples)
{
    for (float x : samples)
        detector.pushSample(x);
}

// Pushes enough of a signal to fill the ring at the detector's decimation.
void fillWith(YinDetector& detector, const std::vector<float>& samples)
{
    ASSERT_GE(samples.size(), static_cast<size_t>(kFrame * detector.getDecimation()));
    push(detector, samples);
}

int stepsToFinish(YinDetector& detector, int budget)
{
    int calls = 0;
    while (!detector.step(budget))
    {
        ++calls;
        if (calls > 5000)
            return -1;
    }
    return calls + 1;
}

struct RateCase
{
    double rate;
    int decimation;
    double analysisRate;
    int minLag;
    int maxLag;
};

class YinDetectorRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(YinDetectorRates, DecimationAnalysisRateAndSearchRange)
{
    const auto& c = GetParam();
    YinDetector detector;
    detector.prepare(c.rate);
    EXPECT_EQ(detector.getDecimation(), c.decimation);
    EXPECT_DOUBLE_EQ(detector.getAnalysisRate(), c.analysisRate);
    EXPECT_EQ(detector.getMinLag(), c.minLag);
    EXPECT_EQ(detector.getMaxLag(), c.maxLag);
}

// A ramp leaves any low-pass of unit gain at DC as the same ramp, only delayed; the frame
// must hold it sampled at the analysis rate, oldest first, ending at the newest input.
// Four first-order stages at 6 kHz delay a ramp by no more than their analogue
// counterparts, 4 / (2 pi 6 kHz), and without decimation nothing is filtered at all.
TEST_P(YinDetectorRates, FrameIsTheNewestInputAtTheAnalysisRateOldestFirst)
{
    const auto& c = GetParam();
    YinDetector detector;
    detector.prepare(c.rate);
    // A whole number of decimation groups, so the newest input is the newest kept sample.
    const int length = (kFrame + 777) * c.decimation;
    std::vector<float> input(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
        input[static_cast<size_t>(n)] = static_cast<float>(n) / static_cast<float>(length);
    push(detector, input);
    detector.beginDetect();
    const auto& frame = detector.getFrame();

    if (c.decimation == 1)
    {
        for (int i = 0; i < kFrame; ++i)
            ASSERT_EQ(frame[static_cast<size_t>(i)],
                      input[static_cast<size_t>(length - kFrame + i)])
                << "frame index " << i;
        return;
    }

    // Least-squares line through the frame against the host-rate input index of each slot.
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    const auto inputIndex = [&](int i) {
        return static_cast<double>(length - 1) -
               static_cast<double>((kFrame - 1 - i) * c.decimation);
    };
    for (int i = 0; i < kFrame; ++i)
    {
        const double x = inputIndex(i);
        const double y = frame[static_cast<size_t>(i)];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (kFrame * sxy - sx * sy) / (kFrame * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / kFrame;
    double worst = 0.0;
    for (int i = 0; i < kFrame; ++i)
        worst = std::max(
            worst, std::fabs(frame[static_cast<size_t>(i)] - (intercept + slope * inputIndex(i))));
    EXPECT_NEAR(slope * length, 1.0, 1e-4);
    EXPECT_LT(worst, 1e-5);
    const double delaySamples = -intercept / slope;
    EXPECT_GT(delaySamples, 0.0);
    EXPECT_LE(delaySamples, 4.0 * c.rate / (kTwoPi * 6000.0));
}

// Blocks of any length, longer than the ring too, leave the ring as the same input pushed a
// sample at a time does: the frame and every later detection's frame are the same.
TEST_P(YinDetectorRates, BlocksOfAnyLengthFillTheRingAsSinglePushesDo)
{
    const auto& c = GetParam();
    YinDetector blocks;
    YinDetector singles;
    blocks.prepare(c.rate);
    singles.prepare(c.rate);
    NoiseSource noise(11);
    for (const int length : {1, 77, 128, kFrame - 1, kFrame, kFrame + 3, 3 * kFrame + 5, 64})
    {
        const std::vector<float> input = noise.block(0.5f, length);
        blocks.pushSamples(input.data(), length);
        push(singles, input);
        blocks.beginDetect();
        singles.beginDetect();
        ASSERT_EQ(blocks.getFrame(), singles.getFrame()) << "after a block of " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, YinDetectorRates,
    ::testing::Values(
        RateCase{44100.0, 1, 44100.0, 31, 735}, RateCase{48000.0, 1, 48000.0, 34, 800},
        RateCase{88200.0, 2, 44100.0, 31, 735}, RateCase{96000.0, 2, 48000.0, 34, 800},
        RateCase{176400.0, 3, 58800.0, 42, 980}, RateCase{192000.0, 4, 48000.0, 34, 800},
        RateCase{384000.0, 7, 384000.0 / 7.0, 39, 914},
        // Validator rate: the lower bound would truncate to lag 0.
        RateCase{kLowValidatorRate, 1, kLowValidatorRate, 1, 20}),
    [](const auto& test) { return std::to_string(static_cast<int>(test.param.rate)); });

double rms(const std::array<float, kFrame>& frame)
{
    double sum = 0.0;
    for (float v : frame)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / kFrame);
}

// Four first-order stages at 6 kHz: each passes about 1 / sqrt(1 + (f / 6 kHz)^2).
TEST(YinDetectorDecimation, LowPassKeepsTheGuitarBandAndRemovesWhatWouldAlias)
{
    for (double rate : {96000.0, 192000.0})
    {
        for (const auto& [frequency, lowest, highest] :
             {std::tuple{1000.0, 0.9, 1.01},
              // At the corner: (1 / sqrt 2)^4.
              std::tuple{6000.0, 0.22, 0.28}, std::tuple{20000.0, 0.0, 0.02},
              // Above the analysis rate's Nyquist frequency (it would fold to 18 kHz):
              // (6 / 30)^4 is about -56 dB.
              std::tuple{30000.0, 0.0, 0.005}})
        {
            YinDetector detector;
            detector.prepare(rate);
            fillWith(detector, sine(frequency, 1.0, rate, 3 * kFrame * detector.getDecimation()));
            detector.beginDetect();
            const double gain = rms(detector.getFrame()) / std::sqrt(0.5);
            EXPECT_GE(gain, lowest) << rate << " Hz rate, " << frequency << " Hz tone";
            EXPECT_LE(gain, highest) << rate << " Hz rate, " << frequency << " Hz tone";
        }
    }
}

struct BudgetCase
{
    double rate;
    int budget;
    int calls;
};

class YinDetectorBudgets : public ::testing::TestWithParam<BudgetCase>
{
};

TEST_P(YinDetectorBudgets, DetectionTakesCeilOf1023OverTheBudgetCalls)
{
    const auto& c = GetParam();
    YinDetector detector;
    detector.prepare(c.rate);
    fillWith(detector,
             sine(std::min(200.0, c.rate / 10.0), 0.5, c.rate, kFrame * detector.getDecimation()));
    detector.beginDetect();
    const int perCall = std::max(c.budget, 1);
    for (int call = 1; call < c.calls; ++call)
    {
        ASSERT_FALSE(detector.step(c.budget)) << "call " << call;
        EXPECT_TRUE(detector.isDetecting());
        EXPECT_EQ(detector.finishesWithin(c.budget), 1 + (call + 1) * perCall > 1023);
    }
    EXPECT_TRUE(detector.step(c.budget));
    EXPECT_FALSE(detector.isDetecting());
    EXPECT_GT(detector.getClarity(), 0.9f);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, YinDetectorBudgets,
    ::testing::Values(
        BudgetCase{44100.0, 0, 1023}, BudgetCase{44100.0, -7, 1023}, BudgetCase{44100.0, 1, 1023},
        BudgetCase{44100.0, 16, 64}, BudgetCase{48000.0, 471, 3}, BudgetCase{44100.0, 1022, 2},
        BudgetCase{44100.0, 1023, 1}, BudgetCase{44100.0, 1024, 1}, BudgetCase{96000.0, 5000, 1},
        // Only 21 lags are needed at this rate; the call count is unchanged.
        BudgetCase{kLowValidatorRate, 16, 64}, BudgetCase{kLowValidatorRate, 1, 1023}));

TEST(YinDetectorPhases, StepWhileIdleReturnsFalseAndChangesNothing)
{
    YinDetector detector;
    detector.prepare(44100.0);
    EXPECT_FALSE(detector.step(1024));
    EXPECT_FALSE(detector.count(1024));
    EXPECT_FALSE(detector.isDetecting());

    fillWith(detector, sine(220.0, 0.5, 44100.0, kFrame));
    ASSERT_TRUE(detector.detect().has_value());
    const float clarity = detector.getClarity();
    const auto pitch = detector.getRawPitch();
    EXPECT_FALSE(detector.step(1024));
    EXPECT_FALSE(detector.count(1024));
    EXPECT_FALSE(detector.isDetecting());
    EXPECT_EQ(detector.getClarity(), clarity);
    EXPECT_EQ(detector.getRawPitch(), pitch);
}

TEST(YinDetectorPhases, BeginDetectDuringADetectionRestartsItOnAFreshFrame)
{
    YinDetector detector;
    detector.prepare(44100.0);
    fillWith(detector, sine(110.0, 0.5, 44100.0, kFrame));
    detector.beginDetect();
    ASSERT_FALSE(detector.step(300));

    push(detector, sine(330.0, 0.5, 44100.0, kFrame));
    detector.beginDetect();
    EXPECT_TRUE(detector.isDetecting());
    EXPECT_EQ(stepsToFinish(detector, 300), 4);
    EXPECT_NEAR(*detector.getRawPitch(), 330.0, 1.0);
}

TEST(YinDetectorPhases, SamplesPushedWhileDetectingDoNotReachTheFrameUnderAnalysis)
{
    const auto first = sine(196.0, 0.5, 48000.0, kFrame);
    YinDetector reference;
    reference.prepare(48000.0);
    push(reference, first);
    reference.detect();

    YinDetector detector;
    detector.prepare(48000.0);
    push(detector, first);
    detector.beginDetect();
    NoiseSource noise(3);
    int calls = 0;
    while (!detector.step(100))
    {
        push(detector, noise.block(0.9f, 256));
        ++calls;
    }
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(detector.getClarity(), reference.getClarity());
    EXPECT_EQ(detector.getRawPitch(), reference.getRawPitch());
}

TEST(YinDetectorFailures, SilentRingGivesNoClarityAndNoPitchWithTheUsualNumberOfCalls)
{
    YinDetector detector;
    detector.prepare(44100.0);
    detector.beginDetect();
    EXPECT_EQ(stepsToFinish(detector, 100), 11);
    EXPECT_EQ(detector.getClarity(), 0.0f);
    EXPECT_FALSE(detector.getRawPitch().has_value());
}

struct FailureCase
{
    const char* name;
    std::vector<float> samples;
};

class YinDetectorUnpitched : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(YinDetectorUnpitched, GiveNoPitchAndLowClarityAfterAPitchedFrame)
{
    YinDetector detector;
    detector.prepare(44100.0);
    push(detector, sine(220.0, 0.5, 44100.0, kFrame));
    ASSERT_TRUE(detector.detect().has_value());

    push(detector, GetParam().samples);
    EXPECT_FALSE(detector.detect().has_value());
    EXPECT_LT(detector.getClarity(), 0.35f);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, YinDetectorUnpitched,
    ::testing::Values(FailureCase{"Silence", std::vector<float>(kFrame, 0.0f)},
                      FailureCase{"Constant", std::vector<float>(kFrame, 0.3f)},
                      FailureCase{"WhiteNoise", NoiseSource(11).block(0.5f, kFrame)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(YinDetectorFailures, ConstantFrameGivesClarityZero)
{
    YinDetector detector;
    detector.prepare(48000.0);
    push(detector, std::vector<float>(kFrame, -0.25f));
    EXPECT_FALSE(detector.detect().has_value());
    EXPECT_EQ(detector.getClarity(), 0.0f);
}

struct SineCase
{
    double rate;
    double frequency;
};

class YinDetectorSines : public ::testing::TestWithParam<SineCase>
{
};

TEST_P(YinDetectorSines, CleanToneIsDetectedWithinAFewCents)
{
    const auto& c = GetParam();
    YinDetector detector;
    detector.prepare(c.rate);
    fillWith(detector, sine(c.frequency, 0.5, c.rate, 2 * kFrame * detector.getDecimation()));
    const auto pitch = detector.detect();
    ASSERT_TRUE(pitch.has_value());
    EXPECT_NEAR(cents(*pitch, c.frequency), 0.0, 5.0);
    EXPECT_GT(detector.getClarity(), 0.95f);
}

INSTANTIATE_TEST_SUITE_P(Tones, YinDetectorSines,
                         ::testing::Values(SineCase{44100.0, 82.41}, SineCase{44100.0, 220.0},
                                           SineCase{44100.0, 659.26}, SineCase{44100.0, 1318.5},
                                           SineCase{48000.0, 82.41}, SineCase{48000.0, 440.0},
                                           SineCase{96000.0, 110.0}, SineCase{96000.0, 987.77},
                                           SineCase{176400.0, 146.83}, SineCase{192000.0, 329.63},
                                           SineCase{384000.0, 110.0}, SineCase{384000.0, 1318.5},
                                           SineCase{kLowValidatorRate, 100.0}));

TEST(YinDetectorSines, CleanToneAt220HzIsReadWithinHalfAHertzWithClarityNearOne)
{
    YinDetector detector;
    detector.prepare(44100.0);
    push(detector, sine(220.0, 0.5, 44100.0, kFrame));
    const auto pitch = detector.detect();
    ASSERT_TRUE(pitch.has_value());
    EXPECT_NEAR(*pitch, 220.0, 0.5);
    EXPECT_GT(detector.getClarity(), 0.99f);
}

TEST(YinDetectorThreshold, FirstDipUnderFifteenHundredthsWinsOverTheDeeperOneLater)
{
    // 220 Hz with a growing 110 Hz component: the curve dips at the 220 Hz lag first and
    // reaches zero only at the 110 Hz lag. The early dip, as YIN's definition gives it on
    // the frame, wins exactly while it is under 0.15 (the 110 Hz component pulls it a few
    // cents sharp).
    bool sawEarly = false;
    bool sawLate = false;
    for (int step = 0; step <= 8; ++step)
    {
        const double ratio = 0.2 + 0.02 * step;
        YinDetector detector;
        detector.prepare(44100.0);
        push(detector, test::partials({{220.0, 0.5}, {110.0, 0.5 * ratio}}, 44100.0, kFrame));
        const auto pitch = detector.detect();
        ASSERT_TRUE(pitch.has_value()) << "ratio " << ratio;
        const std::vector<double> d = test::directNormalizedDifference(detector);
        const double dip = *std::min_element(d.begin() + 190, d.begin() + 211);
        const bool early = dip < 0.15;
        EXPECT_NEAR(cents(*pitch, early ? 220.0 : 110.0), 0.0, 40.0)
            << "ratio " << ratio << ", dip " << dip;
        sawEarly = sawEarly || early;
        sawLate = sawLate || !early;
    }
    EXPECT_TRUE(sawEarly);
    EXPECT_TRUE(sawLate);
}

TEST(YinDetectorSines, ToneAboveTheRangeIsFoundOnlyAtAMultipleOfItsPeriod)
{
    YinDetector detector;
    detector.prepare(44100.0);
    push(detector, sine(2000.0, 0.5, 44100.0, kFrame));
    const auto pitch = detector.detect();
    if (!pitch.has_value())
        SUCCEED();
    else
    {
        const double ratio = 2000.0 / *pitch;
        EXPECT_GE(std::lround(ratio), 2);
        EXPECT_NEAR(cents(2000.0 / std::round(ratio), *pitch), 0.0, 10.0);
    }
}

// The lags searched at every rate span the guitar's range: the low B of a seven-string
// (61.7 Hz), drop D's low D (73.4 Hz) and the high E's 24th fret (1318.5 Hz) read as
// themselves, while a tone under 60 Hz or over 1400 Hz, whose period lies outside the
// lags searched, never does.
class YinDetectorRange : public ::testing::TestWithParam<double>
{
};

TEST_P(YinDetectorRange, ReadsTheWholeNeckAndNoToneOutsideIt)
{
    const double rate = GetParam();
    for (const auto& [frequency, inRange] :
         {std::pair{61.74, true}, std::pair{73.42, true}, std::pair{1318.5, true},
          std::pair{48.0, false}, std::pair{1700.0, false}})
    {
        SCOPED_TRACE(testing::Message() << frequency << " Hz");
        YinDetector detector;
        detector.prepare(rate);
        push(detector, test::partials({{frequency, 0.4},
                                       {2 * frequency, 0.3},
                                       {3 * frequency, 0.2},
                                       {4 * frequency, 0.1}},
                                      rate, 2 * kFrame * detector.getDecimation()));
        const auto pitch = detector.detect();
        if (inRange)
        {
            ASSERT_TRUE(pitch.has_value());
            EXPECT_NEAR(cents(*pitch, frequency), 0.0, 5.0);
        }
        else if (pitch)
        {
            EXPECT_GT(std::fabs(cents(*pitch, frequency)), 50.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, YinDetectorRange,
                         ::testing::Values(44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0,
                                           384000.0),
                         [](const auto& test)
                         { return std::to_string(static_cast<int>(test.param)); });

struct OracleCase
{
    const char* name;
    double rate;
    std::vector<float> (*make)(double rate, int length);
};

class YinDetectorDirectSum : public ::testing::TestWithParam<OracleCase>
{
};

// The difference through the FFT correlation gives what YIN's direct sum gives in double
// precision: the same verdict, the same clarity within 1e-4 and the pitch within a
// hundredth of a cent, whatever the budget spreading its pieces.
void expectAsTheDirectSum(const YinDetector& detector)
{
    const RawDetection expected = directDetection(detector);
    EXPECT_NEAR(detector.getClarity(), expected.clarity, 1e-4);
    ASSERT_EQ(detector.getRawPitch().has_value(), expected.pitch.has_value());
    if (expected.pitch)
    {
        EXPECT_NEAR(cents(*detector.getRawPitch(), *expected.pitch), 0.0, 0.01);
    }
}

TEST_P(YinDetectorDirectSum, GivesTheResultOfTheDirectSum)
{
    const auto& c = GetParam();
    for (const int budget : {1, 37, 128, 1023})
    {
        SCOPED_TRACE(budget);
        YinDetector detector;
        detector.prepare(c.rate);
        push(detector, c.make(c.rate, kFrame * detector.getDecimation()));
        detector.beginDetect();
        stepsToFinish(detector, budget);
        expectAsTheDirectSum(detector);
    }
}

std::vector<float> harmonicTone(double rate, int length)
{
    return test::partials({{98.0, 0.4}, {196.0, 0.3}, {294.0, 0.2}, {392.0, 0.1}}, rate, length);
}

std::vector<float> noiseFrame(double, int length)
{
    return NoiseSource(5).block(0.4f, length);
}

// Energy only in the frame's second half: the energies of the first lags are nothing beside
// those of the last ones.
std::vector<float> lateEnergy(double rate, int length)
{
    std::vector<float> out(static_cast<size_t>(length), 0.0f);
    NoiseSource noise(9);
    YinDetector probe;
    probe.prepare(rate);
    const int decimation = probe.getDecimation();
    for (int i = (YinDetector::kSumLength + 900) * decimation; i < length; ++i)
        out[static_cast<size_t>(i)] = noise.next(0.5f);
    return out;
}

// The guitar's range, low E to the top of the neck, with three overtones.
TEST(YinDetectorDirectSum, EveryNoteFromTheLowEUpGivesTheResultOfTheDirectSum)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (int note = 40; note <= 88; note += 3)
        {
            const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            SCOPED_TRACE(testing::Message() << rate << " Hz, note " << note);
            YinDetector detector;
            detector.prepare(rate);
            push(detector, test::partials({{f, 0.4}, {2 * f, 0.3}, {3 * f, 0.2}, {4 * f, 0.1}},
                                          rate, kFrame * detector.getDecimation()));
            detector.beginDetect();
            ASSERT_EQ(stepsToFinish(detector, 100), 11);
            ASSERT_TRUE(detector.getRawPitch().has_value());
            EXPECT_NEAR(cents(*detector.getRawPitch(), f), 0.0, 5.0);
            expectAsTheDirectSum(detector);
        }
}

INSTANTIATE_TEST_SUITE_P(Frames, YinDetectorDirectSum,
                         ::testing::Values(OracleCase{"Harmonic44k", 44100.0, harmonicTone},
                                           OracleCase{"Harmonic48k", 48000.0, harmonicTone},
                                           OracleCase{"Harmonic96k", 96000.0, harmonicTone},
                                           OracleCase{"Noise44k", 44100.0, noiseFrame},
                                           OracleCase{"LateEnergy44k", 44100.0, lateEnergy},
                                           OracleCase{"LateEnergy96k", 96000.0, lateEnergy}),
                         [](const auto& test) { return std::string(test.param.name); });

double referenceDifference(const std::array<float, kFrame>& frame, int tau)
{
    double sum = 0.0;
    for (int j = 0; j < 1024; ++j)
    {
        const double d = static_cast<double>(frame[static_cast<size_t>(j)]) -
                         frame[static_cast<size_t>(j) + static_cast<size_t>(tau)];
        sum += d * d;
    }
    return sum;
}

double energyOf(const std::array<float, kFrame>& frame, int from)
{
    double sum = 0.0;
    for (int j = from; j < from + 1024; ++j)
        sum += static_cast<double>(frame[static_cast<size_t>(j)]) * frame[static_cast<size_t>(j)];
    return sum;
}

// The products' float rounding is a few parts in ten million of the energies they cancel:
// every lag's difference lies within that of the direct sum in double precision.
TEST(YinDetectorDifference, MatchesADoublePrecisionSumAtEveryLag)
{
    const std::vector<float> frames[] = {harmonicTone(48000.0, kFrame), noiseFrame(48000.0, kFrame),
                                         lateEnergy(48000.0, kFrame)};
    for (const auto& samples : frames)
    {
        YinDetector detector;
        detector.prepare(48000.0);
        push(detector, samples);
        detector.detect();
        const auto& frame = detector.getFrame();
        const double first = energyOf(frame, 0);
        for (int tau = 1; tau < YinDetector::kLagCount; ++tau)
        {
            const double expected = referenceDifference(frame, tau);
            const double bound = 1e-6 * (first + energyOf(frame, tau)) + 1e-12;
            ASSERT_NEAR(detector.getDifference()[static_cast<size_t>(tau)], expected, bound) << tau;
        }
    }
}

TEST(YinDetectorLowRates, ValidatorRateSearchesFromLagOneAndStaysInsideTheCurve)
{
    YinDetector detector;
    detector.prepare(kLowValidatorRate);
    ASSERT_EQ(detector.getMinLag(), 1);
    // Frames of every kind: the search and the refinement must stay in the computed lags and
    // give what YIN's definition gives, whose normalised curve is 1 at lag 1, so that lag 1,
    // a pitch at the rate itself, is never chosen.
    NoiseSource noise(21);
    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE(round);
        push(detector, round % 2 == 0 ? noise.block(0.5f, kFrame)
                                      : sine(61.7 + 10.0 * round, 0.5, kLowValidatorRate, kFrame));
        detector.detect();
        ASSERT_GE(detector.getClarity(), 0.0f);
        ASSERT_LE(detector.getClarity(), 1.0f);
        expectAsTheDirectSum(detector);
        if (detector.getRawPitch())
        {
            ASSERT_TRUE(std::isfinite(*detector.getRawPitch()));
            ASSERT_LT(*detector.getRawPitch(), kLowValidatorRate / 1.5);
        }
    }
}

TEST(YinDetectorSpectrum, SpectralPowerIsTheGoertzelPowerOfTheWindowedFrame)
{
    YinDetector detector;
    detector.prepare(44100.0);
    push(detector, sine(500.0, 0.5, 44100.0, kFrame));
    detector.beginDetect();
    double re = 0.0;
    double im = 0.0;
    for (int i = 0; i < kFrame; ++i)
    {
        // The symmetric Hann window: a full period across the frame's 2047 steps.
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * i / 2047.0);
        const double x = w * detector.getFrame()[static_cast<size_t>(i)];
        re += x * std::cos(kTwoPi * 500.0 * i / 44100.0);
        im -= x * std::sin(kTwoPi * 500.0 * i / 44100.0);
    }
    EXPECT_NEAR(detector.spectralPower(500.0f) / (re * re + im * im), 1.0, 1e-3);
    EXPECT_LT(detector.spectralPower(250.0f), 1e-3 * detector.spectralPower(500.0f));
}

// The frame's transform summed directly, in double precision: the powers must match it on
// and between a chord's partials, low strings included, at every analysis rate.
TEST(YinDetectorSpectrum, PowersMatchTheDirectTransformOfTheWindowedFrame)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        YinDetector detector;
        detector.prepare(rate);
        push(detector, test::partials({{82.41, 0.3}, {123.47, 0.2}, {329.63, 0.1}, {1318.5, 0.05}},
                                      rate, kFrame * detector.getDecimation()));
        detector.beginDetect();
        const double analysisRate = detector.getAnalysisRate();
        const auto direct = [&](double frequency)
        {
            double re = 0.0;
            double im = 0.0;
            for (int i = 0; i < kFrame; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos(kTwoPi * i / 2047.0);
                const double x = w * detector.getFrame()[static_cast<size_t>(i)];
                re += x * std::cos(kTwoPi * frequency * i / analysisRate);
                im -= x * std::sin(kTwoPi * frequency * i / analysisRate);
            }
            return re * re + im * im;
        };
        const double peak = direct(82.41);
        const std::array<float, 8> frequencies = {82.41f,  98.0f,  123.47f, 200.0f,
                                                  329.63f, 700.0f, 1318.5f, 2500.0f};
        for (size_t k = 0; k < frequencies.size(); k += YinDetector::kMaxPowers)
        {
            float powers[YinDetector::kMaxPowers] = {};
            detector.spectralPowers(&frequencies[k], YinDetector::kMaxPowers, powers);
            for (size_t j = 0; j < YinDetector::kMaxPowers; ++j)
            {
                const double expected = direct(frequencies[k + j]);
                EXPECT_NEAR(powers[j], expected, 1e-3 * expected + 1e-6 * peak)
                    << frequencies[k + j];
            }
        }
    }
}

TEST(YinDetectorSpectrum, PowersInOnePassAreExactlyThoseOfSeparatePasses)
{
    YinDetector detector;
    detector.prepare(44100.0);
    push(detector, test::partials({{110.0, 0.3}, {220.0, 0.2}, {440.0, 0.1}, {880.0, 0.05}},
                                  44100.0, kFrame));
    detector.beginDetect();
    const float frequencies[YinDetector::kMaxPowers] = {110.0f, 220.0f, 440.0f, 880.0f};
    for (int count = 1; count <= YinDetector::kMaxPowers; ++count)
    {
        float powers[YinDetector::kMaxPowers] = {};
        detector.spectralPowers(frequencies, count, powers);
        for (int k = 0; k < count; ++k)
            EXPECT_EQ(powers[k], detector.spectralPower(frequencies[k])) << count << " " << k;
    }
}
template <size_t N>
bool sameBits(const std::array<float, N>& a, const std::array<float, N>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(),
                      [](float x, float y) { return feedback::sameBits(x, y); });
}

// Skipped zeros must leave the ring, the frozen frame and the curves exactly as pushed
// zeros do: after a tone, through a silence long enough for a whole ring of zeros, and for
// a tone again after it.
TEST(YinDetectorSkippedZeros, LeaveEveryDetectionAsPushedZerosDo)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        YinDetector pushed;
        YinDetector skipped;
        pushed.prepare(rate);
        skipped.prepare(rate);
        const auto tone = sine(196.0, 0.5, rate, kFrame * 3);
        const auto same = [&](const char* when)
        {
            SCOPED_TRACE(when);
            pushed.detect();
            skipped.detect();
            ASSERT_TRUE(sameBits(pushed.getFrame(), skipped.getFrame()));
            ASSERT_TRUE(sameBits(pushed.getDifference(), skipped.getDifference()));
            ASSERT_EQ(pushed.getRawPitch(), skipped.getRawPitch());
            ASSERT_EQ(pushed.getClarity(), skipped.getClarity());
        };
        push(pushed, tone);
        push(skipped, tone);
        same("tone");
        // The decimating filter must settle before zeros may be skipped.
        while (!skipped.isAtRest())
        {
            pushed.pushSample(0.0f);
            skipped.pushSample(0.0f);
        }
        // Skips in uneven chunks, with detections between them, three rings' worth.
        for (int chunk = 0; chunk < 12; ++chunk)
        {
            const int n = kFrame * pushed.getDecimation() / 4 + 37 * chunk;
            for (int i = 0; i < n; ++i)
                pushed.pushSample(0.0f);
            skipped.skipZeros(n);
            same("silence");
        }
        push(pushed, std::vector<float>(tone.begin(), tone.begin() + 700));
        push(skipped, std::vector<float>(tone.begin(), tone.begin() + 700));
        same("tone after silence");
        push(pushed, tone);
        push(skipped, tone);
        same("tone again");
    }
}

// What a finished detection leaves for its readers: the pitch hold's inputs and the
// spectral checks' view of its frame.
struct Reading
{
    std::optional<float> pitch;
    float clarity = 0.0f;
    std::array<float, 4> powers{};
};

Reading readingOf(const YinDetector& detector)
{
    Reading r{detector.getRawPitch(), detector.getClarity(), {}};
    const std::array<float, 4> frequencies = {98.0f, 196.0f, 330.0f, 659.0f};
    detector.spectralPowers(frequencies.data(), 4, r.powers.data());
    return r;
}

void expectSameReading(const Reading& expected, const Reading& actual)
{
    ASSERT_EQ(expected.pitch.has_value(), actual.pitch.has_value());
    if (expected.pitch)
    {
        EXPECT_TRUE(feedback::sameBits(*expected.pitch, *actual.pitch));
    }
    EXPECT_TRUE(feedback::sameBits(expected.clarity, actual.clarity));
    for (size_t k = 0; k < expected.powers.size(); ++k)
        EXPECT_TRUE(feedback::sameBits(expected.powers[k], actual.powers[k])) << "power " << k;
}

// A detection worked out late, after more input has gone into the ring (pushed in uneven
// pieces or as skipped zeros, up to and past a whole ring's worth), gives the frame and the
// result it would have given had it been worked out at once: one only counted to its end
// and worked out by workOutFinished, with or without the next detection begun, and one
// counted part of the way and then stepped to its end. Its frame copied at once or left in
// the ring to be copied when it is worked out.
TEST(YinDetectorLateReads, SeeTheFrameAsItWasWhenTheDetectionBegan)
{
    enum class Late
    {
        Running,
        Finished,
        FinishedWithTheNextBegun
    };
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const Late how : {Late::Running, Late::Finished, Late::FinishedWithTheNextBegun})
            for (const int later :
                 {0, 1, 700, kFrame - 1, kFrame, kFrame + 1, 2 * kFrame + 1, 3 * kFrame + 5})
                for (const bool inRing : {false, true})
                {
                    SCOPED_TRACE(std::to_string(rate) + " Hz, case " +
                                 std::to_string(static_cast<int>(how)) + ", " +
                                 std::to_string(later) + " ring writes later" +
                                 (inRing ? ", frame left in the ring" : ""));
                    YinDetector late;
                    YinDetector atOnce;
                    late.prepare(rate);
                    atOnce.prepare(rate);
                    const int decimation = late.getDecimation();
                    // Leaves the ring's write position in the middle, so the frame wraps in it.
                    const int lead = (kFrame * 3 + 1000) * decimation;
                    auto input = sine(147.0, 0.5, rate, lead);
                    NoiseSource noise(3);
                    for (auto& x : input)
                        x += noise.next(0.1f);
                    late.pushSamples(input.data(), lead);
                    atOnce.pushSamples(input.data(), lead);
                    atOnce.beginDetect();
                    const auto frame = atOnce.getFrame();
                    atOnce.step(YinDetector::kLagCount);
                    const Reading expected = readingOf(atOnce);

                    late.beginDetect(inRing);
                    if (how == Late::Running)
                        late.count(300);
                    else
                        while (!late.count(300))
                            ;
                    // Other input in pieces, counted lags between them, and zeros once the
                    // anti-alias filter has settled.
                    const std::vector<float> more = noise.block(0.7f, later * decimation);
                    int done = 0;
                    for (int piece = 1; done < later * decimation; ++piece)
                    {
                        const int n = std::min(piece * 97, later * decimation - done);
                        late.pushSamples(more.data() + done, n);
                        done += n;
                        if (how == Late::Running)
                            late.count(1);
                    }
                    if (later > kFrame)
                    {
                        while (!late.isAtRest())
                            late.pushSample(0.0f);
                        late.skipZeros(kFrame * decimation / 2 + 3);
                    }
                    if (how == Late::Running)
                    {
                        ASSERT_TRUE(late.isDetecting());
                        while (!late.step(300))
                            ;
                    }
                    else
                    {
                        if (how == Late::FinishedWithTheNextBegun)
                            late.beginDetect(inRing);
                        late.workOutFinished();
                    }
                    ASSERT_TRUE(expected.pitch.has_value());
                    expectSameReading(expected, readingOf(late));
                    if (how != Late::FinishedWithTheNextBegun)
                    {
                        EXPECT_TRUE(sameBits(frame, late.getFrame()));
                    }
                }
}

struct ScheduleCase
{
    double rate;
    int block;
};

class YinDetectorUnreadSchedule : public ::testing::TestWithParam<ScheduleCase>
{
};

// Notes that change every 0.15 s over quiet noise, with a stretch of digital silence.
std::vector<float> changingNotes(double rate)
{
    NoiseSource noise(5);
    std::vector<float> out;
    for (const double f : {82.4, 0.0, 110.0, 196.0, -1.0, 329.6, 146.8, 659.3, 0.0, 246.9})
    {
        const int length = static_cast<int>(0.15 * rate);
        auto part = f > 0.0 ? sine(f, 0.4, rate, length)
                            : std::vector<float>(static_cast<size_t>(length), 0.0f);
        if (f >= 0.0)
            for (auto& x : part)
                x += noise.next(0.02f);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Detections every 11.6 ms with their lags spread over the blocks of one interval, as the
// engine drives them. One detector steps every block; the other only counts the lags of
// some blocks, leaving results unread, and reads some late:
// on the last block before the next detection finishes, on the first block after it
// finished, or never. Every result it reads, and every frame, is the first one's.
TEST_P(YinDetectorUnreadSchedule, ReadsWhatEveryBlockReadingWouldHaveRead)
{
    const auto& c = GetParam();
    const auto input = changingNotes(c.rate);
    const int hop = static_cast<int>(c.rate * 0.0116);
    const double blocksPerHop = c.rate * 0.0116 / c.block;
    const int budget =
        static_cast<int>(std::clamp(std::ceil(YinDetector::kLagCount / std::max(blocksPerHop, 1.0)),
                                    16.0, static_cast<double>(YinDetector::kLagCount)));
    const auto blocks = static_cast<int>(input.size() / static_cast<size_t>(c.block));
    struct Driven
    {
        YinDetector detector;
        int sinceBegin = 0;
        int begun = 0;
    };
    // Pushes block b and begins a detection when one is due; true when it began one.
    const auto feed = [&](Driven& d, int b)
    {
        d.detector.pushSamples(input.data() + static_cast<size_t>(b * c.block), c.block);
        d.sinceBegin += c.block;
        if (d.detector.isDetecting() || d.sinceBegin < hop)
            return false;
        d.detector.beginDetect();
        d.sinceBegin = 0;
        ++d.begun;
        return true;
    };

    Driven every;
    every.detector.prepare(c.rate);
    every.sinceBegin = hop;
    std::vector<std::array<float, kFrame>> frames;
    std::vector<Reading> readings;
    std::vector<int> finishedAt;
    for (int b = 0; b < blocks; ++b)
    {
        if (feed(every, b))
            frames.push_back(every.detector.getFrame());
        if (every.detector.step(budget))
        {
            readings.push_back(readingOf(every.detector));
            finishedAt.push_back(b);
        }
    }
    // The last detection may still be running at the end.
    ASSERT_LE(frames.size() - readings.size(), 1u);

    std::vector<bool> reads(static_cast<size_t>(blocks), false);
    for (size_t k = 0; k + 1 < finishedAt.size(); ++k)
    {
        const int at = k % 3 == 0 ? finishedAt[k + 1] - 1 : finishedAt[k] + 1;
        if (k % 3 != 2 && at > finishedAt[k] && at < finishedAt[k + 1])
            reads[static_cast<size_t>(at)] = true;
    }

    Driven some;
    some.detector.prepare(c.rate);
    some.sinceBegin = hop;
    int unreadIndex = -1;
    bool unread = false;
    int lateReads = 0;
    for (int b = 0; b < blocks; ++b)
    {
        SCOPED_TRACE("block " + std::to_string(b));
        feed(some, b);
        const int current = some.begun - 1;
        YinDetector& d = some.detector;
        if (!reads[static_cast<size_t>(b)])
        {
            if (d.count(budget))
            {
                unreadIndex = current;
                unread = true;
            }
            continue;
        }
        if (unread && !d.finishesWithin(budget))
        {
            d.workOutFinished();
            expectSameReading(readings[static_cast<size_t>(unreadIndex)], readingOf(d));
            ++lateReads;
        }
        unread = false;
        if (d.step(budget))
            expectSameReading(readings[static_cast<size_t>(current)], readingOf(d));
        ASSERT_TRUE(sameBits(frames[static_cast<size_t>(current)], d.getFrame()));
    }
    EXPECT_EQ(some.begun, every.begun);
    // Most detections in the stretch were read late (two in three are meant to be, where the
    // cadence leaves a block between them), else this compares little.
    EXPECT_GT(lateReads, static_cast<int>(readings.size()) / 4);
}

std::vector<ScheduleCase> scheduleCases()
{
    std::vector<ScheduleCase> all;
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int block : {32, 128, 333, 480})
            all.push_back({rate, block});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Engine, YinDetectorUnreadSchedule, ::testing::ValuesIn(scheduleCases()),
                         [](const ::testing::TestParamInfo<ScheduleCase>& param)
                         {
                             return std::to_string(static_cast<int>(param.param.rate)) +
                                    "Hz_Blocks" + std::to_string(param.param.block);
                         });
} // namespace
} // namespace feedback::analysis
