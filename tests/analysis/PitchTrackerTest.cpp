/*
 * Checks pitch tracking on synthetic signals: each test prepares a tracker for a sample rate,
 * pushes samples, runs a detection and reads the reported pitch or the clarity. A detection runs
 * either in one detect call, or through beginDetect and repeated step calls until one returns
 * true. The tests also pin down what outlives a failed detection, a hold reset and a second
 * prepare.
 */
#include "analysis/PitchTracker.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace feedback::analysis
{
namespace
{
using test::cents;
using test::NoiseSource;
using test::sine;

constexpr int kFrame = YinDetector::kFrameSize;

void push(PitchTracker& tracker, const std::vector<float>& samples)
{
    for (float x : samples)
        tracker.pushSample(x);
}

struct ToneCase
{
    double rate;
    double frequency;
};

class PitchTrackerTones : public ::testing::TestWithParam<ToneCase>
{
};

TEST_P(PitchTrackerTones, CleanToneIsReportedWhereItIsDetected)
{
    const auto& c = GetParam();
    PitchTracker tracker;
    tracker.prepare(c.rate);
    // The length grows with the decimation, so a tracker that keeps one sample in N still gets two
    // full frames. The decimation is read after prepare has been given the rate.
    push(tracker, sine(c.frequency, 0.5, c.rate, 2 * kFrame * tracker.detector().getDecimation()));
    const auto pitch = tracker.detect();
    ASSERT_TRUE(pitch.has_value());
    EXPECT_NEAR(cents(*pitch, c.frequency), 0.0, 5.0);
    // Compares the optionals exactly: a steady tone's raw reading must be passed on unaltered, not
    // merely land within the 5 cents above.
    EXPECT_EQ(pitch, tracker.detector().getRawPitch());
}

INSTANTIATE_TEST_SUITE_P(Tones, PitchTrackerTones,
                         ::testing::Values(ToneCase{44100.0, 82.41}, ToneCase{44100.0, 1318.5},
                                           ToneCase{48000.0, 440.0}, ToneCase{96000.0, 987.77},
                                           ToneCase{176400.0, 146.83}, ToneCase{384000.0, 110.0},
                                           ToneCase{1234.5678, 100.0}));

// What the block pipeline sees: a detection in flight, one bounded step per block.
TEST(PitchTracker, StepsReportOnlyWhenTheDetectionFinishes)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    EXPECT_FALSE(tracker.isDetecting());
    // With no detection begun, step returns false just as an unfinished one does, so isDetecting
    // is what tells the two apart.
    EXPECT_FALSE(tracker.step(1024));
    push(tracker, sine(196.0, 0.5, 44100.0, kFrame));
    tracker.beginDetect();
    // Starts at 1 to count the finishing call too: ten steps of 100 return false and the eleventh
    // returns true, giving 11.
    int calls = 1;
    while (!tracker.step(100))
    {
        ASSERT_TRUE(tracker.isDetecting());
        ASSERT_FALSE(tracker.getReportedPitch().has_value());
        ++calls;
    }
    EXPECT_EQ(calls, 11);
    EXPECT_FALSE(tracker.isDetecting());
    ASSERT_TRUE(tracker.getReportedPitch().has_value());
    EXPECT_NEAR(cents(*tracker.getReportedPitch(), 196.0), 0.0, 5.0);
    EXPECT_GT(tracker.getClarity(), 0.95f);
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
    // The earlier report is known to hold a value, so equality means it survived. Detecting has to
    // come before the clarity is read, which then belongs to the unpitched frame.
    EXPECT_EQ(tracker.detect(), before);
    EXPECT_LT(tracker.getClarity(), 0.35f);
}

// The names become test name suffixes, which GoogleTest requires to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, PitchTrackerUnpitched,
    ::testing::Values(FailureCase{"Silence", std::vector<float>(kFrame, 0.0f)},
                      FailureCase{"Constant", std::vector<float>(kFrame, 0.3f)},
                      FailureCase{"WhiteNoise", NoiseSource(11).block(0.5f, kFrame)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PitchTracker, ResetForgetsTheNoteButKeepsTheLastReportAndClarity)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    push(tracker, test::partials({{110.0, 0.5}, {220.0, 0.2}}, 44100.0, kFrame));
    const auto report = tracker.detect();
    ASSERT_TRUE(report.has_value());
    const float clarity = tracker.getClarity();

    tracker.resetPitchHold();
    EXPECT_EQ(tracker.getReportedPitch(), report);
    EXPECT_EQ(tracker.getClarity(), clarity);

    // The next note is held at once, with no candidate stage.
    push(tracker, test::partials({{164.8, 0.5}, {329.6, 0.2}}, 44100.0, kFrame));
    tracker.detect();
    // Half a hertz here is about 5 cents, so a report still at 110 Hz fails.
    EXPECT_NEAR(*tracker.getReportedPitch(), 164.8, 0.5);
}

TEST(PitchTracker, PrepareEmptiesTheReportTheClarityAndTheHold)
{
    PitchTracker tracker;
    tracker.prepare(44100.0);
    push(tracker, sine(110.0, 0.5, 44100.0, kFrame));
    ASSERT_TRUE(tracker.detect().has_value());
    // Uses the same rate again, so the clearing cannot depend on a change of rate.
    tracker.prepare(44100.0);
    EXPECT_FALSE(tracker.getReportedPitch().has_value());
    EXPECT_EQ(tracker.getClarity(), 0.0f);
    EXPECT_FALSE(tracker.isDetecting());
    // The hold is empty too: another note is reported at its first reading.
    push(tracker, test::partials({{164.8, 0.5}, {329.6, 0.2}}, 44100.0, kFrame));
    ASSERT_TRUE(tracker.detect().has_value());
    EXPECT_NEAR(*tracker.getReportedPitch(), 164.8, 0.5);
}
} // namespace
} // namespace feedback::analysis
