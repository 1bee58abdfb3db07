#include "base/MathConstants.h"
#include "base/Silence.h"
#include "dsp/MixingStage.h"
#include "engine/Processor.h"
#include "settings/ProcessorSettings.h"
#include "support/FlushDenormals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace feedback
{
namespace
{
struct MixCase
{
    float dry, wet, mix, gain;
    bool crossfade;
    float expected;
};

const float kLimitedTwo = 1.0f + 0.5f * std::tanh(2.0f);

TEST(MixingStage, CombinesDryAndWetByTheChosenLawThenLimits)
{
    const MixCase cases[] = {
        // crossfade: mix 1 leaves only the wet signal, mix 0 only the dry one
        {0.3f, 0.6f, 1.0f, 1.0f, true, 0.6f},
        {0.3f, 0.6f, 0.0f, 1.0f, true, 0.3f},
        {0.4f, 0.2f, 0.5f, 0.5f, true, 0.15f},
        // additive: the dry signal stays at full level
        {0.3f, 0.6f, 0.0f, 1.0f, false, 0.3f},
        {0.3f, 0.6f, 1.0f, 1.0f, false, 0.9f},
        {0.4f, 0.2f, 0.5f, 2.0f, false, 1.0f},
        // limiter: exactly full scale passes, beyond it bends toward 1.5, odd-symmetric
        {1.0f, 0.0f, 0.0f, 1.0f, false, 1.0f},
        {2.0f, 0.0f, 0.0f, 1.0f, false, kLimitedTwo},
        {-2.0f, 0.0f, 0.0f, 1.0f, false, -kLimitedTwo},
        {0.5f, 0.5f, 1.0f, 2.0f, false, kLimitedTwo},
    };
    const dsp::MixingStage stage;
    for (const auto& c : cases)
        EXPECT_NEAR(stage.processSample(c.dry, c.wet, c.mix, c.gain, c.crossfade), c.expected,
                    1e-6f)
            << "dry " << c.dry << " wet " << c.wet << " mix " << c.mix << " gain " << c.gain
            << (c.crossfade ? " crossfade" : " additive");
}

TEST(MixingStage, LimiterIsContinuousAndStaysBelowOnePointFive)
{
    const dsp::MixingStage stage;
    EXPECT_NEAR(stage.processSample(1.0001f, 0, 0, 1, false), 1.0001f, 1e-6f);
    EXPECT_NEAR(kLimitedTwo, 1.4820f, 1e-4f);
    for (float y : {1.5f, 10.0f, 1e6f, 1e30f, std::numeric_limits<float>::max()})
    {
        EXPECT_LT(stage.processSample(y, 0, 0, 1, false), 1.5f);
        EXPECT_GT(stage.processSample(-y, 0, 0, 1, false), -1.5f);
    }
}

// A block at a fixed mix and gain gives every sample the bits the sample law gives it: under
// and over full scale, at both signs of zero, at the smallest normals and at NaN, in place,
// over a length that leaves a tail after the last full vector.
TEST(MixingStage, BlockGivesEachSampleTheBitsOfTheSampleLaw)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {0.0f,   -0.0f,   FLT_MIN, -FLT_MIN, 0.25f, -0.6f,
                                       0.999f, 1.0f,    -1.0f,   1.0001f,  -2.5f, 40.0f,
                                       -1e30f, FLT_MAX, kNaN,    0.5f,     -0.5f};
    constexpr int n = 37;
    std::vector<float> dry(n);
    std::vector<float> wet(n);
    for (size_t i = 0; i < n; ++i)
    {
        dry[i] = values[i % values.size()];
        wet[i] = values[(i * 7 + 3) % values.size()];
    }
    const dsp::MixingStage stage;
    for (const bool crossfade : {false, true})
        for (const float mix : {0.0f, 0.37f, 1.0f})
            for (const float gain : {0.0f, 0.5f, 1.0f, 3.98f})
            {
                SCOPED_TRACE(::testing::Message() << "mix " << mix << " gain " << gain
                                                  << (crossfade ? " crossfade" : " additive"));
                std::vector<float> out = dry;
                stage.processBlock(out.data(), wet.data(), out.data(), n, mix, gain, crossfade);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(
                        sameBits(out[i], stage.processSample(dry[i], wet[i], mix, gain, crossfade)))
                        << "sample " << i << ": dry " << dry[i] << " wet " << wet[i];
            }
}

// The processor's settings: a fresh instance's, with the given mix law.
Processor::Settings freshSettings(bool crossfade = false)
{
    return settings::settingsFrom(settings::defaultValues(), crossfade);
}

// Runs one block in place on the given channels.
void run(Processor& processor, std::vector<std::vector<float>>& channels, int n,
         const Processor::Settings& settings)
{
    std::array<float*, Processor::kMaxChannels> pointers{};
    for (size_t ch = 0; ch < channels.size(); ++ch)
        pointers[ch] = channels[ch].data();
    processor.process(pointers.data(), static_cast<int>(channels.size()), n, settings);
}

// With no feedback yet sounding, the wet signal is 0, so the output shows the dry path and
// the output gain alone: a straight line from the old gain that lands on the new one 20 ms
// later.
TEST(CoreProcessor, OutputGainMovesInAStraightLineOverTwentyMilliseconds)
{
    for (const auto& [rate, length] : {std::pair{44100.0, 882}, {48000.0, 960}, {96000.0, 1920}})
    {
        SCOPED_TRACE(rate);
        Processor processor;
        processor.prepare(rate, 4096, {1, 1});
        Processor::Settings settings = freshSettings();
        std::vector<std::vector<float>> channels{std::vector<float>(4096, 0.0f)};
        run(processor, channels, 4096, settings);

        settings.outputGainDecibels = -6.0f;
        const double target = 0.5 * std::pow(10.0, -6.0 / 20.0);
        std::fill(channels[0].begin(), channels[0].end(), 0.5f);
        run(processor, channels, 4096, settings);
        const auto& out = channels[0];
        // Every sample of the ramp lies on the line from 0.5 to the target, within the
        // rounding a float gathers by adding its step once per sample (half an ulp of a gain
        // below 1 per addition).
        for (int i = 0; i < length; ++i)
        {
            const double onLine = 0.5 + (target - 0.5) * (i + 1) / length;
            ASSERT_NEAR(out[static_cast<size_t>(i)], onLine, (i + 1) * 0.5 * FLT_EPSILON)
                << "sample " << i;
        }
        EXPECT_GT(out[static_cast<size_t>(length - 2)], out[static_cast<size_t>(length - 1)]);
        for (size_t i = static_cast<size_t>(length); i < out.size(); ++i)
            ASSERT_EQ(out[i], out[static_cast<size_t>(length - 1)]) << "sample " << i;
        EXPECT_NEAR(out.back(), target, 1e-6);
    }
}

// The crossfade law makes the mix ramp visible on the dry signal: out = (1 - m) x.
TEST(CoreProcessor, MixRampRestartsOnlyForANewTarget)
{
    Processor processor;
    processor.prepare(48000.0, 480, {1, 1});
    Processor::Settings settings = freshSettings(true);
    std::vector<std::vector<float>> channels{std::vector<float>(480)};
    const auto block = [&]
    {
        std::fill(channels[0].begin(), channels[0].end(), 1.0f);
        run(processor, channels, 480, settings);
    };
    block();
    EXPECT_FLOAT_EQ(channels[0][479], 0.5f);

    // 20 ms at 48 kHz is 960 samples, the half of the mix that moves spread over them.
    settings.mix = 1.0f;
    block();
    EXPECT_NEAR(channels[0][0], 0.5f - 0.5f / 960.0f, 1e-6f);
    EXPECT_NEAR(channels[0][479], 0.5f - 480.0f * 0.5f / 960.0f, 1e-5f);
    // Giving the same target again leaves the running ramp alone.
    block();
    EXPECT_NEAR(channels[0][0], 0.5f - 481.0f * 0.5f / 960.0f, 1e-5f);
    EXPECT_NEAR(channels[0][479], 0.0f, 1e-5f);
}

// The first block after preparing or resetting starts at its own settings: there was
// nothing to ramp from.
TEST(CoreProcessor, TheFirstBlockStartsAtItsOwnSettings)
{
    Processor processor;
    processor.prepare(48000.0, 64, {1, 1});
    Processor::Settings settings = freshSettings(true);
    std::vector<std::vector<float>> channels{std::vector<float>(64)};
    for (const float mix : {0.25f, 0.75f})
    {
        settings.mix = mix;
        std::fill(channels[0].begin(), channels[0].end(), 1.0f);
        run(processor, channels, 64, settings);
        EXPECT_FLOAT_EQ(channels[0][0], 1.0f - mix);
        EXPECT_FLOAT_EQ(channels[0][63], 1.0f - mix);
        processor.reset();
    }
}

// A reset in the middle of a sounding note leaves nothing behind: what follows comes out
// exactly as from a processor that never played anything.
TEST(CoreProcessor, AfterAResetPlaysAsAFreshProcessor)
{
    struct Case
    {
        double rate;
        int block;
        int blocksBeforeReset;
    };
    const Case cases[] = {{44100.0, 512, 300}, {48000.0, 64, 2000}, {96000.0, 128, 1800}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        const test::FlushDenormals flush;
        const Processor::Settings settings = freshSettings();
        const auto note = [&c](int block, std::vector<std::vector<float>>& channels)
        {
            for (size_t i = 0; i < channels[0].size(); ++i)
            {
                const double t =
                    static_cast<double>(block * c.block + static_cast<int>(i)) / c.rate;
                channels[0][i] = 0.3f * static_cast<float>(std::sin(2.0 * kPi * 196.0 * t));
            }
        };
        Processor played;
        played.prepare(c.rate, c.block, {1, 1});
        std::vector<std::vector<float>> channels{std::vector<float>(static_cast<size_t>(c.block))};
        auto highest = state::FeedbackState::Idle;
        for (int b = 0; b < c.blocksBeforeReset; ++b)
        {
            note(b, channels);
            run(played, channels, c.block, settings);
            highest = std::max(highest, played.getEngine().getLastBlockReport().model.state);
        }
        ASSERT_GE(highest, state::FeedbackState::Blooming);
        played.reset();

        Processor fresh;
        fresh.prepare(c.rate, c.block, {1, 1});
        std::vector<std::vector<float>> expected{std::vector<float>(static_cast<size_t>(c.block))};
        for (int b = 0; b < static_cast<int>(2.0 * c.rate) / c.block; ++b)
        {
            note(b, channels);
            note(b, expected);
            run(played, channels, c.block, settings);
            run(fresh, expected, c.block, settings);
            for (size_t i = 0; i < channels[0].size(); ++i)
                ASSERT_TRUE(sameBits(channels[0][i], expected[0][i]))
                    << "block " << b << " sample " << i;
        }
    }
}

TEST(CoreProcessor, StereoInputKeepsEachChannelsDrySignal)
{
    Processor processor;
    processor.prepare(48000.0, 64, {2, 2});
    std::vector<std::vector<float>> channels{std::vector<float>(64, 0.25f),
                                             std::vector<float>(64, -0.5f)};
    run(processor, channels, 64, freshSettings());
    EXPECT_FLOAT_EQ(channels[0][10], 0.25f);
    EXPECT_FLOAT_EQ(channels[1][10], -0.5f);
}

// Two equal input channels average to themselves, so each output must come out as a mono
// processor's does, bit for bit, through a note and through mix and gain ramps (gains over
// full scale included) that start and stop inside blocks.
TEST(CoreProcessor, TwoEqualInputsPlayAsMonoThroughTheRamps)
{
    const test::FlushDenormals flush;
    constexpr int kBlock = 100;
    Processor mono;
    mono.prepare(48000.0, kBlock, {1, 1});
    Processor stereo;
    stereo.prepare(48000.0, kBlock, {2, 2});
    Processor::Settings settings = freshSettings(true);
    std::vector<std::vector<float>> monoChannels{std::vector<float>(kBlock)};
    std::vector<std::vector<float>> stereoChannels(2, std::vector<float>(kBlock));
    double phase = 0.0;
    for (int block = 0; block < 48000 * 3 / kBlock; ++block)
    {
        if (block % 250 == 100)
        {
            settings.mix = settings.mix < 0.5f ? 0.8f : 0.3f;
            settings.outputGainDecibels = settings.outputGainDecibels < 0.0f ? 9.0f : -6.0f;
        }
        for (size_t i = 0; i < kBlock; ++i, phase += 2.0 * kPi * 196.0 / 48000.0)
        {
            monoChannels[0][i] = 0.4f * static_cast<float>(std::sin(phase));
            stereoChannels[0][i] = stereoChannels[1][i] = monoChannels[0][i];
        }
        run(mono, monoChannels, kBlock, settings);
        run(stereo, stereoChannels, kBlock, settings);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < kBlock; ++i)
                ASSERT_TRUE(sameBits(stereoChannels[ch][i], monoChannels[0][i]))
                    << "block " << block << " channel " << ch << " sample " << i;
    }
    EXPECT_GE(mono.getEngine().getLastBlockReport().model.state, state::FeedbackState::Blooming);
}

TEST(CoreProcessor, MonoToStereoCopiesTheResultToBothChannels)
{
    Processor processor;
    processor.prepare(44100.0, 32, {1, 2});
    std::vector<std::vector<float>> channels{std::vector<float>(32),
                                             // whatever the host left there is not input
                                             std::vector<float>(32, 9.0f)};
    for (int i = 0; i < 32; ++i)
        channels[0][static_cast<size_t>(i)] = 0.01f * static_cast<float>(i);
    run(processor, channels, 32, freshSettings());
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(channels[1][i], channels[0][i]) << i;
    EXPECT_FLOAT_EQ(channels[0][31], 0.31f);
}

TEST(CoreProcessor, NonFiniteInputCountsAsSilence)
{
    Processor processor;
    processor.prepare(48000.0, 8, {2, 2});
    std::vector<std::vector<float>> channels(2, std::vector<float>(8));
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 0.5f};
    for (size_t i = 0; i < 8; ++i)
    {
        channels[0][i] = bad[i % 4];
        channels[1][i] = bad[(i + 1) % 4];
    }
    run(processor, channels, 8, freshSettings());
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < 8; ++i)
        {
            const float expected = (i + ch) % 4 == 3 ? 0.5f : 0.0f;
            EXPECT_FLOAT_EQ(channels[ch][i], expected) << ch << "," << i;
        }
}

// Stereo channels near the float limit sum to infinity; that must not reach the engine,
// whose filters would otherwise stay NaN for good.
TEST(CoreProcessor, AnOverflowingStereoSumDoesNotPoisonTheEngine)
{
    const test::FlushDenormals flush;
    Processor processor;
    processor.prepare(48000.0, 256, {2, 2});
    const Processor::Settings settings = freshSettings();
    std::vector<std::vector<float>> channels(2, std::vector<float>(256));
    for (auto& channel : channels)
        for (size_t i = 0; i < 256; ++i)
            channel[i] = (i & 1) != 0 ? 3.0e38f : -3.0e38f;
    run(processor, channels, 256, settings);

    for (int block = 0; block < 400; ++block)
    {
        for (auto& channel : channels)
            std::fill(channel.begin(), channel.end(), 0.0f);
        run(processor, channels, 256, settings);
    }
    // A held note afterwards still blooms, with finite output throughout.
    auto highest = state::FeedbackState::Idle;
    double phase = 0.0;
    for (int block = 0; block < 48000 * 3 / 256; ++block)
    {
        for (size_t i = 0; i < 256; ++i, phase += 2.0 * kPi * 196.0 / 48000.0)
            for (auto& channel : channels)
                channel[i] = 0.3f * static_cast<float>(std::sin(phase));
        run(processor, channels, 256, settings);
        highest = std::max(highest, processor.getEngine().getLastBlockReport().model.state);
        for (const auto& channel : channels)
            for (const float y : channel)
                ASSERT_TRUE(std::isfinite(y)) << "block " << block;
    }
    EXPECT_GE(highest, state::FeedbackState::Sustaining);
}

TEST(CoreProcessor, ToleratesEmptyLongAndUnpreparedBlocks)
{
    const Processor::Settings settings = freshSettings();
    {
        Processor unprepared;
        std::vector<std::vector<float>> channels{std::vector<float>(16, 0.0f)};
        run(unprepared, channels, 16, settings);
        EXPECT_EQ(channels[0][15], 0.0f);
    }
    Processor processor;
    processor.prepare(44100.0, -5, {1, 1});
    std::vector<std::vector<float>> empty{std::vector<float>()};
    run(processor, empty, 0, settings);

    processor.prepare(44100.0, 64, {1, 1});
    std::vector<std::vector<float>> longer{std::vector<float>(5000, 0.125f)};
    run(processor, longer, 5000, settings);
    EXPECT_FLOAT_EQ(longer[0][4999], 0.125f);
    // No pointers at all: nothing is read or written.
    processor.process(nullptr, 0, 64, settings);
}
} // namespace
} // namespace feedback
