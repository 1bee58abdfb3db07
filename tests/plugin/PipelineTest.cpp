#include "base/MathConstants.h"
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace feedback::plugin
{
namespace
{
// Feeds a steady sine block by block and returns the index of the block whose
// report first carries a detected pitch.
int firstDetectionBlock(double rate, int block, double frequency)
{
    PluginProcessor processor;
    test::prepare(processor, rate, block);
    juce::AudioBuffer<float> buffer(1, block);
    // Fill the analysis ring first so the very first detection sees the sine.
    long long sample = 0;
    for (int b = 0; b < 200; ++b)
    {
        for (int i = 0; i < block; ++i, ++sample)
            buffer.setSample(
                0, i,
                0.3f * static_cast<float>(
                           std::sin(2.0 * kPi * frequency * static_cast<double>(sample) / rate)));
        test::process(processor, buffer);
        if (processor.getEngine().getLastBlockReport().detectedPitch.has_value())
            return b;
    }
    return -1;
}

TEST(Pipeline, ADetectionSpreadsOverTheBlocksOfOneInterval)
{
    struct Case
    {
        double rate;
        int block;
        int blocksPerDetection; // ceil(1023 / budget)
    };
    // Budgets: 1024 at 44.1 kHz/512, 471 at 48 kHz/256, 118 at 48 kHz/64, 59 at 96 kHz/64.
    const Case cases[] = {
        {44100.0, 512, 1}, {48000.0, 256, 3}, {48000.0, 64, 9}, {96000.0, 64, 18}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, block " + juce::String(c.block));
        // The first detection starts in the first block and ends after its steps;
        // over a still-empty ring it fails, so the first pitch needs later detections,
        // each starting only after the previous one ended and a hop has passed.
        const int first = firstDetectionBlock(c.rate, c.block, 220.0);
        ASSERT_GE(first, 0);
        EXPECT_EQ((first + 1) % c.blocksPerDetection, 0) << "finished in block " << first;
    }
}

TEST(Pipeline, SilenceStaysIdleAndSilent)
{
    PluginProcessor processor;
    test::prepare(processor, 48000.0, 128, 1, 2);
    juce::AudioBuffer<float> buffer(2, 128);
    for (int b = 0; b < 400; ++b)
    {
        buffer.clear();
        test::process(processor, buffer);
        ASSERT_EQ(buffer.getMagnitude(0, 128), 0.0f);
    }
    EXPECT_EQ(processor.currentState.load(), 0);
    EXPECT_FALSE(processor.getEngine().getLastBlockReport().detectedPitch.has_value());
}

TEST(Pipeline, AHeldSineLeavesIdleAndPublishesTheState)
{
    PluginProcessor processor;
    test::prepare(processor, 44100.0, 256);
    juce::AudioBuffer<float> buffer(1, 256);
    int maxState = 0;
    long long sample = 0;
    for (int b = 0; b < 44100 * 3 / 256; ++b)
    {
        for (int i = 0; i < 256; ++i, ++sample)
            buffer.setSample(
                0, i,
                0.3f * static_cast<float>(
                           std::sin(2.0 * kPi * 196.0 * static_cast<double>(sample) / 44100.0)));
        test::process(processor, buffer);
        maxState = std::max(maxState, processor.currentState.load());
        ASSERT_EQ(processor.currentState.load(),
                  static_cast<int>(processor.getEngine().getLastBlockReport().model.state));
    }
    EXPECT_GE(maxState, static_cast<int>(state::FeedbackState::Sustaining));
    const auto report = processor.getEngine().getLastBlockReport();
    ASSERT_TRUE(report.model.targetPitch.has_value());
    EXPECT_NEAR(1200.0f * std::log2(*report.model.targetPitch / 196.0f), 0.0f, 20.0f);
}
} // namespace
} // namespace feedback::plugin
