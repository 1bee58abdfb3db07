/*
 * Tests pitch detection in stages, from the samples that enter the ring to the pitch that is
 * reported. The usual call order is prepare for a rate, push at least one full frame after
 * decimation, then either detect() in one go or beginDetect() followed by step() until it returns
 * true. beginDetect() takes a copy of the ring, and the steps work through lags 1 to 1023 of that
 * copy within a budget per call. The getters then expose the frame, the difference curves, the
 * clarity and the pitch, which the tests compare with plain double-precision sums, a second
 * implementation of the finishing stage, or known tones. Trackers are local to a test, so no hold
 * or ring state passes between tests.
 */
#include "analysis/PitchTracker.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace feedback::analysis
{
namespace
{
using test::cents;
using test::NoiseSource;
using test::sine;

constexpr int kFrame = PitchTracker::kFrameSize;
constexpr double kLowValidatorRate = 1234.5678;

void push(PitchTracker& tracker, const std::vector<float>& samples)
{
    for (float x : samples)
        tracker.pushSample(x);
}

// Pushes enough of a signal to fill the ring at the tracker's decimation.
void fillWith(PitchTracker& tracker, const std::vector<float>& samples)
{
    // A frame needs kFrame kept samples, so the input must be longer by the decimation: 2048 * 4 =
    // 8192 samples at 192 kHz. A failed ASSERT returns only from this helper, not from the calling
    // test, which goes on with a partly filled ring.
    ASSERT_GE(samples.size(), static_cast<size_t>(kFrame * tracker.getDecimation()));
    push(tracker, samples);
}

// Returns the number of step() calls a detection took, counting the last one that returned true.
// step() also returns false when no detection is running, so a missing beginDetect() would loop
// forever without the cap. The cap lies well above the 1023 calls that a budget of 1 needs, and -1
// matches no expected count.
int stepsToFinish(PitchTracker& tracker, int budget)
{
    int calls = 0;
    while (!tracker.step(budget))
    {
        ++calls;
        if (calls > 5000)
            return -1;
    }
    return calls + 1;
}

// The lag bounds are the analysis rate divided by 1400 Hz and by 60 Hz, truncated. At 384 kHz and
// decimation 7 the analysis rate is about 54857 Hz, so 39.18 becomes 39 and 914.3 becomes 914.
struct RateCase
{
    double rate;
    int decimation;
    double analysisRate;
    int minLag;
    int maxLag;
};

class PitchTrackerRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(PitchTrackerRates, DecimationAnalysisRateAndSearchRange)
{
    const auto& c = GetParam();
    PitchTracker tracker;
    tracker.prepare(c.rate);
    EXPECT_EQ(tracker.getDecimation(), c.decimation);
    EXPECT_DOUBLE_EQ(tracker.getAnalysisRate(), c.analysisRate);
    EXPECT_EQ(tracker.getMinLag(), c.minLag);
    EXPECT_EQ(tracker.getMaxLag(), c.maxLag);
    // The coefficient is 1 - exp(-2 pi * 6000 / rate), about 0.544 at 48 kHz. The comparison is
    // exact, so the tracker has to compute it in double and round to float once at the end. It
    // depends on the input rate, because the filter runs before decimation.
    EXPECT_EQ(tracker.getAntiAliasCoeff(),
              static_cast<float>(-std::expm1(-test::kTwoPi * 6000.0 / c.rate)));
}

TEST_P(PitchTrackerRates, FrameHoldsTheLastKeptSamplesOldestFirst)
{
    const auto& c = GetParam();
    PitchTracker tracker;
    tracker.prepare(c.rate);
    NoiseSource noise(7);
    // The extra 777 inputs make the ring wrap, so the test also covers where the oldest sample
    // sits. At decimation 4 there are 2242 kept samples, and the first 194 must have been
    // overwritten.
    const auto input = noise.block(0.5f, kFrame * c.decimation + 777);
    push(tracker, input);
    tracker.beginDetect();

    // Reference: four one-pole stages and every decimation-th output, only when decimating.
    std::vector<float> kept;
    float stages[4] = {};
    int counter = 0;
    for (float x : input)
    {
        if (c.decimation == 1)
        {
            kept.push_back(x);
            continue;
        }
        float in = x;
        for (float& s : stages)
        {
            // The stages run for each input, including those whose output is dropped, and each
            // stage feeds its new value to the next. The frame is compared bit for bit, so
            // rewriting this expression in an algebraically equal form could fail through rounding
            // alone.
            s = s + (in - s) * tracker.getAntiAliasCoeff();
            in = s;
        }
        if (++counter == c.decimation)
        {
            // The counter restarts after a kept sample, so the first one kept is input number
            // decimation, counted from 1, and not the very first input.
            counter = 0;
            kept.push_back(stages[3]);
        }
    }
    ASSERT_GE(kept.size(), static_cast<size_t>(kFrame));
    const auto& frame = tracker.getFrame();
    for (int i = 0; i < kFrame; ++i)
        ASSERT_EQ(frame[static_cast<size_t>(i)],
                  kept[kept.size() - kFrame + static_cast<size_t>(i)])
            << "frame index " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PitchTrackerRates,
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

TEST(PitchTrackerDecimation, LowPassKeepsTheGuitarBandAndRemovesWhatWouldAlias)
{
    for (double rate : {96000.0, 192000.0})
    {
        for (const auto& [frequency, lowest, highest] :
             {std::tuple{1000.0, 0.9, 1.01}, std::tuple{20000.0, 0.0, 0.02}})
        {
            PitchTracker tracker;
            tracker.prepare(rate);
            // Three frames of tone leave only the last third in the ring, which keeps the filter's
            // start-up out of the measured level.
            fillWith(tracker, sine(frequency, 1.0, rate, 3 * kFrame * tracker.getDecimation()));
            tracker.beginDetect();
            // A unit sine has an RMS of sqrt(0.5), so this quotient is the filter's gain. Four
            // one-pole stages at 6 kHz pass about (1 + (1/6)^2)^-2 = 0.95 at 1 kHz and leave less
            // than 0.01 at 20 kHz, which is where the two sets of limits come from.
            const double gain = rms(tracker.getFrame()) / std::sqrt(0.5);
            EXPECT_GE(gain, lowest) << rate << " Hz rate, " << frequency << " Hz tone";
            EXPECT_LE(gain, highest) << rate << " Hz rate, " << frequency << " Hz tone";
        }
    }
}

TEST(PitchTrackerWindow, IsTheSymmetricHannWindow)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    const auto& w = tracker.getWindow();
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[kFrame - 1], 0.0f, 1e-6);
    // With 2047 as the divisor the peak falls halfway between indices 1023 and 1024. Index 1023 is
    // therefore about 6e-7 short of 1, just inside the tolerance. A divisor of 2048 would move the
    // peak and break the symmetry checked below.
    EXPECT_NEAR(w[1023], 1.0f, 1e-6);
    for (int i = 0; i < kFrame; ++i)
    {
        const auto u = static_cast<size_t>(i);
        ASSERT_NEAR(w[u], w[kFrame - 1 - u], 2e-6) << i;
        ASSERT_NEAR(w[u], 0.5 - 0.5 * std::cos(test::kTwoPi * i / 2047.0), 2e-6) << i;
    }
}

struct BudgetCase
{
    double rate;
    int budget;
    int calls;
};

class PitchTrackerBudgets : public ::testing::TestWithParam<BudgetCase>
{
};

TEST_P(PitchTrackerBudgets, DetectionTakesCeilOf1023OverTheBudgetCalls)
{
    const auto& c = GetParam();
    PitchTracker tracker;
    tracker.prepare(c.rate);
    // The tone is capped at a tenth of the rate so that it stays within the search range at the
    // lowest rate: 123 Hz there, a period of 10 samples against lags 1 to 20.
    fillWith(tracker,
             sine(std::min(200.0, c.rate / 10.0), 0.5, c.rate, kFrame * tracker.getDecimation()));
    tracker.beginDetect();
    // A budget of zero or less counts as 1, so a detection still advances and ends after 1023
    // calls.
    const int perCall = std::max(c.budget, 1);
    for (int call = 1; call < c.calls; ++call)
    {
        ASSERT_FALSE(tracker.step(c.budget)) << "call " << call;
        EXPECT_EQ(tracker.getDetectPhase(), 1);
        // The next lag starts at 1 and grows by the budget, stopping at 1024, one past the last
        // lag. With a budget of 471 it reads 472 and then 943, and the third call finishes the
        // remaining 81 lags.
        EXPECT_EQ(tracker.getNextLag(), std::min(1 + call * perCall, 1024));
    }
    EXPECT_TRUE(tracker.step(c.budget));
    EXPECT_EQ(tracker.getDetectPhase(), 0);
    EXPECT_GT(tracker.getClarity(), 0.9f);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, PitchTrackerBudgets,
    ::testing::Values(
        BudgetCase{44100.0, 0, 1023}, BudgetCase{44100.0, -7, 1023}, BudgetCase{44100.0, 1, 1023},
        BudgetCase{44100.0, 16, 64}, BudgetCase{48000.0, 471, 3}, BudgetCase{44100.0, 1022, 2},
        BudgetCase{44100.0, 1023, 1}, BudgetCase{44100.0, 1024, 1}, BudgetCase{96000.0, 5000, 1},
        // Only 21 lags are needed at this rate; the call count is unchanged.
        BudgetCase{kLowValidatorRate, 16, 64}, BudgetCase{kLowValidatorRate, 1, 1023}));

TEST(PitchTrackerPhases, StepWhileIdleReturnsFalseAndChangesNothing)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    // False means "nothing finished in this call", which covers an idle tracker as well as a
    // detection still in progress. Callers that need to tell these apart have to look at the
    // phase.
    EXPECT_FALSE(tracker.step(1024));
    EXPECT_EQ(tracker.getDetectPhase(), 0);
    EXPECT_EQ(tracker.getNextLag(), 1);

    fillWith(tracker, sine(220.0, 0.5, 44100.0, kFrame));
    ASSERT_TRUE(tracker.detect().has_value());
    const float clarity = tracker.getClarity();
    const auto pitch = tracker.getReportedPitch();
    const int next = tracker.getNextLag();
    EXPECT_FALSE(tracker.step(1024));
    EXPECT_EQ(tracker.getDetectPhase(), 0);
    EXPECT_EQ(tracker.getClarity(), clarity);
    EXPECT_EQ(tracker.getReportedPitch(), pitch);
    EXPECT_EQ(tracker.getNextLag(), next);
}

TEST(PitchTrackerPhases, BeginDetectDuringADetectionRestartsItOnAFreshFrame)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    fillWith(tracker, sine(110.0, 0.5, 44100.0, kFrame));
    tracker.beginDetect();
    ASSERT_FALSE(tracker.step(300));
    ASSERT_EQ(tracker.getNextLag(), 301);

    push(tracker, sine(330.0, 0.5, 44100.0, kFrame));
    tracker.beginDetect();
    EXPECT_EQ(tracker.getNextLag(), 1);
    EXPECT_EQ(tracker.getDetectPhase(), 1);
    // A restart covers all 1023 lags again, which takes 4 calls of 300. Carrying on from lag 301
    // would leave 723 lags and take only 3, so the count shows that the earlier progress was
    // discarded.
    EXPECT_EQ(stepsToFinish(tracker, 300), 4);
    EXPECT_NEAR(*tracker.getReportedPitch(), 330.0, 1.0);
}

TEST(PitchTrackerPhases, SamplesPushedWhileDetectingDoNotReachTheFrameUnderAnalysis)
{
    const auto first = sine(196.0, 0.5, 48000.0, kFrame);
    PitchTracker reference;
    reference.prepare(48000.0);
    push(reference, first);
    reference.detect();

    PitchTracker tracker;
    tracker.prepare(48000.0);
    push(tracker, first);
    tracker.beginDetect();
    NoiseSource noise(3);
    int calls = 0;
    while (!tracker.step(100))
    {
        // Over the 10 unfinished calls this pushes 2560 noise samples, more than the 2048 the ring
        // holds. By the end nothing of the tone is left there, so the exact matches below can only
        // come from a separate copy of the frame.
        push(tracker, noise.block(0.9f, 256));
        ++calls;
    }
    // Only the calls that returned false are counted, so this is one less than the 11 calls that
    // 1023 lags need at 100 per call.
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(tracker.getClarity(), reference.getClarity());
    EXPECT_EQ(tracker.getReportedPitch(), reference.getReportedPitch());
}

TEST(PitchTrackerFailures, SilentRingGivesNoClarityAndNoPitchWithTheUsualNumberOfCalls)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    tracker.beginDetect();
    // prepare() leaves the ring at zero, so a detection may start before any sample is pushed. It
    // still takes ceil(1023 / 100) = 11 calls: silence does not end it early, and the cost per
    // block stays predictable.
    EXPECT_EQ(stepsToFinish(tracker, 100), 11);
    EXPECT_EQ(tracker.getClarity(), 0.0f);
    EXPECT_FALSE(tracker.getReportedPitch().has_value());
    EXPECT_EQ(tracker.getPendingShiftCount(), 0);
}

struct FailureCase
{
    const char* name;
    std::vector<float> samples;
};

class PitchTrackerUnpitched : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(PitchTrackerUnpitched, KeepsTheLastReportWhileClarityDrops)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    push(tracker, sine(220.0, 0.5, 44100.0, kFrame));
    const auto before = tracker.detect();
    ASSERT_TRUE(before.has_value());

    push(tracker, GetParam().samples);
    // At 44.1 kHz nothing is decimated, so one frame of samples replaces the whole tone. The
    // unpitched frame lowers the clarity but must leave the reported value exactly as it was.
    EXPECT_EQ(tracker.detect(), before);
    EXPECT_LT(tracker.getClarity(), 0.35f);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PitchTrackerUnpitched,
    ::testing::Values(FailureCase{"Silence", std::vector<float>(kFrame, 0.0f)},
                      FailureCase{"Constant", std::vector<float>(kFrame, 0.3f)},
                      FailureCase{"WhiteNoise", NoiseSource(11).block(0.5f, kFrame)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PitchTrackerFailures, ConstantFrameGivesClarityZero)
{
    PitchTracker tracker;
    tracker.prepare(48000.0);
    // Differences between equal samples are zero at all lags whatever the offset, so a constant
    // input looks the same as silence to the difference curve.
    push(tracker, std::vector<float>(kFrame, -0.25f));
    EXPECT_FALSE(tracker.detect().has_value());
    EXPECT_EQ(tracker.getClarity(), 0.0f);
}

struct SineCase
{
    double rate;
    double frequency;
};

class PitchTrackerSines : public ::testing::TestWithParam<SineCase>
{
};

TEST_P(PitchTrackerSines, CleanToneIsReportedWithinAFewCents)
{
    const auto& c = GetParam();
    PitchTracker tracker;
    tracker.prepare(c.rate);
    // Two frames are pushed so that, at the decimated rates, the filter's start-up has left the
    // ring before the frame is taken.
    fillWith(tracker, sine(c.frequency, 0.5, c.rate, 2 * kFrame * tracker.getDecimation()));
    const auto pitch = tracker.detect();
    ASSERT_TRUE(pitch.has_value());
    EXPECT_NEAR(cents(*pitch, c.frequency), 0.0, 5.0);
    EXPECT_GT(tracker.getClarity(), 0.95f);
    EXPECT_EQ(tracker.getOctaveShift(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tones, PitchTrackerSines,
                         ::testing::Values(SineCase{44100.0, 82.41}, SineCase{44100.0, 220.0},
                                           SineCase{44100.0, 659.26}, SineCase{44100.0, 1318.5},
                                           SineCase{48000.0, 82.41}, SineCase{48000.0, 440.0},
                                           SineCase{96000.0, 110.0}, SineCase{96000.0, 987.77},
                                           SineCase{176400.0, 146.83}, SineCase{192000.0, 329.63},
                                           SineCase{384000.0, 110.0}, SineCase{384000.0, 1318.5},
                                           SineCase{kLowValidatorRate, 100.0}));

TEST(PitchTrackerSines, CleanToneAt220HzLandsNearLag200WithClarityNearOne)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    push(tracker, sine(220.0, 0.5, 44100.0, kFrame));
    const auto pitch = tracker.detect();
    ASSERT_TRUE(pitch.has_value());
    EXPECT_NEAR(*pitch, 220.0, 0.5);
    EXPECT_GT(tracker.getClarity(), 0.99f);
    const auto& d = tracker.getNormalizedDifference();
    // The period is 44100 / 220 = 200.45 samples, so the lowest whole lag is 200. The range 150 to
    // 250 leaves out the next dip near 401, which would be about as deep.
    EXPECT_EQ(std::min_element(d.begin() + 150, d.begin() + 250) - d.begin(), 200);
}

TEST(PitchTrackerThreshold, FirstDipUnderFifteenHundredthsWinsOverTheDeeperOneLater)
{
    // 220 Hz with a growing 110 Hz component: the curve dips at the 220 Hz lag first and
    // reaches zero only at the 110 Hz lag. The early dip wins exactly while it is under 0.15
    // (the 110 Hz component pulls it a few cents sharp).
    bool sawEarly = false;
    bool sawLate = false;
    for (double ratio = 0.2; ratio <= 0.36; ratio += 0.02)
    {
        // A new tracker for each ratio keeps the pitch held from the previous mix from affecting
        // this one.
        PitchTracker tracker;
        tracker.prepare(44100.0);
        push(tracker, test::partials({{220.0, 0.5}, {110.0, 0.5 * ratio}}, 44100.0, kFrame));
        tracker.detect();
        const auto& d = tracker.getNormalizedDifference();
        // At the 220 Hz lag the 110 Hz part is half a period out and fills in the dip, to roughly
        // 2r^2 / (1 + r^2) for an amplitude ratio r. That is about 0.08 at 0.2 and 0.23 at 0.36,
        // so the sweep crosses 0.15 near 0.28.
        const float dip = *std::min_element(d.begin() + 190, d.begin() + 211);
        const bool early = dip < 0.15f;
        EXPECT_NEAR(cents(tracker.getHeldPitch(), early ? 220.0 : 110.0), 0.0, 40.0)
            << "ratio " << ratio << ", dip " << dip;
        sawEarly = sawEarly || early;
        sawLate = sawLate || !early;
    }
    // Both outcomes have to occur, otherwise the sweep would no longer cross the threshold and the
    // loop would check only one branch.
    EXPECT_TRUE(sawEarly);
    EXPECT_TRUE(sawLate);
}

// A 2 kHz tone has a period of 22.05 samples, below the smallest searched lag of 31. The tracker
// may find nothing or settle on a multiple, such as 44.1 samples for 1000 Hz; it must not report 2
// kHz itself.
TEST(PitchTrackerSines, ToneAboveTheRangeIsFoundOnlyAtAMultipleOfItsPeriod)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    push(tracker, sine(2000.0, 0.5, 44100.0, kFrame));
    const auto pitch = tracker.detect();
    if (!pitch.has_value())
        SUCCEED();
    else
    {
        const double ratio = 2000.0 / *pitch;
        EXPECT_GE(std::lround(ratio), 2);
        EXPECT_NEAR(cents(2000.0 / std::round(ratio), *pitch), 0.0, 10.0);
    }
}

// The finishing stage written out plainly over all 1023 lags: the oracle for the lags the
// tracker skips. The lags it computes are taken from the tracker itself.
struct RawDetection
{
    // Clarity is filled in even when the pitch stays empty: a best dip of 0.7 gives clarity 0.3,
    // which is under the 0.35 needed for a pitch.
    float clarity = 0.0f;
    std::optional<float> pitch;
};

// Call this after a detection has finished and before the next beginDetect(), because it reads the
// tracker's frame and difference curve. The analysis rate must be at least 1400 Hz so that minLag
// is 1 or more and d[t - 1] exists.
RawDetection fullRangeFinalize(const PitchTracker& tracker)
{
    const auto& frame = tracker.getFrame();
    std::vector<float> diff(1024, 0.0f);
    for (int tau = 1; tau < 1024; ++tau)
    {
        if (tau <= tracker.getLastNeededLag())
        {
            diff[static_cast<size_t>(tau)] = tracker.getDifference()[static_cast<size_t>(tau)];
            continue;
        }
        double sum = 0.0;
        for (int j = 0; j < 1024; ++j)
        {
            const double d = static_cast<double>(frame[static_cast<size_t>(j)]) -
                             frame[static_cast<size_t>(j + tau)];
            sum += d * d;
        }
        diff[static_cast<size_t>(tau)] = static_cast<float>(sum);
    }
    std::vector<float> d(1024, 1.0f);
    // The sum is kept in float because the results are compared exactly; accumulating in double
    // could change the last bits.
    float running = 0.0f;
    for (int tau = 1; tau < 1024; ++tau)
    {
        const auto t = static_cast<size_t>(tau);
        running += diff[t];
        // Each difference is divided by the mean of the differences up to that lag. At lag 1 this
        // is diff / diff = 1. The guard gives 1, meaning no dip, while the sum is still
        // practically zero and the quotient would be 0 / 0.
        d[t] = running > 1e-20f ? diff[t] * static_cast<float>(tau) / running : 1.0f;
    }
    RawDetection result;
    if (running <= 1e-20f)
        return result;
    const double rate = tracker.getAnalysisRate();
    const int minLag = static_cast<int>(rate / 1400.0);
    const int maxLag = std::min(static_cast<int>(rate / 60.0), 1023);
    int best = -1;
    // The first local minimum under 0.15 wins, even if a later one is deeper, which favours the
    // shortest period over its multiples. maxLag itself is excluded, so d[t + 1] stays within the
    // curve.
    for (int tau = minLag; tau < maxLag && best < 0; ++tau)
    {
        const auto t = static_cast<size_t>(tau);
        if (d[t] < 0.15f && d[t] <= d[t - 1] && d[t] <= d[t + 1])
            best = tau;
    }
    // With no dip under 0.15 the lowest value in the range is taken, and the smallest lag on a
    // tie. Values of 1 do not count, so a curve that is flat at 1 gives no result.
    if (best < 0)
        for (int tau = minLag; tau < maxLag; ++tau)
            if (d[static_cast<size_t>(tau)] < 1.0f &&
                (best < 0 || d[static_cast<size_t>(tau)] < d[static_cast<size_t>(best)]))
                best = tau;
    if (best < 0)
        return result;
    const auto b = static_cast<size_t>(best);
    result.clarity = std::clamp(1.0f - d[b], 0.0f, 1.0f);
    if (result.clarity < 0.35f)
        return result;
    // Fits a parabola through the dip and its neighbours to find the minimum between whole lags.
    // With 0.3, 0.1 and 0.2 the shift is -0.1 / -0.6 = +0.17, towards the lower neighbour. The
    // small constant avoids 0 / 0 when all three are equal, and the clamp limits the shift to one
    // lag.
    const float delta = std::clamp(
        (d[b + 1] - d[b - 1]) / (2.0f * (2.0f * d[b] - d[b - 1] - d[b + 1]) + 1e-9f), -1.0f, 1.0f);
    result.pitch = static_cast<float>(rate / static_cast<double>(static_cast<float>(best) + delta));
    return result;
}

// The signal is made by a function rather than stored, because its length depends on the
// decimation, which is known only once the tracker is prepared.
struct OracleCase
{
    const char* name;
    double rate;
    std::vector<float> (*make)(double rate, int length);
};

class PitchTrackerSkippedLags : public ::testing::TestWithParam<OracleCase>
{
};

TEST_P(PitchTrackerSkippedLags, GiveExactlyTheResultOfTheFullComputation)
{
    const auto& c = GetParam();
    for (bool wide : {false, true})
    {
        PitchTracker tracker;
        tracker.prepare(c.rate);
        tracker.useWideKernel(wide);
        push(tracker, c.make(c.rate, kFrame * tracker.getDecimation()));
        tracker.beginDetect();
        ASSERT_EQ(stepsToFinish(tracker, 128), 8);
        // The expected result is built from this tracker's own differences, so exact equality can
        // be asked of both kernels even though their sums may round differently.
        const RawDetection expected = fullRangeFinalize(tracker);
        EXPECT_EQ(tracker.getClarity(), expected.clarity) << "wide " << wide;
        // A fresh hold takes the first raw reading unchanged.
        if (expected.pitch)
            EXPECT_EQ(tracker.getHeldPitch(), *expected.pitch) << "wide " << wide;
        else
            EXPECT_FALSE(tracker.getReportedPitch().has_value()) << "wide " << wide;
    }
}

std::vector<float> harmonicTone(double rate, int length)
{
    return test::partials({{98.0, 0.4}, {196.0, 0.3}, {294.0, 0.2}, {392.0, 0.1}}, rate, length);
}

// Ignores the rate and starts a new source with a fixed seed.
std::vector<float> noiseFrame(double, int length)
{
    return NoiseSource(5).block(0.4f, length);
}

// Nonzero only beyond the samples that the needed lags reach: the needed lags see
// silence while the full sum over 1023 lags does not.
std::vector<float> lateEnergy(double rate, int length)
{
    // The probe is prepared only to read the last needed lag and the decimation for this rate; it
    // receives no samples.
    PitchTracker probe;
    probe.prepare(rate);
    std::vector<float> out(static_cast<size_t>(length), 0.0f);
    const int firstKept = PitchTracker::kSumLength + probe.getLastNeededLag() + 1;
    NoiseSource noise(9);
    const int decimation = probe.getDecimation();
    // The last sample the needed lags read is kSumLength - 1 + getLastNeededLag(), and the noise
    // starts a few kept samples after it. Multiplying by the decimation turns kept positions into
    // input positions. The filter is causal, so it cannot spread the noise to earlier samples.
    for (int i = (firstKept + 8) * decimation; i < length; ++i)
        out[static_cast<size_t>(i)] = noise.next(0.5f);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Frames, PitchTrackerSkippedLags,
                         ::testing::Values(OracleCase{"Harmonic44k", 44100.0, harmonicTone},
                                           OracleCase{"Harmonic48k", 48000.0, harmonicTone},
                                           OracleCase{"Harmonic96k", 96000.0, harmonicTone},
                                           OracleCase{"Noise44k", 44100.0, noiseFrame},
                                           OracleCase{"LateEnergy44k", 44100.0, lateEnergy},
                                           OracleCase{"LateEnergy96k", 96000.0, lateEnergy}),
                         [](const auto& test) { return std::string(test.param.name); });

// Computes the squared difference of the frame and its copy shifted by tau. The highest index read
// is 1023 + tau, so tau must not exceed 1024. Casting one operand makes the subtraction itself run
// in double.
double referenceDifference(const std::array<float, kFrame>& frame, int tau)
{
    double sum = 0.0;
    for (int j = 0; j < 1024; ++j)
    {
        const double d = static_cast<double>(frame[static_cast<size_t>(j)]) -
                         frame[static_cast<size_t>(j + tau)];
        sum += d * d;
    }
    return sum;
}

TEST(PitchTrackerKernels, BothLoopsMatchADoublePrecisionSumAndEachOther)
{
    // prepare() is expected to select the wide loop by itself, which the assertion on the second
    // tracker checks, so the test makes sense only where that loop can run.
    if (!PitchTracker::isWideKernelAvailable())
        GTEST_SKIP() << "no AVX2/FMA on this machine; only the portable loop runs";
    for (const auto& samples : {harmonicTone(44100.0, kFrame), noiseFrame(44100.0, kFrame)})
    {
        PitchTracker portable;
        PitchTracker wide;
        portable.prepare(44100.0);
        wide.prepare(44100.0);
        portable.useWideKernel(false);
        ASSERT_FALSE(portable.isUsingWideKernel());
        ASSERT_TRUE(wide.isUsingWideKernel());
        push(portable, samples);
        push(wide, samples);
        // Odd budgets exercise the wide loop's leftover lags at every call.
        portable.beginDetect();
        wide.beginDetect();
        ASSERT_EQ(stepsToFinish(portable, 37), stepsToFinish(wide, 37));
        for (int tau = 1; tau <= portable.getLastNeededLag(); ++tau)
        {
            const double expected = referenceDifference(portable.getFrame(), tau);
            const auto t = static_cast<size_t>(tau);
            // The tolerance is relative because the sums differ widely in size between a dip and a
            // peak. The small constant keeps it above zero where the expected sum is almost zero.
            ASSERT_NEAR(portable.getDifference()[t], expected, 1e-5 * expected + 1e-12) << tau;
            ASSERT_NEAR(wide.getDifference()[t], expected, 1e-5 * expected + 1e-12) << tau;
        }
        EXPECT_NEAR(portable.getClarity(), wide.getClarity(), 1e-5);
        ASSERT_EQ(portable.getReportedPitch().has_value(), wide.getReportedPitch().has_value());
        if (portable.getReportedPitch())
        {
            EXPECT_NEAR(cents(*portable.getReportedPitch(), *wide.getReportedPitch()), 0.0, 0.01);
        }
    }
}

TEST(PitchTrackerKernels, PortableLoopMatchesADoublePrecisionSumOnEveryMachine)
{
    PitchTracker tracker;
    tracker.prepare(48000.0);
    tracker.useWideKernel(false);
    push(tracker, noiseFrame(48000.0, kFrame));
    tracker.detect();
    for (int tau = 1; tau <= tracker.getLastNeededLag(); ++tau)
    {
        const double expected = referenceDifference(tracker.getFrame(), tau);
        // A relative tolerance is enough here, since noise has no lag at which the difference
        // comes close to zero.
        ASSERT_NEAR(tracker.getDifference()[static_cast<size_t>(tau)], expected, 1e-5 * expected)
            << tau;
    }
}

TEST(PitchTrackerLowRates, ValidatorRateSearchesFromLagOneAndStaysInsideTheCurve)
{
    PitchTracker tracker;
    tracker.prepare(kLowValidatorRate);
    ASSERT_EQ(tracker.getMinLag(), 1);
    // Frames of every kind: the search and the refinement must stay in the computed lags.
    NoiseSource noise(21);
    for (int round = 0; round < 50; ++round)
    {
        // Noise and tones alternate on one tracker. The tones climb from 71.7 Hz to 551.7 Hz,
        // staying below half the rate (about 617 Hz).
        push(tracker, round % 2 == 0 ? noise.block(0.5f, kFrame)
                                     : sine(61.7 + 10.0 * round, 0.5, kLowValidatorRate, kFrame));
        tracker.detect();
        ASSERT_GE(tracker.getClarity(), 0.0f);
        ASSERT_LE(tracker.getClarity(), 1.0f);
        if (tracker.getReportedPitch())
        {
            ASSERT_TRUE(std::isfinite(*tracker.getReportedPitch()));
        }
    }
    // The normalised curve is 1 at lag 1 by construction, so lag 1 is never chosen.
    EXPECT_EQ(tracker.getNormalizedDifference()[1], 1.0f);
}
} // namespace
} // namespace feedback::analysis
