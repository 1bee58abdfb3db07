/*
 * Checks how dry and wet samples become output, first in the mixing stage alone and then through
 * whole processor blocks. The stage tests cover the two mix laws and the limiter; the processor
 * tests cover bus layouts, ramps, channel routing, non-finite input and unusual block sizes.
 * Buffers are processed in place, so a test that runs several blocks fills its buffer again before
 * each one. Several processor tests rely on a silent wet signal, which lets the output be worked
 * out from the dry input, mix and gain.
 */
#include "dsp/MathConstants.h"
#include "dsp/MixingStage.h"
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace feedback
{
namespace
{
// One sample through the stage, with the expected value taken after gain and limiter. With dry
// 0.4, wet 0.2 and mix 0.5, the crossfade at gain 0.5 gives (0.2 + 0.1) * 0.5 = 0.15, while the
// additive law at gain 2 gives (0.4 + 0.1) * 2 = 1.0.
struct MixCase
{
    float dry, wet, mix, gain;
    bool crossfade;
    float expected;
};

// The limiter's answer to 2.0: tanh(2) is about 0.9640, so the result is about 1.4820. As tanh is
// bounded by 1, this form is bounded by 1.5.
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
    // Just above full scale the curve must still follow its input; a step at 1.0 larger than the
    // tolerance would fail here.
    EXPECT_NEAR(stage.processSample(1.0001f, 0, 0, 1, false), 1.0001f, 1e-6f);
    EXPECT_NEAR(kLimitedTwo, 1.4820f, 1e-4f);
    // For large arguments a float tanh rounds to exactly 1, which would give exactly 1.5. The
    // strict comparisons therefore ask for more than the bare tanh formula guarantees, up to the
    // largest finite float and for both signs.
    for (float y : {1.5f, 10.0f, 1e6f, 1e30f, std::numeric_limits<float>::max()})
    {
        EXPECT_LT(stage.processSample(y, 0, 0, 1, false), 1.5f);
        EXPECT_GT(stage.processSample(-y, 0, 0, 1, false), -1.5f);
    }
}

using plugin::PluginProcessor;

// Asked of a processor that was never prepared, so the mono channel counts are those of its
// default layout. The flag passed to getBus is true for the input side.
TEST(ProcessorShell, HostFacingAnswers)
{
    PluginProcessor processor;
    EXPECT_EQ(processor.getName(), "Ondrel");
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 2.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getMainBusNumInputChannels(), 1);
    EXPECT_EQ(processor.getMainBusNumOutputChannels(), 1);
}

// A row that leaves out the flag counts as an unsupported layout.
struct LayoutCase
{
    juce::AudioChannelSet in, out;
    bool supported = false;
};

TEST(ProcessorShell, AcceptsMonoOrStereoWithNoFewerOutputsThanInputs)
{
    const LayoutCase cases[] = {
        {juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true},
        {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true},
        {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true},
        {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false},
        {juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono(), false},
        {juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled(), false},
        {juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), false},
        {juce::AudioChannelSet::mono(), juce::AudioChannelSet::quadraphonic(), false},
    };
    PluginProcessor processor;
    for (const auto& c : cases)
    {
        // Exactly one bus is added on each side, because JUCE refuses a layout whose bus count
        // differs from the processor's before looking at the channels. A disabled set still counts
        // as a bus, one with no channels.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// With no feedback yet sounding, the wet signal is 0, so the output shows the
// dry path and the smoothed gain alone.
TEST(ProcessorShell, OutputGainRampsLinearlyOverTwentyMilliseconds)
{
    // The lengths are 20 ms in samples, for example 0.02 * 44100 = 882. Even the longest, 1920,
    // fits inside one block of 4096, so a single call holds the whole ramp.
    for (const auto& [rate, length] : {std::pair{44100.0, 882}, {48000.0, 960}, {96000.0, 1920}})
    {
        SCOPED_TRACE(rate);
        PluginProcessor processor;
        test::prepare(processor, rate, 4096);
        juce::AudioBuffer<float> buffer(1, 4096);
        buffer.clear();
        // A silent block runs before the gain is touched, so the ramp is measured on a processor
        // already running at unity gain.
        test::process(processor, buffer);

        test::setPlain(processor, plugin::ids::outputGain, -6.0f);
        const float target = std::pow(10.0f, 0.05f * -6.0f);
        for (int i = 0; i < 4096; ++i)
            buffer.setSample(0, i, 0.5f);
        test::process(processor, buffer);
        // The gain falls from 1 to about 0.5012 in equal steps, about -0.000566 each at 44.1 kHz.
        // The first sample has already moved by one step, so index n carries n + 1 steps: the
        // halfway point is at length / 2 - 1 and the landing at length - 1.
        const float step = (target - 1.0f) / static_cast<float>(length);
        EXPECT_NEAR(buffer.getSample(0, 0), 0.5f * (1.0f + step), 1e-6f);
        EXPECT_NEAR(buffer.getSample(0, length / 2 - 1), 0.5f * (1.0f + 0.5f * (target - 1.0f)),
                    1e-4f);
        // One sample before the end the gain must still be above its target, which rules out a
        // ramp that is too short.
        EXPECT_GT(buffer.getSample(0, length - 2), 0.5f * target);
        EXPECT_FLOAT_EQ(buffer.getSample(0, length - 1), 0.5f * target);
        EXPECT_FLOAT_EQ(buffer.getSample(0, 4095), 0.5f * target);
    }
}

// The crossfade law makes the mix ramp visible on the dry signal: out = (1 - m) x.
TEST(ProcessorShell, MixRampRestartsOnlyForANewTarget)
{
    PluginProcessor processor;
    // The restored state selects the crossfade law. Under the additive law the dry signal would
    // stay at full level and hide the mix.
    test::restoreXml(processor, "<Ondrel additiveMix=\"0\"/>");
    ASSERT_TRUE(processor.isCrossfadeMix());
    test::prepare(processor, 48000.0, 480);
    juce::AudioBuffer<float> buffer(1, 480);
    const auto run = [&]
    {
        // The previous call left its output in the buffer, so the constant input has to be written
        // again.
        for (int i = 0; i < 480; ++i)
            buffer.setSample(0, i, 1.0f);
        test::process(processor, buffer);
    };
    run();
    EXPECT_FLOAT_EQ(buffer.getSample(0, 479), 0.5f);

    test::setPlain(processor, plugin::ids::mix, 1.0f);
    run();
    // The mix goes from 0.5 to 1 in 960 samples, so each sample moves it by 0.5 / 960 = 1 / 1920.
    // One block of 480 covers half of that and ends at an output of 0.25.
    EXPECT_NEAR(buffer.getSample(0, 0), 0.5f - 1.0f / 1920.0f, 1e-6f);
    EXPECT_NEAR(buffer.getSample(0, 479), 0.5f - 480.0f / 1920.0f, 1e-5f);
    // Writing the same target again leaves the running ramp alone.
    test::setPlain(processor, plugin::ids::mix, 1.0f);
    // A restarted ramp would take another 960 samples over the remaining 0.25 and end this block
    // at 0.125. The ramp left alone reaches 0, and its first sample is step 481 of the original
    // move.
    run();
    EXPECT_NEAR(buffer.getSample(0, 479), 0.0f, 1e-5f);
    EXPECT_NEAR(buffer.getSample(0, 0), 0.5f - 481.0f / 1920.0f, 1e-5f);
}

TEST(ProcessorShell, StereoInputKeepsEachChannelsDrySignal)
{
    PluginProcessor processor;
    test::prepare(processor, 48000.0, 64, 2, 2);
    juce::AudioBuffer<float> buffer(2, 64);
    // The levels differ in size and sign, so swapped channels or a dry path fed from their
    // average, -0.125, would fail.
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample(0, i, 0.25f);
        buffer.setSample(1, i, -0.5f);
    }
    test::process(processor, buffer);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 10), 0.25f);
    EXPECT_FLOAT_EQ(buffer.getSample(1, 10), -0.5f);
}

TEST(ProcessorShell, MonoToStereoCopiesTheResultToBothChannels)
{
    PluginProcessor processor;
    test::prepare(processor, 44100.0, 32, 1, 2);
    juce::AudioBuffer<float> buffer(2, 32);
    for (int i = 0; i < 32; ++i)
    {
        // A rising input makes a delayed copy fail as well as a missing one.
        buffer.setSample(0, i, 0.01f * static_cast<float>(i));
        buffer.setSample(1, i, 9.0f); // whatever the host left there is not input
    }
    test::process(processor, buffer);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(buffer.getSample(1, i), buffer.getSample(0, i));
}

TEST(ProcessorShell, NonFiniteInputCountsAsSilence)
{
    PluginProcessor processor;
    test::prepare(processor, 48000.0, 8, 2, 2);
    juce::AudioBuffer<float> buffer(2, 8);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 0.5f};
    for (int i = 0; i < 8; ++i)
    {
        buffer.setSample(0, i, bad[i % 4]);
        // The second channel runs one step ahead in the pattern, so 0.5 in one channel always
        // meets a non-finite value in the other. A bad sample must be silenced in its own channel
        // without taking the good one with it.
        buffer.setSample(1, i, bad[(i + 1) % 4]);
    }
    test::process(processor, buffer);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 8; ++i)
        {
            // The good value is the fourth in the pattern: samples 3 and 7 in the first channel, 2
            // and 6 in the second.
            const float expected = (i + ch) % 4 == 3 ? 0.5f : 0.0f;
            EXPECT_FLOAT_EQ(buffer.getSample(ch, i), expected) << ch << "," << i;
        }
}

// Stereo channels near the float limit sum to infinity; that must not reach the
// engine, whose filters would otherwise stay NaN for good.
TEST(ProcessorShell, AnOverflowingStereoSumDoesNotPoisonTheEngine)
{
    PluginProcessor processor;
    test::prepare(processor, 48000.0, 256, 2, 2);
    juce::AudioBuffer<float> buffer(2, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample(ch, i, (i & 1) != 0 ? 3.0e38f : -3.0e38f);
    test::process(processor, buffer);

    // About 2.1 seconds of silence (400 * 256 / 48000) come between the overflow and the note.
    for (int block = 0; block < 400; ++block)
    {
        buffer.clear();
        test::process(processor, buffer);
    }
    // A held note afterwards still blooms, with finite output throughout.
    int highest = 0;
    double phase = 0.0;
    // Three seconds of a 196 Hz sine, rounded down to 562 blocks. The phase is declared outside
    // the loop so that the tone runs on without a jump at block borders.
    for (int block = 0; block < 48000 * 3 / 256; ++block)
    {
        for (int i = 0; i < 256; ++i, phase += 2.0 * kPi * 196.0 / 48000.0)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample(ch, i, 0.3f * static_cast<float>(std::sin(phase)));
        test::process(processor, buffer);
        // The state may move on between blocks, so the highest one reached is kept. The final
        // comparison relies on the order of the enum's values.
        highest = std::max(highest, processor.currentState.load());
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_TRUE(std::isfinite(buffer.getMagnitude(ch, 0, 256))) << "block " << block;
    }
    EXPECT_GE(highest, static_cast<int>(state::FeedbackState::Sustaining));
}

TEST(ProcessorShell, ToleratesEmptyLongAndUnpreparedBlocks)
{
    PluginProcessor processor;
    juce::AudioBuffer<float> unprepared(1, 16);
    unprepared.clear();
    test::process(processor, unprepared);

    // A negative block size must be accepted by prepare, and a buffer without samples by process.
    test::prepare(processor, 44100.0, -5);
    juce::AudioBuffer<float> empty(1, 0);
    test::process(processor, empty);

    // Resources are released and not prepared again, then a block of 5000 samples arrives where 64
    // were announced. Its last sample must still carry the dry level.
    test::prepare(processor, 44100.0, 64);
    processor.releaseResources();
    juce::AudioBuffer<float> longer(1, 5000);
    for (int i = 0; i < 5000; ++i)
        longer.setSample(0, i, 0.125f);
    test::process(processor, longer);
    EXPECT_FLOAT_EQ(longer.getSample(0, 4999), 0.125f);
}
} // namespace
} // namespace feedback
