#include "dsp/FeedbackVoice.h"
#include "state/FeedbackStateMachineFixture.h"
#include "support/BankResponse.h"
#include "support/Fft.h"
#include "support/NamedCase.h"
#include "support/VisitedState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace feedback::dsp
{
namespace
{
using state::FeedbackModel;
using state::FeedbackState;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr float kTarget = 220.0f;

// Fields not set here keep the model's defaults, so choke has to be set by the caller. The voice
// takes a changed noteId as a new note; tests that stay within one note keep the default 1.
FeedbackModel modelIn(FeedbackState state, float intensity = 0.8f, float target = kTarget,
                      std::int32_t noteId = 1)
{
    FeedbackModel model;
    model.state = state;
    model.intensity = intensity;
    model.targetPitch = target;
    model.noteId = noteId;
    return model;
}

// Returns 0 for an empty vector. A NaN sample compares false inside std::max and is passed over,
// so tests that care about finiteness check it separately.
float peakOf(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (const float y : samples)
        peak = std::max(peak, std::fabs(y));
    return peak;
}

// Where the voice places partial i of the note it is tuned to (the resonators themselves sit a
// little beside it, for the loop around them to ring there).
double tunedFrequency(const FeedbackVoice& voice, std::size_t i)
{
    return voice.getBank().getPlaces()[i];
}

// The note the voice is tuned to, near `near` Hz: its first partial's place, folded back by
// whole octaves.
double tunedNote(const FeedbackVoice& voice, double near)
{
    const double place = tunedFrequency(voice, 0);
    return place / std::exp2(std::round(std::log2(place / near)));
}

// Mean absolute level of the last `seconds` of a render.
double levelOfLast(const std::vector<float>& out, double seconds)
{
    const auto count = std::min(out.size(), static_cast<std::size_t>(seconds * kRate));
    double sum = 0.0;
    for (auto i = out.size() - count; i < out.size(); ++i)
        sum += std::fabs(out[i]);
    return sum / static_cast<double>(count);
}

// The index after the last sample that sounds: from there on the render is exactly silent.
std::size_t silentFrom(const std::vector<float>& out)
{
    std::size_t from = out.size();
    while (from > 0 && std::fabs(out[from - 1]) <= 0.0f)
        --from;
    return from;
}

// The loop's level the regulator holds at full intensity (mean absolute), and what the wet
// output carries of it with no growl.
constexpr double kLoopLevel = 0.35;
constexpr double kWetGain = 1.5;

// Drives the voice the way the block pipeline does: configure once per block, then run
// sample by sample on a plucked-string-like input (eight harmonics of the note).
class FeedbackVoiceTest : public ::testing::Test
{
protected:
    // Growl and wander are off and the onset is 10 ms, so levels and pitches stay steady and fades
    // are short unless a test sets something else.
    void SetUp() override
    {
        voice.prepare(kRate);
        voice.setOrganic(0.0f, 0.0f);
        voice.setOnsetTime(0.01f);
    }

    // Harmonic h has amplitude inputLevel / h. All harmonics are whole multiples of one phase, so
    // wrapping that phase at 2 pi leaves the waveform continuous, even when the frequency changes
    // between calls.
    float nextInput(float frequency)
    {
        float x = 0.0f;
        for (int h = 1; h <= 8; ++h)
            x += inputLevel / static_cast<float>(h) * static_cast<float>(std::sin(h * inputPhase));
        inputPhase = std::fmod(inputPhase + 2.0 * kPi * frequency / kRate, 2.0 * kPi);
        return x;
    }

    // The sample count is truncated, so a fraction of a sample is dropped and a caller that needs
    // an exact minimum length must ask for a little more. The input follows the model's target, or
    // kTarget when the model has none.
    std::vector<float> render(const FeedbackModel& model, double seconds)
    {
        const auto total = static_cast<int>(seconds * kRate);
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(total));
        while (static_cast<int>(out.size()) < total)
        {
            // The last block may be shorter. updateGlide gets the real length because the glide
            // advances by elapsed time.
            const int n = std::min(kBlock, total - static_cast<int>(out.size()));
            voice.updateGlide(model, mode, stability, n);
            for (int i = 0; i < n; ++i)
                out.push_back(
                    voice.processSample(nextInput(model.targetPitch.value_or(kTarget)), model));
        }
        return out;
    }

    // What another voice renders on the input the next render would take.
    std::vector<float> renderOf(const FeedbackVoice& other, const FeedbackModel& model,
                                double seconds)
    {
        const FeedbackVoice kept = voice;
        const double phase = inputPhase;
        voice = other;
        auto out = render(model, seconds);
        voice = kept;
        inputPhase = phase;
        return out;
    }

    // render reads mode, stability and inputLevel anew on every call, so a test can change them
    // between renders. inputPhase is not reset when the voice is prepared again.
    FeedbackVoice voice;
    HarmonicMode mode = HarmonicMode::Natural;
    float stability = 0.5f;
    float inputLevel = 0.1f;
    double inputPhase = 0.0;
};

TEST_F(FeedbackVoiceTest, SilentUntilTheModelActivatesIt)
{
    const auto idle = modelIn(FeedbackState::Idle);
    const FeedbackVoice fresh = voice;
    EXPECT_EQ(peakOf(render(idle, 0.2)), 0.0f);
    EXPECT_TRUE(voice.isResting(idle)) << "nothing left for its samples to do";
    // Only the tuning and the wander clock moved: every value of the loop's, the bank's and the
    // follower's memory is a fresh voice's.
    const std::vector<std::string> moving{"glide frequency",   "wander pitch", "wander level",
                                          "partial g",         "partial k",    "partial gain",
                                          "partial modulation"};
    const auto now = test::visited(voice);
    const auto before = test::visited(fresh);
    ASSERT_EQ(now.size(), before.size());
    for (std::size_t i = 0; i < now.size(); ++i)
    {
        if (std::find(moving.begin(), moving.end(), now[i].name) == moving.end())
        {
            EXPECT_EQ(now[i].value, before[i].value) << now[i].name << " " << now[i].index;
        }
    }
}

struct SettleCase : test::NamedCase
{
    float intensity;
    HarmonicMode mode;
    float inputLevel;
};

class LoopLevel : public FeedbackVoiceTest, public ::testing::WithParamInterface<SettleCase>
{
};

TEST_P(LoopLevel, RegulatorSettlesTheLoopAtAThirdOfTheIntensity)
{
    const auto& c = GetParam();
    mode = c.mode;
    inputLevel = c.inputLevel;
    const auto model = modelIn(FeedbackState::Sustaining, c.intensity);
    render(model, 3.0);
    const double level = levelOfLast(render(model, 1.0), 1.0);
    EXPECT_NEAR(level, kWetGain * kLoopLevel * c.intensity,
                0.05 * kWetGain * kLoopLevel * c.intensity);
}

// The quoted name initialises the NamedCase base, which comes before the struct's own fields. It
// also ends up in the test's name, so it must be unique in the suite and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    FeedbackVoice, LoopLevel,
    ::testing::Values(SettleCase{"QuietNatural", 0.2f, HarmonicMode::Natural, 0.1f},
                      SettleCase{"FullNatural", 1.0f, HarmonicMode::Natural, 0.1f},
                      SettleCase{"SoftInputFundamental", 0.5f, HarmonicMode::Fundamental, 0.01f},
                      SettleCase{"LoudInputOctave", 0.8f, HarmonicMode::Octave, 0.5f},
                      SettleCase{"UpperHarmonic", 1.0f, HarmonicMode::UpperHarmonic, 0.1f}),
    ::testing::PrintToStringParamName());

struct BoundsCase : test::NamedCase
{
    float amplitude;  // of a square wave at the note
    bool reachesMax;  // no excitation: the regulator opens the loop fully
    bool reachesZero; // overwhelming excitation: the regulator closes it
};

class RegulatorBounds : public FeedbackVoiceTest, public ::testing::WithParamInterface<BoundsCase>
{
};

TEST_P(RegulatorBounds, LoopGainStaysBetweenZeroAndTheMaximum)
{
    const auto& c = GetParam();
    const auto model = modelIn(FeedbackState::Sustaining, 1.0f);
    // Both extremes start at the opposite bound, so the first reading replaces them unless the
    // gain sits on that bound already.
    float lowest = kMaxLoopGain;
    float highest = 0.0f;
    for (int i = 0; i < 3 * 44100; ++i)
    {
        if (i % kBlock == 0)
            voice.updateGlide(model, mode, stability, kBlock);
        // The sign flips every 100 samples, a period of 200 samples or 220.5 Hz, close enough to
        // the 220 Hz note to excite the loop.
        const float x = (i / 100) % 2 == 0 ? c.amplitude : -c.amplitude;
        ASSERT_TRUE(std::isfinite(voice.processSample(x, model)));
        // The gain is read after every sample, since a brief overshoot inside a block would be
        // missed by a reading per block.
        lowest = std::min(lowest, voice.getLoopGain());
        highest = std::max(highest, voice.getLoopGain());
    }
    EXPECT_GE(lowest, 0.0f);
    EXPECT_LE(highest, kMaxLoopGain);
    // A false flag asserts nothing: the "Normal" case may or may not touch a bound, and is held to
    // the range alone.
    if (c.reachesMax)
    {
        EXPECT_EQ(highest, kMaxLoopGain);
    }
    if (c.reachesZero)
    {
        EXPECT_EQ(lowest, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(FeedbackVoice, RegulatorBounds,
                         ::testing::Values(BoundsCase{"Silence", 0.0f, true, false},
                                           BoundsCase{"Tiny", 1e-9f, true, false},
                                           BoundsCase{"Normal", 0.1f, false, false},
                                           BoundsCase{"Huge", 1e6f, false, true}),
                         ::testing::PrintToStringParamName());

class ExtremeInputs : public FeedbackVoiceTest, public ::testing::WithParamInterface<float>
{
};

TEST_P(ExtremeInputs, LoopRecoversWithinASecond)
{
    const auto model = modelIn(FeedbackState::Sustaining, 1.0f);
    render(model, 1.0);
    const float extreme = GetParam();
    for (int i = 0; i < 22050; ++i)
    {
        if (i % kBlock == 0)
            voice.updateGlide(model, mode, stability, kBlock);
        const float x = (i / 50) % 2 == 0 ? extreme : -extreme;
        ASSERT_TRUE(std::isfinite(voice.processSample(x, model))) << "sample " << i;
    }

    const auto out = render(model, 1.0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float y) { return std::isfinite(y); }));
    for (const auto& v : test::visited(voice.getBank()))
        EXPECT_TRUE(std::isfinite(v.value)) << v.name << " " << v.index;
    constexpr double kHeld = kWetGain * kLoopLevel;
    EXPECT_NEAR(levelOfLast(out, 0.05), kHeld, 0.25 * kHeld);
    EXPECT_NEAR(levelOfLast(render(model, 1.0), 0.05), kHeld, 0.1 * kHeld);
}

// No name generator is given, so these cases are listed by position, 0 for 1e6 up to 4 for NaN.
// Inserting a value renumbers those after it.
INSTANTIATE_TEST_SUITE_P(FeedbackVoice, ExtremeInputs,
                         ::testing::Values(1e6f, 1e20f, std::numeric_limits<float>::max(),
                                           std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::quiet_NaN()));

TEST_F(FeedbackVoiceTest, RecoversFromAnAbsurdIntensity)
{
    render(modelIn(FeedbackState::Sustaining, 1e30f), 0.5);
    const auto out = render(modelIn(FeedbackState::Sustaining, 1.0f), 2.0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float y) { return std::isfinite(y); }));
    EXPECT_NEAR(levelOfLast(out, 0.05), kWetGain * kLoopLevel, 0.1 * kWetGain * kLoopLevel);
}

TEST_F(FeedbackVoiceTest, ChokeFadesOutIn20MillisecondsAndResets)
{
    const auto playing = modelIn(FeedbackState::Sustaining);
    render(playing, 2.0);
    ASSERT_GT(voice.getLoopGain(), kIdleLoopGain);

    auto choked = modelIn(FeedbackState::Listening, 0.0f);
    choked.choke = true;
    choked.targetPitch.reset();
    std::vector<float> tail;
    for (int i = 0; i < 2000; ++i)
    {
        tail.push_back(voice.processSample(0.1f, choked));
        ASSERT_LE(voice.getLoopGain(), kIdleLoopGain);
    }
    EXPECT_NEAR(static_cast<double>(silentFrom(tail)), kRate / 50.0, 2.0);
    EXPECT_EQ(voice.getLoopGain(), kIdleLoopGain);
    EXPECT_EQ(peakOf(render(choked, 0.5)), 0.0f);
    // The voice went back to silence: the bank rings no more, and the next note sounds as
    // from a voice reset by hand (the wander's state, which reset also clears, is unheard
    // without wander).
    ResonatorBank bank = voice.getBank();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(bank.processSample(0.0f), 0.0f) << "sample " << i;
    FeedbackVoice cleared = voice;
    cleared.reset();
    const auto next = modelIn(FeedbackState::Blooming, 0.8f, 330.0f, 2);
    EXPECT_EQ(renderOf(voice, next, 0.3), renderOf(cleared, next, 0.3));
}

TEST_F(FeedbackVoiceTest, IdleRingsOutAndThenStopsRunningTheBank)
{
    render(modelIn(FeedbackState::Sustaining), 2.0);
    const auto idle = modelIn(FeedbackState::Idle, 0.0f);

    // The tail falls with a 120 ms time constant and stops at -80 dB (ln 10^4 time constants).
    std::vector<float> tail(static_cast<std::size_t>(2.0 * kRate));
    for (float& y : tail)
        y = voice.processSample(0.1f, idle);
    const std::size_t end = silentFrom(tail);
    const double expected = 0.12 * std::log(1e4) * kRate;
    EXPECT_NEAR(static_cast<double>(end), expected, 0.01 * expected);
    // The loop rings on its own, clearly heard at first; by the tail's last 10 ms it has
    // fallen by more than 60 dB.
    const auto window = static_cast<std::ptrdiff_t>(0.01 * kRate);
    ASSERT_GT(end, static_cast<std::size_t>(10 * window));
    const double first = levelOfLast({tail.begin(), tail.begin() + window}, 0.01);
    EXPECT_GT(first, 0.1 * kWetGain * kLoopLevel);
    const auto sounding = static_cast<std::ptrdiff_t>(end);
    EXPECT_LT(levelOfLast({tail.begin(), tail.begin() + sounding}, 0.01), 1e-3 * first);

    // Once silent the bank is not run: it rings on from the same memory as before.
    const ResonatorBank stopped = voice.getBank();
    const auto envelope = test::visitedAs(voice, "wet envelope");
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(voice.processSample(0.5f, idle), 0.0f);
    ResonatorBank after = voice.getBank();
    ResonatorBank before = stopped;
    EXPECT_EQ(test::impulseResponse(after, 4096), test::impulseResponse(before, 4096))
        << "bank not run";
    // What is left of the loop's level dies away gradually, for the voice to come to rest.
    EXPECT_GT(envelope[0], 0.0);
    const auto left = test::visitedAs(voice, "wet envelope");
    EXPECT_GT(left[0], 0.0);
    EXPECT_LT(left[0], 0.2 * envelope[0]);
}

TEST_F(FeedbackVoiceTest, ArmingAgainFadesTheOutputOutIn20Milliseconds)
{
    render(modelIn(FeedbackState::Sustaining), 0.5);
    const auto armed = modelIn(FeedbackState::Armed);
    std::vector<float> out(2000);
    for (float& y : out)
        y = voice.processSample(nextInput(kTarget), armed);
    EXPECT_NEAR(static_cast<double>(silentFrom(out)), kRate / 50.0, 2.0);
}

struct OnsetCase
{
    float requested;
    double expected;
};

class OnsetTimes : public FeedbackVoiceTest, public ::testing::WithParamInterface<OnsetCase>
{
};

// The fade-in only scales the output, so two voices on the same input run the same loop and the
// ratio of their outputs is the ratio of their fades. Against a voice fading in over twice the
// expected time, that ratio holds still
// while both fade (their fades are a fixed ratio apart along the same curve), moves once the
// asked fade is done, and reaches 1 exactly when the slower one is done too.
TEST_P(OnsetTimes, FadeInRunsOverTheOnsetTime)
{
    const auto [requested, expected] = GetParam();
    FeedbackVoice slower = voice;
    voice.setOnsetTime(requested);
    slower.setOnsetTime(static_cast<float>(2.0 * expected));
    const auto blooming = modelIn(FeedbackState::Blooming);
    voice.updateGlide(blooming, mode, stability, kBlock);
    slower.updateGlide(blooming, mode, stability, kBlock);
    const auto length = static_cast<int>(2.0 * expected * kRate) + 100;
    std::vector<double> ratio;
    int equalFrom = -1;
    for (int i = 0; i < length; ++i)
    {
        const float x = nextInput(kTarget);
        const float asked = voice.processSample(x, blooming);
        const float slow = slower.processSample(x, blooming);
        // The first sample, on the input's first zero, is silent in both.
        ASSERT_TRUE(i == 0 || std::fabs(slow) > 0.0f) << "sample " << i;
        ratio.push_back(i == 0 ? 0.0 : static_cast<double>(asked) / static_cast<double>(slow));
        if (std::fabs(asked - slow) > 0.0f)
            equalFrom = -1;
        else if (equalFrom < 0)
            equalFrom = i;
    }
    const auto held = std::find_if(ratio.begin() + 1, ratio.end(),
                                   [&](double r) { return std::fabs(r / ratio[1] - 1.0) > 1e-5; });
    EXPECT_NEAR(static_cast<double>(held - ratio.begin()), expected * kRate, 1.5)
        << "the asked fade is done";
    EXPECT_NEAR(static_cast<double>(equalFrom), 2.0 * expected * kRate, 1.5)
        << "the slower fade is done";
}

INSTANTIATE_TEST_SUITE_P(FeedbackVoice, OnsetTimes,
                         ::testing::Values(OnsetCase{0.0f, 0.001}, OnsetCase{-2.0f, 0.001},
                                           OnsetCase{0.001f, 0.001}, OnsetCase{0.25f, 0.25}));

// Only Blooming and Sustaining fade in: a voice that spends 10 samples Decaying on the way runs
// the same loop as one that does not, lags it while both fade, and is done 10 samples later.
TEST_F(FeedbackVoiceTest, OnlyBloomingAndSustainingFadeIn)
{
    constexpr double kOnset = 0.1;
    constexpr int kPaused = 10;
    voice.setOnsetTime(static_cast<float>(kOnset));
    FeedbackVoice straight = voice;
    voice.updateGlide(modelIn(FeedbackState::Blooming), mode, stability, kBlock);
    straight.updateGlide(modelIn(FeedbackState::Blooming), mode, stability, kBlock);
    const int done = static_cast<int>(kOnset * kRate);
    const int pauseAt = done / 2;
    int equalFrom = -1;
    bool lagged = true;
    for (int i = 0; i < done + 2 * kPaused; ++i)
    {
        const bool paused = i >= pauseAt && i < pauseAt + kPaused;
        const auto model =
            modelIn(paused ? FeedbackState::Decaying
                           : (i % 2 == 0 ? FeedbackState::Blooming : FeedbackState::Sustaining));
        const float x = nextInput(kTarget);
        const float y = voice.processSample(x, model);
        const float reference = straight.processSample(x, modelIn(FeedbackState::Blooming));
        if (i >= pauseAt + kPaused && i < done)
            lagged = lagged && std::fabs(y) < std::fabs(reference);
        if (std::fabs(y - reference) > 0.0f)
            equalFrom = -1;
        else if (equalFrom < 0)
            equalFrom = i;
    }
    EXPECT_TRUE(lagged);
    EXPECT_NEAR(static_cast<double>(equalFrom), done + kPaused, 1.5);
}

// Intensity over amount, block by block, of a bloom the state machine resumes from a decay:
// a held note blooms and sustains, fades until its feedback has decayed to a tenth, then
// sounds again. The first entry is the block that recovers, the last is still Blooming.
std::vector<double> resumedBloom(float attackTime)
{
    auto held = state::heldNote(kTarget);
    held.attackTime = attackTime;
    held.releaseTime = 0.2f;
    auto faded = state::unclear(held);
    faded.level = 1e-4f;

    state::FeedbackStateMachine machine;
    machine.prepare(kRate);
    // Bound once as a reference, so the loops below see the state and intensity that each update
    // leaves behind.
    const auto& model = machine.model();
    machine.update(state::picked(held), kBlock);
    // The limit of 1000 blocks, about 11.6 s, keeps a state machine that never gets there from
    // hanging the test.
    for (int block = 0; block < 1000 && model.state != FeedbackState::Sustaining; ++block)
        machine.update(held, kBlock);
    for (int block = 0; block < 1000 && model.intensity > 0.1f * held.feedbackAmount; ++block)
        machine.update(faded, kBlock);
    // An ASSERT needs a function returning void, so this helper uses EXPECT and the caller checks
    // that the returned curve is long enough.
    EXPECT_EQ(model.state, FeedbackState::Decaying);

    std::vector<double> rise;
    // This update recovers the note before the loop starts, so the first entry is the intensity
    // after the recovery and not the last decayed one.
    machine.update(held, kBlock);
    while (model.state == FeedbackState::Blooming && rise.size() < 1000)
    {
        rise.push_back(static_cast<double>(model.intensity / held.feedbackAmount));
        machine.update(held, kBlock);
    }
    return rise;
}

// The fade-in only scales the output, so a voice fading in and one with a 1 ms onset run the
// same loop, and their ratio is the fade. It rises along the bloom's own curve: each
// intensity a resumed bloom reaches a block later, the fade over the same attack time
// reaches one block's samples later.
TEST_F(FeedbackVoiceTest, FadeInRisesAlongTheBloomsCurve)
{
    constexpr float kAttack = 0.5f;
    const auto rise = resumedBloom(kAttack);
    ASSERT_GT(rise.size(), 20u);
    ASSERT_LT(rise.front(), 0.2);

    // The copy is taken before either voice has run, and both then get the same input sample. If
    // either took its own sample from nextInput, the ratio would no longer be the fade.
    FeedbackVoice slow = voice;
    slow.setOnsetTime(kAttack);
    voice.setOnsetTime(0.001f);
    const auto blooming = modelIn(FeedbackState::Blooming, 1.0f);
    std::vector<std::pair<int, double>> fade; // sample, ratio
    for (int i = 0; i < static_cast<int>(kAttack * kRate); ++i)
    {
        if (i % kBlock == 0)
        {
            voice.updateGlide(blooming, mode, stability, kBlock);
            slow.updateGlide(blooming, mode, stability, kBlock);
        }
        const float x = nextInput(kTarget);
        const float fast = voice.processSample(x, blooming);
        const float faded = slow.processSample(x, blooming);
        // The first 100 samples are skipped because the fast voice needs about 44 to finish its
        // own 1 ms fade. Samples near a zero crossing are skipped too, since dividing by them
        // would give a noisy ratio. The readings are therefore unevenly spaced.
        if (i > 100 && std::fabs(fast) > 0.01f)
            fade.emplace_back(i, static_cast<double>(faded / fast));
    }
    ASSERT_GT(fade.size(), 1000u);

    // The sample at which the fade reaches a level, between the two readings around it.
    const auto reaches = [&](double level)
    {
        const auto after = std::find_if(
            fade.begin(), fade.end(), [&](const auto& reading) { return reading.second >= level; });
        // The lambda returns a value, so it can't use ASSERT. A level outside the recorded fade
        // records a failure and returns 0, which keeps std::prev and the interpolation inside the
        // vector.
        EXPECT_TRUE(after != fade.begin() && after != fade.end()) << level;
        if (after == fade.begin() || after == fade.end())
            return 0.0;
        const auto before = std::prev(after);
        // Linear interpolation between the two readings: a level of 0.15 between 0.14 at sample
        // 1000 and 0.16 at sample 1004 gives a share of 0.5 and sample 1002.
        const double share = (level - before->second) / (after->second - before->second);
        return before->first + share * (after->first - before->first);
    };
    // The resumed bloom starts partway up the curve, so positions are compared relative to its
    // first level. Entry 3, for example, must be reached 3 * 512 = 1536 samples after that, give
    // or take one.
    const double start = reaches(rise.front());
    for (std::size_t block = 1; block < rise.size(); ++block)
        EXPECT_NEAR(reaches(rise[block]) - start, static_cast<double>(block * kBlock), 1.0)
            << "block " << block << " at " << rise[block];
}

// The glide time is in seconds. Between the end values it grows by a constant factor, so stability
// 0.5 gives 5 ms * sqrt(180 / 5) = 30 ms.
struct GlideCase
{
    float stability;
    double glideTime;
};

class GlideTimes : public FeedbackVoiceTest, public ::testing::WithParamInterface<GlideCase>
{
};

TEST_P(GlideTimes, StabilitySetsTheGlideTime)
{
    const auto [stabilityValue, glideTime] = GetParam();
    voice.updateGlide(modelIn(FeedbackState::Sustaining, 0.8f, 200.0f), mode, stabilityValue,
                      kBlock);
    EXPECT_NEAR(tunedNote(voice, 200.0), 200.0, 1e-3) << "a new note starts at its target";

    // The target steps to 210 Hz within the note; in short blocks the tuning's distance from
    // it falls as exp(-t / glide time). Each block's distance gives that time.
    constexpr int kStep = 32;
    const auto sustaining = modelIn(FeedbackState::Sustaining, 0.8f, 210.0f);
    int measured = 0;
    for (int step = 1; step * kStep < 3.0 * glideTime * kRate; ++step)
    {
        voice.updateGlide(sustaining, mode, stabilityValue, kStep);
        const double distance = 210.0 - tunedNote(voice, 200.0);
        const double elapsed = step * kStep / kRate;
        ASSERT_NEAR(elapsed / std::log(10.0 / distance), glideTime, 0.01 * glideTime)
            << "after " << elapsed << " s";
        ++measured;
    }
    EXPECT_GE(measured, 10);

    const double tuned = tunedNote(voice, 200.0);
    voice.updateGlide(sustaining, mode, stabilityValue, 0);
    EXPECT_EQ(tunedNote(voice, 200.0), tuned) << "no time, no glide";
}

// 5 ms at stability 0 rising exponentially to 180 ms at 1; out of range values are clamped.
INSTANTIATE_TEST_SUITE_P(FeedbackVoice, GlideTimes,
                         ::testing::Values(GlideCase{0.0f, 0.005}, GlideCase{1.0f, 0.18},
                                           GlideCase{0.5f, 0.03}, GlideCase{2.0f, 0.18},
                                           GlideCase{-1.0f, 0.005}));

TEST_F(FeedbackVoiceTest, NoTargetStopsTheGlideButKeepsTheTuning)
{
    voice.updateGlide(modelIn(FeedbackState::Sustaining), mode, stability, kBlock);
    ResonatorBank before = voice.getBank();
    auto none = modelIn(FeedbackState::Idle, 0.0f);
    none.targetPitch.reset();
    voice.updateGlide(none, HarmonicMode::UpperHarmonic, stability, kBlock);
    // The bank answers an impulse as it did, through the glide its coefficients would take.
    ResonatorBank after = voice.getBank();
    EXPECT_EQ(test::impulseResponse(after, 8192), test::impulseResponse(before, 8192));

    // A pitch returning to the same note is taken at once: there is nothing to glide from.
    voice.updateGlide(modelIn(FeedbackState::Sustaining, 0.8f, 300.0f), mode, stability, kBlock);
    EXPECT_NEAR(tunedNote(voice, 300.0), 300.0, 1e-3);
}

struct NewNoteCase : test::NamedCase
{
    float nextTarget;
    bool timbreReset;
};

class NewNotes : public FeedbackVoiceTest, public ::testing::WithParamInterface<NewNoteCase>
{
};

TEST_P(NewNotes, AFarNewNoteResetsLoopGainAndTimbre)
{
    const auto& c = GetParam();
    stability = 1.0f;
    render(modelIn(FeedbackState::Sustaining), 1.0);
    const float loopGain = voice.getLoopGain();
    ASSERT_GT(loopGain, kIdleLoopGain);
    // The timbre: which partial carried the energy, as the bank's visitor hands it out.
    const auto power = test::visitedAs(voice.getBank(), "partial power");
    const auto shares = test::visitedAs(voice.getBank(), "partial share");
    ASSERT_GT(power[0], 0.0);
    ResonatorBank fresh;
    fresh.prepare(kRate);

    voice.updateGlide(modelIn(FeedbackState::Armed, 0.0f, c.nextTarget, 2), mode, stability,
                      kBlock);
    EXPECT_NEAR(tunedNote(voice, c.nextTarget), c.nextTarget, 1e-5 * c.nextTarget)
        << "no glide between notes";
    if (c.timbreReset)
    {
        EXPECT_EQ(voice.getLoopGain(), kIdleLoopGain);
        EXPECT_EQ(test::visitedAs(voice.getBank(), "partial power"),
                  test::visitedAs(fresh, "partial power"));
        EXPECT_EQ(test::visitedAs(voice.getBank(), "partial share"),
                  test::visitedAs(fresh, "partial share"));
    }
    else
    {
        EXPECT_EQ(voice.getLoopGain(), loopGain);
        EXPECT_EQ(test::visitedAs(voice.getBank(), "partial power"), power);
        EXPECT_EQ(test::visitedAs(voice.getBank(), "partial share"), shares);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FeedbackVoice, NewNotes,
    ::testing::Values(NewNoteCase{"SameNote", kTarget, false},
                      NewNoteCase{"Within60Cents", kTarget * 1.0339f, false}, // 57.8 cents
                      NewNoteCase{"Beyond60Cents", kTarget * 1.0356f, true},  // 60.6 cents
                      NewNoteCase{"LowerNote", kTarget * 0.9f, true},
                      NewNoteCase{"OctaveIsAnotherNote", kTarget * 2.0f, true}),
    ::testing::PrintToStringParamName());

TEST_F(FeedbackVoiceTest, NewNoteFoldsItsPartialsAfresh)
{
    stability = 0.0f;
    voice.updateGlide(modelIn(FeedbackState::Sustaining, 0.8f, 240.0f, 1), mode, stability, kBlock);
    ASSERT_NEAR(tunedFrequency(voice, 0), 480.0, 0.1) << "folded up an octave";

    // Gliding within one note, hysteresis keeps the raised octave at 300 Hz...
    FeedbackVoice gliding = voice;
    gliding.updateGlide(modelIn(FeedbackState::Sustaining, 0.8f, 300.0f, 1), mode, stability,
                        20 * kBlock);
    EXPECT_NEAR(tunedFrequency(gliding, 0), 600.0, 0.1);

    // ...while a new note at 300 Hz starts from its own octave.
    voice.updateGlide(modelIn(FeedbackState::Sustaining, 0.8f, 300.0f, 2), mode, stability, kBlock);
    EXPECT_NEAR(tunedFrequency(voice, 0), 300.0, 0.1);
}

TEST_F(FeedbackVoiceTest, NoteIdWrapsWithoutLosingNewNotes)
{
    voice.updateGlide(
        modelIn(FeedbackState::Sustaining, 0.8f, 200.0f, std::numeric_limits<std::int32_t>::max()),
        mode, stability, kBlock);
    voice.updateGlide(
        modelIn(FeedbackState::Sustaining, 0.8f, 300.0f, std::numeric_limits<std::int32_t>::min()),
        mode, 1.0f, kBlock);
    EXPECT_NEAR(tunedNote(voice, 300.0), 300.0, 1e-3) << "a new note, taken without a glide";
}

struct OrganicCase
{
    float growl;
    float wander;
    float expectedGrowl; // share of the full growl's added term
    float expectedWander;
};

class OrganicMapping : public FeedbackVoiceTest, public ::testing::WithParamInterface<OrganicCase>
{
};

TEST_P(OrganicMapping, GrowlAndWanderAreMappedAndClamped)
{
    const auto& c = GetParam();
    // The growl only adds a term to the shaped sample: against the plain shaping, what a
    // growl adds is its share of what the full growl adds.
    FeedbackVoice plain = voice;
    FeedbackVoice full = voice;
    FeedbackVoice expected = voice;
    full.setOrganic(1.0f, 0.0f);
    voice.setOrganic(c.growl, c.wander);
    const FeedbackVoice asked = voice; // shaping a sample moves the growl's average
    const float reference = plain.shapeWet(0.8f);
    const float fullTerm = full.shapeWet(0.8f) - reference;
    ASSERT_GT(fullTerm, 0.0f);
    EXPECT_NEAR((voice.shapeWet(0.8f) - reference) / fullTerm, c.expectedGrowl, 1e-5f);
    // The wander too, bank included: the voice sounds as one given the amounts it maps to.
    expected.setOrganic(c.expectedGrowl, c.expectedWander);
    const auto model = modelIn(FeedbackState::Sustaining, 0.8f, 220.0f);
    EXPECT_EQ(renderOf(asked, model, 0.5), renderOf(expected, model, 0.5));
}

INSTANTIATE_TEST_SUITE_P(FeedbackVoice, OrganicMapping,
                         ::testing::Values(OrganicCase{1.0f, 1.0f, 1.0f, 1.0f},
                                           OrganicCase{0.5f, 0.3f, 0.5f, 0.3f},
                                           OrganicCase{3.0f, 4.0f, 1.0f, 1.0f},
                                           OrganicCase{0.0f, 0.0f, 0.0f, 0.0f},
                                           OrganicCase{-0.2f, -1.0f, 0.0f, 0.0f}));

TEST_F(FeedbackVoiceTest, GrowlAddsSecondHarmonicWithoutDc)
{
    FeedbackVoice plain = voice;
    voice.setOrganic(1.0f, 0.0f);
    constexpr double kFrequency = 441.0; // 100 samples per period
    double sum = 0.0;
    double secondHarmonic = 0.0;
    // The first second lets the running average of the square settle. The measured second holds
    // exactly 441 periods of 100 samples, so the fundamental cancels out of both sums.
    constexpr int kStart = 44100;
    constexpr int kLength = 44100;
    for (int i = 0; i < kStart + kLength; ++i)
    {
        const auto s = static_cast<float>(std::sin(2.0 * kPi * kFrequency * i / kRate));
        // With growl at 0 the shaping is a plain gain of 1.5, compared exactly: any added term,
        // however small, fails.
        ASSERT_EQ(plain.shapeWet(s), 1.5f * s);
        const float y = voice.shapeWet(s);
        if (i >= kStart)
        {
            sum += y;
            // Correlating with the cosine at twice the frequency isolates the second harmonic.
            // Twice the mean of the product is its signed amplitude, and it comes out negative
            // because the square of a sine holds minus cos(2wt).
            secondHarmonic += y * std::cos(4.0 * kPi * kFrequency * i / kRate);
        }
    }
    EXPECT_NEAR(sum / kLength, 0.0, 1e-3) << "the slow average of the square is removed";
    // Amplitude of the cos(2wt) term: 1.5 * 0.9 * 0.5 = 0.675 (s^2 = (1 - cos 2wt) / 2).
    EXPECT_NEAR(2.0 * secondHarmonic / kLength, -0.675, 0.01);
}

TEST_F(FeedbackVoiceTest, WithoutExcitationTheRegulatorOpensTheLoopSlowly)
{
    // The loop stays silent, so the error is the whole target, 0.35, and the gain rises
    // by 3 per second per unit of error (about 5 ms are lost while the level smooths in).
    const auto model = modelIn(FeedbackState::Sustaining, 1.0f);
    // 11025 samples are 0.25 s. The expected rise is 0.35 * 3 * 0.245 = 0.257 above the idle gain.
    for (int i = 0; i < 11025; ++i)
        voice.processSample(0.0f, model);
    EXPECT_NEAR(voice.getLoopGain(), kIdleLoopGain + 0.35f * 3.0f * (0.25f - 0.005f), 0.002f);
}

TEST_F(FeedbackVoiceTest, WanderDriftsPitchAndLevelWithinBounds)
{
    // Against the same voice without wander, on the same input.
    FeedbackVoice still = voice;
    voice.setOrganic(0.0f, 1.0f);
    mode = HarmonicMode::Fundamental;
    const auto model = modelIn(FeedbackState::Sustaining, 0.8f, 440.0f);
    double widestCents = 0.0;
    // The level against the still voice's, over each block, and the regulator's wander gain,
    // which the regulator's own error hides in the output.
    double lowestLevel = 1.0;
    double highestLevel = 1.0;
    double lowestGain = 1.0;
    double highestGain = 1.0;
    // Where the bank's four partials, one in Fundamental mode, sound.
    const auto sounding = [](const FeedbackVoice& v)
    { return test::soundedPartials(v.getBank(), {440.0}, kRate)[0].frequency; };
    for (int block = 0; block < 1000; ++block)
    {
        voice.updateGlide(model, mode, stability, kBlock);
        still.updateGlide(model, mode, stability, kBlock);
        double wandering = 0.0;
        double steady = 0.0;
        for (int i = 0; i < kBlock; ++i)
        {
            const float x = nextInput(440.0f);
            wandering += std::fabs(voice.processSample(x, model));
            steady += std::fabs(still.processSample(x, model));
        }
        if (block >= 100) // both settled
        {
            lowestLevel = std::min(lowestLevel, wandering / steady);
            highestLevel = std::max(highestLevel, wandering / steady);
        }
        const double gain = test::visitedAs(voice, "wander gain").at(0);
        lowestGain = std::min(lowestGain, gain);
        highestGain = std::max(highestGain, gain);
        if (block % 10 != 0)
            continue;
        const double drift = test::cents(sounding(voice), sounding(still));
        ASSERT_LE(std::fabs(drift), 15.0 + 0.05) << "10 cents of the voice, 5 of the bank";
        widestCents = std::max(widestCents, std::fabs(drift));
    }
    // The drift is slow and small in practice: a fraction of a cent, a few percent.
    EXPECT_GT(widestCents, 0.2);
    // The level by up to a quarter.
    EXPECT_GE(lowestLevel, 0.75);
    EXPECT_LE(highestLevel, 1.25);
    EXPECT_GE(lowestGain, 0.75);
    EXPECT_LE(highestGain, 1.25);
    EXPECT_GT(highestGain - lowestGain, 0.005);
}

// The partials are the multiples 2 to 6 of 196 Hz. A list shorter than four means that several
// resonators share a pitch; in Fundamental all four sit at 392 Hz.
struct SpectrumCase : test::NamedCase
{
    HarmonicMode mode;
    std::vector<double> partials; // Hz, for a note of 196 Hz
};

class OutputSpectrum : public FeedbackVoiceTest, public ::testing::WithParamInterface<SpectrumCase>
{
};

TEST_P(OutputSpectrum, PeaksSitOnTheTunedPartials)
{
    const auto& c = GetParam();
    mode = c.mode;
    inputLevel = 0.05f;
    const auto model = modelIn(FeedbackState::Sustaining, 0.8f, 196.0f);
    render(model, 2.0);
    // The tuning is checked first, within 1 % or about 17 cents, so a wrong partial shows up as
    // such before the spectrum is examined.
    for (std::size_t i = 0; i < 4; ++i)
    {
        const double tuned = tunedFrequency(voice, i);
        EXPECT_TRUE(std::any_of(c.partials.begin(), c.partials.end(),
                                [&](double f) { return std::fabs(f - tuned) < 0.01 * f; }))
            << "partial " << i << " at " << tuned << " Hz";
    }

    constexpr std::size_t kSize = 65536;
    // The extra millisecond adds about 44 samples, so truncation in render can't leave fewer than
    // the kSize samples the transform reads.
    const auto out = render(model, kSize / kRate + 0.001);
    const auto spectrum = test::hannSpectrum(out.data(), kSize, kSize);

    const double binWidth = kRate / kSize;
    std::size_t peakBin = 1;
    double total = 0.0;
    double nearPartials = 0.0;
    // Bin 0 holds the constant part and is left out. The upper half of the spectrum of a real
    // signal mirrors the lower one, so it adds nothing.
    for (std::size_t bin = 1; bin < kSize / 2; ++bin)
    {
        const double power = std::norm(spectrum[bin]);
        const double frequency = static_cast<double>(bin) * binWidth;
        total += power;
        // 3 % around 392 Hz is about 12 Hz, or 17 bins of 0.67 Hz, wide enough to take in the
        // spread of a peak under the window.
        if (std::any_of(c.partials.begin(), c.partials.end(),
                        [&](double f) { return std::fabs(frequency - f) < 0.03 * f; }))
            nearPartials += power;
        if (power > std::norm(spectrum[peakBin]))
            peakBin = bin;
    }

    const double peak = static_cast<double>(peakBin) * binWidth;
    EXPECT_TRUE(std::any_of(c.partials.begin(), c.partials.end(),
                            [&](double f) { return std::fabs(peak - f) < 0.01 * f; }))
        << "strongest component at " << peak << " Hz";
    EXPECT_GT(nearPartials / total, 0.9);
}

INSTANTIATE_TEST_SUITE_P(
    FeedbackVoice, OutputSpectrum,
    ::testing::Values(
        SpectrumCase{"Natural", HarmonicMode::Natural, {392.0, 588.0, 784.0}},
        SpectrumCase{"Fundamental", HarmonicMode::Fundamental, {392.0}},
        SpectrumCase{"Octave", HarmonicMode::Octave, {392.0, 784.0}},
        SpectrumCase{"UpperHarmonic", HarmonicMode::UpperHarmonic, {588.0, 784.0, 980.0, 1176.0}}),
    ::testing::PrintToStringParamName());

TEST_F(FeedbackVoiceTest, PrepareReturnsToSilenceAndKeepsTheSettings)
{
    voice.setOrganic(0.5f, 0.5f);
    voice.setOnsetTime(0.3f);
    render(modelIn(FeedbackState::Sustaining), 0.5);
    voice.prepare(48000.0);
    EXPECT_EQ(voice.getLoopGain(), kIdleLoopGain);
    EXPECT_TRUE(voice.isResting(modelIn(FeedbackState::Idle)));
    // Growl and wander are kept: the voice shapes as a fresh one set up the same way does.
    FeedbackVoice fresh;
    fresh.prepare(48000.0);
    fresh.setOrganic(0.5f, 0.5f);
    FeedbackVoice unshaped = fresh; // shaping a sample moves the growl's average
    unshaped.setOnsetTime(0.3f);
    FeedbackVoice prepared = voice;
    for (const float s : {0.8f, -0.3f, 0.5f})
        EXPECT_EQ(prepared.shapeWet(s), fresh.shapeWet(s)) << s;
    const auto sustaining = modelIn(FeedbackState::Sustaining, 0.8f, 220.0f);
    EXPECT_EQ(renderOf(voice, sustaining, 0.5), renderOf(unshaped, sustaining, 0.5))
        << "silent memory, the onset time, wander and the wander clock as in a fresh voice";

    // No glide from the old pitch: the first target is taken at once, even as the same note.
    voice.setOrganic(0.5f, 0.0f);
    const auto blooming = modelIn(FeedbackState::Blooming, 0.8f, 300.0f, 0);
    voice.updateGlide(blooming, mode, 1.0f, kBlock);
    EXPECT_NEAR(tunedNote(voice, 300.0), 300.0, 1e-3);
}

// The onset time set last is the one the fade-in takes, whatever was set before it: the voice
// sounds as one given only that time.
TEST_F(FeedbackVoiceTest, TheOnsetTimeSetLastIsTheOneThatFades)
{
    const std::vector<std::vector<float>> settings{
        {0.3f, 0.6f}, {0.6f, 0.3f}, {0.3f, 0.0f, 0.3f}, {0.2f, 0.2f}, {0.3f, 0.0f}};
    const auto blooming = modelIn(FeedbackState::Blooming, 0.8f, 300.0f, 0);
    for (const auto& times : settings)
    {
        voice.prepare(kRate);
        for (const float time : times)
            voice.setOnsetTime(time);
        FeedbackVoice once;
        once.prepare(kRate);
        once.setOrganic(0.0f, 0.0f);
        once.setOnsetTime(times.back());
        EXPECT_EQ(renderOf(voice, blooming, 0.7), renderOf(once, blooming, 0.7))
            << times.size() << " times, last " << times.back();
    }
}

TEST_F(FeedbackVoiceTest, PrepareRestartsTheWanderSequence)
{
    voice.setOrganic(0.0f, 1.0f);
    const auto model = modelIn(FeedbackState::Sustaining);
    const FeedbackVoice fresh = voice;
    render(model, 0.5);
    voice.prepare(kRate);
    // The wander draws again what it drew from the start: the level and pitch it moves.
    EXPECT_EQ(renderOf(voice, model, 1.0), renderOf(fresh, model, 1.0));
}
} // namespace
} // namespace feedback::dsp

namespace feedback::dsp
{
namespace
{
// A block is the same as its samples one by one, wherever it splits around the wander
// steps and the end of a choked tail: runs of samples carry the loop state in locals.
TEST_F(FeedbackVoiceTest, ABlockRendersExactlyAsItsSamplesOneByOne)
{
    voice.setOrganic(0.6f, 1.0f);
    FeedbackVoice single = voice;
    auto choked = modelIn(FeedbackState::Listening, 0.0f);
    choked.choke = true;
    const std::vector<std::pair<FeedbackModel, double>> script{
        {modelIn(FeedbackState::Armed), 0.05},
        {modelIn(FeedbackState::Blooming), 0.4},
        {modelIn(FeedbackState::Sustaining, 0.9f), 0.6},
        {modelIn(FeedbackState::Decaying, 0.3f), 0.3},
        {modelIn(FeedbackState::Sustaining, 0.8f, 330.0f, 2), 0.5},
        {choked, 0.1},
        {modelIn(FeedbackState::Blooming, 0.7f, 196.0f, 3), 0.5},
        {modelIn(FeedbackState::Idle, 0.0f), 0.5},
    };
    // Block lengths that fall on, across and between the 221-sample wander steps.
    const std::array<int, 6> lengths{1, 220, 221, 222, 37, 700};
    std::size_t next = 0;
    for (const auto& [model, seconds] : script)
    {
        const auto total = static_cast<int>(seconds * kRate);
        for (int done = 0; done < total;)
        {
            const int n = std::min(lengths[next++ % lengths.size()], total - done);
            voice.updateGlide(model, mode, 0.5f, n);
            single.updateGlide(model, mode, 0.5f, n);
            std::vector<float> input(static_cast<std::size_t>(n));
            for (auto& x : input)
                x = nextInput(model.targetPitch.value_or(kTarget));
            std::vector<float> block(input.size());
            voice.process(input.data(), block.data(), n, model);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(block[static_cast<std::size_t>(i)],
                          single.processSample(input[static_cast<std::size_t>(i)], model))
                    << "sample " << done + i << " of a " << seconds << " s stretch";
            done += n;
        }
        const auto blockState = test::visited(voice);
        const auto singleState = test::visited(single);
        ASSERT_EQ(blockState.size(), singleState.size());
        for (std::size_t i = 0; i < blockState.size(); ++i)
            EXPECT_EQ(blockState[i].value, singleState[i].value)
                << blockState[i].name << " " << blockState[i].index;
    }
}
} // namespace
} // namespace feedback::dsp
