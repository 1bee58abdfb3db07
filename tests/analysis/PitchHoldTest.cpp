#include "analysis/PitchHold.h"
#include "analysis/YinDetector.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace feedback::analysis
{
namespace
{
using test::Partial;

constexpr double kRate = 44100.0;
constexpr int kFrame = YinDetector::kFrameSize;

class PitchHoldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        detector.prepare(kRate);
        hold.reset();
    }

    // Pushes one frame of the signal, continuing its phase from the previous call.
    void pushFrame(const std::vector<Partial>& parts)
    {
        for (float x : test::partials(parts, kRate, kFrame, pushed))
            detector.pushSample(x);
        pushed += kFrame;
    }

    // One detection on what was pushed, handed to the hold.
    std::optional<float> detectPushed()
    {
        // The hold takes its reading from the detector, so the detection has to run before the
        // update.
        detector.detect();
        hold.update(detector);
        return hold.getReportedPitch();
    }

    std::optional<float> detectOn(const std::vector<Partial>& parts)
    {
        pushFrame(parts);
        return detectPushed();
    }

    YinDetector detector;
    PitchHold hold;
    // Samples pushed so far, used as the start position of the next synthesised frame; whatever
    // feeds the detector must advance it or the phase jumps between frames.
    int64_t pushed = 0;
};

// Readings on a hold that has settled on 200 Hz, each taken on a frame in which its note
// sounds alone (an invalid one on the frame before it), and the report after each.
struct ReadingsCase
{
    const char* name;
    std::vector<float> readings;
    std::vector<float> reports;
};

void PrintTo(const ReadingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class PitchHoldReadings : public PitchHoldTest, public ::testing::WithParamInterface<ReadingsCase>
{
protected:
    void read(float reading)
    {
        if (reading > 0.0f && std::isfinite(reading))
        {
            pushFrame({{reading, 0.5}});
            detector.beginDetect();
        }
        hold.take(reading, detector);
    }
};

TEST_P(PitchHoldReadings, ReportFollowsTheNoteAndMovesToAnotherOnTheSecondAgreeingReading)
{
    const auto& c = GetParam();
    ASSERT_EQ(c.readings.size(), c.reports.size());
    read(200.0f);
    ASSERT_EQ(hold.getReportedPitch(), 200.0f);
    for (size_t i = 0; i < c.readings.size(); ++i)
    {
        read(c.readings[i]);
        ASSERT_TRUE(hold.getReportedPitch().has_value());
        EXPECT_FLOAT_EQ(*hold.getReportedPitch(), c.reports[i])
            << "after reading " << i << " (" << c.readings[i] << " Hz)";
    }
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Sequences, PitchHoldReadings,
    ::testing::Values(
        // A reading of the held note, folded by octaves, moves the report halfway to it.
        ReadingsCase{"OctaveAboveSmooths", {396.0f}, {199.0f}},
        ReadingsCase{"TwoOctavesAboveSmooths", {801.6f}, {200.2f}},
        ReadingsCase{"OctaveBelowSmooths", {101.0f}, {201.0f}},
        ReadingsCase{"SixPercentIsTheSameNote", {212.0f}, {206.0f}},
        // Another note moves the report on its second agreeing reading, not its first.
        ReadingsCase{"AnotherNoteOnItsSecondReading", {260.0f, 256.0f}, {200.0f, 256.0f}},
        ReadingsCase{
            "DisagreeingSecondRestarts", {260.0f, 280.0f, 282.0f}, {200.0f, 200.0f, 282.0f}},
        ReadingsCase{"SameNoteCancelsTheOther", {260.0f, 202.0f, 256.0f}, {200.0f, 201.0f, 201.0f}},
        // 512 folds to 256, which agrees with 260; the report is where the frame sounds.
        ReadingsCase{"ConfirmedAfterFolding", {260.0f, 512.0f}, {200.0f, 512.0f}},
        // 66.8 doubles twice, to 267.2, before it is judged.
        ReadingsCase{"FoldedBeforeItIsJudged", {66.8f, 267.2f}, {200.0f, 267.2f}},
        // Readings no detector gives leave the held note and the other note as they were.
        ReadingsCase{"ZeroIgnored", {0.0f, 260.0f, 0.0f, 260.0f}, {200.0f, 200.0f, 200.0f, 260.0f}},
        ReadingsCase{
            "NegativeIgnored", {-50.0f, 260.0f, -50.0f, 260.0f}, {200.0f, 200.0f, 200.0f, 260.0f}},
        ReadingsCase{"NanIgnored", {kNan, 260.0f, kNan, 260.0f}, {200.0f, 200.0f, 200.0f, 260.0f}},
        ReadingsCase{"InfinityIgnored",
                     {kInfinity, 260.0f, kInfinity, 260.0f},
                     {200.0f, 200.0f, 200.0f, 260.0f}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PitchHoldTest, FirstReadingIsReportedAsItIs)
{
    pushFrame({{317.3, 0.5}});
    detector.beginDetect();
    hold.take(317.3f, detector);
    EXPECT_EQ(hold.getReportedPitch(), 317.3f);
}

TEST_F(PitchHoldTest, FirstDetectionWithAStrongFundamentalIsReportedAsDetected)
{
    const auto pitch = detectOn({{110.0, 0.5}, {220.0, 0.2}, {330.0, 0.1}});
    ASSERT_TRUE(pitch.has_value());
    EXPECT_NEAR(*pitch, 110.0, 0.3);
}

TEST_F(PitchHoldTest, FirstDetectionWithAWeakFundamentalIsLiftedToTheSupportedOctave)
{
    // 110 Hz carries 3 % of the 220 Hz power, under the 5 % support threshold, yet enough
    // (with the third harmonic) to keep the difference at the 220 Hz lag above 0.15.
    const auto pitch = detectOn({{110.0, 0.09}, {220.0, 0.5}, {330.0, 0.2}});
    ASSERT_TRUE(pitch.has_value());
    EXPECT_NEAR(*pitch, 220.0, 0.6);
}

struct LiftCase
{
    const char* name;
    std::vector<Partial> frame;
    float frequency;
    float expected;
};

class PitchLift : public ::testing::TestWithParam<LiftCase>
{
};

TEST_P(PitchLift, LowestOctaveWithAtLeastFivePercentOfTheStrongestPower)
{
    const auto& c = GetParam();
    YinDetector detector;
    detector.prepare(kRate);
    PitchHold hold;
    hold.reset();
    for (float x : test::partials(c.frame, kRate, kFrame))
        detector.pushSample(x);
    // Beginning the detection is enough to fix the frame whose powers are measured; the pitch
    // search need not run, since the frequency to lift is given.
    detector.beginDetect();
    EXPECT_EQ(hold.liftToSupported(c.frequency, detector), c.expected);
}

// The lift climbs octave by octave until one has support: with a lone 440 Hz partial, 110 and 220
// are empty and 440 is chosen. Where no octave can be supported, as in silence or above the
// measured range, the frequency comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Frames, PitchLift,
    ::testing::Values(
        LiftCase{"StrongFundamental", {{110.0, 0.5}, {220.0, 0.5}}, 110.0f, 110.0f},
        LiftCase{"WeakFundamental", {{110.0, 0.05}, {220.0, 0.5}}, 110.0f, 220.0f},
        // Power ratios of 5.5 % and 4 %, either side of the 5 % support limit.
        LiftCase{"FivePointFivePercentIsSupport", {{110.0, 0.1175}, {220.0, 0.5}}, 110.0f, 110.0f},
        LiftCase{"FourPercentIsNot", {{110.0, 0.1}, {220.0, 0.5}}, 110.0f, 220.0f},
        LiftCase{"OnlyTheDoubleOctave", {{440.0, 0.5}}, 110.0f, 440.0f},
        LiftCase{"ThreeOctavesUp", {{880.0, 0.5}}, 110.0f, 880.0f},
        // 8 x 200 Hz exceeds 1400 Hz: its strong partial is not measured, so 200 Hz stays.
        LiftCase{"MultiplesAbove1400NotMeasured", {{200.0, 0.01}, {1600.0, 0.5}}, 200.0f, 200.0f},
        LiftCase{"ThousandIsNeverLifted", {{2000.0, 0.5}}, 1000.0f, 1000.0f},
        LiftCase{"AboveTheLimitUnchanged", {{1500.0, 0.5}}, 1500.0f, 1500.0f},
        LiftCase{"SilentFrame", {{100.0, 0.0}}, 110.0f, 110.0f}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PitchHoldTest, ConfirmedNewNoteIsReliftedAfresh)
{
    ASSERT_NEAR(*detectOn({{110.0, 0.5}, {220.0, 0.2}}), 110.0, 0.3);
    // A new note whose fundamental is weak: its second reading moves the report, lifted to
    // the octave that sounds.
    const std::vector<Partial> next{{146.83, 0.04}, {293.66, 0.5}, {440.49, 0.1}};
    detectOn(next);
    EXPECT_NEAR(*hold.getReportedPitch(), 110.0, 0.3);
    detectOn(next);
    EXPECT_NEAR(*hold.getReportedPitch(), 293.66, 3.0);
}

// Octave votes on an established note: the raw reading differs by whole octaves and the
// spectrum backs it.
class PitchOctaveVotes : public PitchHoldTest
{
protected:
    // Both tones have a strong fundamental, so neither is lifted when first held. The upper one
    // has nothing at 100 Hz, which is what lets its readings count as upward votes.
    const std::vector<Partial> lowNote{{100.0, 0.5}, {200.0, 0.3}, {300.0, 0.1}};
    const std::vector<Partial> octaveUp{{200.0, 0.5}, {400.0, 0.25}};

    void establishLowNote()
    {
        detectOn(lowNote);
        ASSERT_NEAR(*hold.getReportedPitch(), 100.0, 0.3);
    }

    // The octave-up tone swelling steeply across the frame: it still reads near 200 Hz,
    // but with a clarity between the success and the vote limits.
    void pushSwellingOctaveUpFrame()
    {
        const auto tone = test::partials(octaveUp, kRate, kFrame, pushed);
        // The gain reaches 1 at the last sample and grows with a 6 ms time constant, so each 5 ms
        // period of the 200 Hz tone is about 2.3 times as loud as the one before. Neighbouring
        // periods no longer match, which lowers the clarity without moving the pitch much.
        for (int i = 0; i < kFrame; ++i)
            detector.pushSample(tone[static_cast<size_t>(i)] *
                                static_cast<float>(std::exp((i - kFrame + 1) / (0.006 * kRate))));
        pushed += kFrame;
    }
};

TEST_F(PitchOctaveVotes, SixthConsecutiveVoteMovesTheNoteUpAnOctave)
{
    establishLowNote();
    for (int vote = 1; vote <= 5; ++vote)
    {
        detectOn(octaveUp);
        ASSERT_NEAR(*hold.getReportedPitch(), 100.0, 0.5) << "vote " << vote;
    }
    detectOn(octaveUp);
    EXPECT_NEAR(*hold.getReportedPitch(), 200.0, 0.5);
}

TEST_F(PitchOctaveVotes, DetectionBelowTheVoteClarityStartsTheCountAgain)
{
    establishLowNote();
    for (int vote = 0; vote < 5; ++vote)
        detectOn(octaveUp);

    pushSwellingOctaveUpFrame();
    detectPushed();
    ASSERT_GE(detector.getClarity(), 0.35f);
    ASSERT_LT(detector.getClarity(), 0.8f);

    for (int vote = 0; vote < 5; ++vote)
        detectOn(octaveUp);
    EXPECT_NEAR(*hold.getReportedPitch(), 100.0, 0.5);
    detectOn(octaveUp);
    EXPECT_NEAR(*hold.getReportedPitch(), 200.0, 0.5);
}

TEST_F(PitchOctaveVotes, FailedOrNonVotingDetectionsStartTheCountAgain)
{
    // Silence fails; the reported note read again is no vote.
    for (const auto& between : {std::vector<Partial>{{100.0, 0.0}}, lowNote})
    {
        SetUp();
        establishLowNote();
        for (int vote = 0; vote < 3; ++vote)
            detectOn(octaveUp);
        detectOn(between);
        for (int vote = 1; vote <= 5; ++vote)
        {
            detectOn(octaveUp);
            ASSERT_NEAR(*hold.getReportedPitch(), 100.0, 0.5) << "vote " << vote;
        }
        detectOn(octaveUp);
        EXPECT_NEAR(*hold.getReportedPitch(), 200.0, 0.5);
    }
}

TEST_F(PitchOctaveVotes, UpwardVoteNeedsTheReportedFrequencyToBeNearlyEmpty)
{
    establishLowNote();
    // The frame still has plenty of 100 Hz: readings of 200 Hz are no votes.
    detector.beginDetect();
    for (int i = 0; i < 8; ++i)
        hold.take(200.0f, detector);
    EXPECT_NEAR(*hold.getReportedPitch(), 100.0, 0.5);
}

struct VoteCase
{
    const char* name;
    std::vector<float> readings;
    float reported; // after the last reading
};

// PitchOctaveVotes already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class PitchVoteReadings : public PitchOctaveVotes, public ::testing::WithParamInterface<VoteCase>
{
};

TEST_P(PitchVoteReadings, SixVotesForTheSameOctaveWithinFivePercentMoveTheReport)
{
    // Held and reported at 100 Hz, then a frame with nothing at 100 Hz is frozen, so that
    // upward votes have spectral backing; clarity stays that of the last detection. The
    // readings reach the report's step alone, each judged against the note where it is held,
    // which the report shows (its fundamental is strong).
    establishLowNote();
    pushFrame(octaveUp);
    detector.beginDetect();
    for (float reading : GetParam().readings)
        hold.updateReportedPitch(reading, *hold.getReportedPitch(), detector);
    EXPECT_NEAR(*hold.getReportedPitch(), GetParam().reported, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, PitchVoteReadings,
    ::testing::Values(VoteCase{"OneOctaveUp", std::vector<float>(6, 200.0f), 200.0f},
                      VoteCase{"TwoOctavesUp", std::vector<float>(6, 400.0f), 400.0f},
                      VoteCase{"TwoPercentSharp", std::vector<float>(6, 204.0f), 204.0f},
                      VoteCase{"FourAndAHalfPercentFlat", std::vector<float>(6, 191.0f), 191.0f},
                      VoteCase{"SixPercentSharp", std::vector<float>(6, 212.0f), 100.0f},
                      VoteCase{"FivePointFivePercentFlat", std::vector<float>(6, 189.0f), 100.0f},
                      VoteCase{"SameOctave", std::vector<float>(6, 103.0f), 100.0f},
                      VoteCase{"FiveVotesAreTooFew", std::vector<float>(5, 200.0f), 100.0f},
                      // One and two octaves up are different votes: the run restarts.
                      VoteCase{"OctaveThenDoubleOctave",
                               {200.0f, 200.0f, 200.0f, 400.0f, 400.0f, 400.0f},
                               100.0f}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PitchOctaveVotes, DownwardVoteNeedsEnergyAtTheLowerOctave)
{
    // Held and reported at 200 Hz; the frame now carries a real 100 Hz fundamental.
    detectOn(octaveUp);
    ASSERT_NEAR(*hold.getReportedPitch(), 200.0, 0.5);
    const std::vector<Partial> octaveDown{{100.0, 0.2}, {200.0, 0.5}};
    for (int vote = 1; vote <= 5; ++vote)
    {
        detectOn(octaveDown);
        ASSERT_NEAR(*hold.getReportedPitch(), 200.0, 0.5) << "vote " << vote;
    }
    detectOn(octaveDown);
    EXPECT_NEAR(*hold.getReportedPitch(), 100.0, 0.5);
}

// A guitar-like note: a fundamental and two weaker harmonics.
std::vector<Partial> noteAt(double f, double level = 0.3)
{
    return {{f, level}, {2.0 * f, 0.5 * level}, {3.0 * f, 0.25 * level}};
}

std::vector<Partial> together(std::vector<Partial> a, const std::vector<Partial>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct StringCase
{
    const char* name;
    double held;                 // the note the hold has settled on
    std::vector<Partial> sounds; // what the frame holds when the reading comes
    float reading;
    bool keeps;
};

void PrintTo(const StringCase& c, std::ostream* os)
{
    *os << c.name;
}

class PitchHoldStrings : public PitchHoldTest, public ::testing::WithParamInterface<StringCase>
{
};

// A detector made for one string hears a chord's strings, their partials and the periods
// they share in turn; only a note that has stopped, or a lower string that sounds, may move
// the hold.
TEST_P(PitchHoldStrings, OnlyAStoppedNoteOrALowerStringMovesTheHold)
{
    const auto& c = GetParam();
    detectOn(noteAt(c.held));
    ASSERT_NEAR(*hold.getReportedPitch(), c.held, 0.02 * c.held);
    pushFrame(c.sounds);
    detector.beginDetect();
    EXPECT_EQ(hold.keepsHeldNote(c.reading, detector), c.keeps);
}

INSTANTIATE_TEST_SUITE_P(
    Chords, PitchHoldStrings,
    ::testing::Values(
        // A2 and E3: the fifth, and the partial they share, leave the root held; so does a
        // reading a fourth under the root, where the root's own power spreads in a short frame.
        StringCase{"FifthAbove", 110.0, together(noteAt(110.0), noteAt(164.8)), 164.8f, true},
        StringCase{"SharedPartial", 110.0, together(noteAt(110.0), noteAt(164.8)), 330.0f, true},
        StringCase{"FourthUnderOnTheRootsFlank", 110.0, together(noteAt(110.0), noteAt(164.8)),
                   82.4f, true},
        // G3 and B3: a third of G3's frequency is a period both strings share, no note.
        StringCase{"SharedPeriod", 196.0, together(noteAt(196.0), noteAt(246.9)), 65.4f, true},
        // The fifth was heard first; the root under it sounds and takes the hold.
        StringCase{"LowerStringSounds", 164.8, together(noteAt(110.0), noteAt(164.8)), 110.0f,
                   false},
        // The held note has stopped: a new note.
        StringCase{"HeldNoteStopped", 110.0, noteAt(146.8), 146.8f, false},
        // An octave of the held note is left to the octave votes.
        StringCase{"Octave", 110.0, noteAt(110.0), 220.0f, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A chord's other string heard between the votes, which the hold keeps its note through,
// breaks the run of consecutive votes as well.
TEST_F(PitchOctaveVotes, AReadingTheHoldKeepsItsNoteThroughStartsTheCountAgain)
{
    establishLowNote();
    for (int vote = 0; vote < 3; ++vote)
        detectOn(octaveUp);
    pushFrame(together(lowNote, noteAt(150.0)));
    detector.beginDetect();
    ASSERT_TRUE(hold.keepsHeldNote(150.0f, detector));
    hold.take(150.0f, detector);
    for (int vote = 1; vote <= 5; ++vote)
    {
        detectOn(octaveUp);
        ASSERT_NEAR(*hold.getReportedPitch(), 100.0, 0.5) << "vote " << vote;
    }
    detectOn(octaveUp);
    EXPECT_NEAR(*hold.getReportedPitch(), 200.0, 0.5);
}

TEST_F(PitchHoldTest, ResetForgetsTheNoteButKeepsTheLastReport)
{
    detectOn({{110.0, 0.5}, {220.0, 0.2}});
    const auto report = hold.getReportedPitch();
    // Another note's first reading, which alone does not move the report.
    ASSERT_EQ(detectOn({{150.0, 0.5}}), report);

    hold.resetHold();
    EXPECT_EQ(hold.getReportedPitch(), report);

    // The next note is reported at its first reading, with no candidate stage.
    detectOn({{164.8, 0.5}, {329.6, 0.2}});
    EXPECT_NEAR(*hold.getReportedPitch(), 164.8, 0.5);
}

TEST_F(PitchHoldTest, PrepareEmptiesTheReport)
{
    detectOn({{110.0, 0.5}});
    ASSERT_TRUE(hold.getReportedPitch().has_value());
    hold.reset();
    EXPECT_FALSE(hold.getReportedPitch().has_value());
    // The hold is empty too: the next note is reported at its first reading.
    EXPECT_NEAR(*detectOn({{164.8, 0.5}, {329.6, 0.2}}), 164.8, 0.5);
}
} // namespace
} // namespace feedback::analysis
