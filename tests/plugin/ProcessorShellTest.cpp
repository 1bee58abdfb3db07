/*
 * Checks the processor as a host meets it: the facts it reports, the channel layouts it accepts,
 * what a reset does and the state it publishes. Tests that need sound prepare the processor first,
 * then feed it about three seconds of a 196 Hz sine, one block at a time. Processing works in
 * place, so the buffer comes back holding the output. The highest state seen is kept, because the
 * state may move again before the loop ends.
 */
#include "base/MathConstants.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace feedback::plugin
{
namespace
{

TEST(ProcessorShell, HostFacingAnswers)
{
    // Nothing is prepared here, so these answers must hold for a processor that has only been
    // constructed.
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
    // One processor serves every case, since asking about a layout does not apply it.
    PluginProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// A reset from the host forgets a sounding note: the next block starts from silence.
TEST(ProcessorShell, ResetForgetsTheNoteThatWasSounding)
{
    PluginProcessor processor;
    test::prepare(processor, 48000.0, 256);
    juce::AudioBuffer<float> buffer(1, 256);
    // The phase runs on from block to block; starting it again for each block would break the sine
    // every 256 samples.
    double phase = 0.0;
    int highest = 0;
    for (int block = 0; block < 48000 * 3 / 256; ++block)
    {
        for (int i = 0; i < 256; ++i, phase += 2.0 * kPi * 196.0 / 48000.0)
            buffer.setSample(0, i, 0.3f * static_cast<float>(std::sin(phase)));
        test::process(processor, buffer);
        highest = std::max(highest, processor.currentState.load());
    }
    // Without this guard the idle state expected below would also pass if the note had never been
    // picked up.
    ASSERT_GE(highest, static_cast<int>(state::FeedbackState::Sustaining));

    processor.reset();
    // The buffer still holds the last output, so it is cleared to make sure that any sound found
    // below comes from the processor.
    buffer.clear();
    test::process(processor, buffer);
    EXPECT_EQ(processor.getCurrentState(), state::FeedbackState::Idle);
    EXPECT_EQ(buffer.getMagnitude(0, 0, 256), 0.0f);
}

// The editor's lamp reads the state the frame publishes after every block: the engine's.
TEST(ProcessorShell, PublishesTheEnginesStateEveryBlock)
{
    PluginProcessor processor;
    test::prepare(processor, 44100.0, 256);
    juce::AudioBuffer<float> buffer(1, 256);
    int highest = 0;
    long long sample = 0;
    for (int b = 0; b < 44100 * 3 / 256; ++b)
    {
        for (int i = 0; i < 256; ++i, ++sample)
            buffer.setSample(
                0, i,
                0.3f * static_cast<float>(
                           std::sin(2.0 * kPi * 196.0 * static_cast<double>(sample) / 44100.0)));
        test::process(processor, buffer);
        highest = std::max(highest, processor.currentState.load());
        // Checked inside the loop, so a state published one block late fails at the first change.
        ASSERT_EQ(processor.currentState.load(),
                  static_cast<int>(processor.getEngine().getLastBlockReport().model.state));
    }
    EXPECT_GE(highest, static_cast<int>(state::FeedbackState::Sustaining));
}
} // namespace
} // namespace feedback::plugin
