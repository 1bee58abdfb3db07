#include "base/MathConstants.h"
#include "engine/Processor.h"
#include "settings/ProcessorSettings.h"
#include "support/FlushDenormals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace feedback
{
namespace
{
// The processor as a host drives it: mono in and out, block by block, with the defaults.
class HostedProcessor
{
public:
    HostedProcessor(double sampleRate, int blockSize)
        : rate(sampleRate)
        , block(static_cast<size_t>(blockSize))
        , buffer(block)
    {
        processor.prepare(rate, blockSize, {1, 1});
    }

    // The next block of a 0.3 sine at `frequency`, continuing the last one's phase.
    const Engine::BlockReport& playSine(double frequency)
    {
        for (float& x : buffer)
            x = 0.3f * static_cast<float>(
                           std::sin(2.0 * kPi * frequency * static_cast<double>(sample++) / rate));
        return play();
    }

    const Engine::BlockReport& playSilence()
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return play();
    }

    const std::vector<float>& output() const noexcept { return buffer; }

private:
    const Engine::BlockReport& play()
    {
        const test::FlushDenormals flush;
        float* channels[] = {buffer.data()};
        processor.process(channels, 1, static_cast<int>(block), defaults);
        return processor.getEngine().getLastBlockReport();
    }

    double rate;
    size_t block;
    std::vector<float> buffer;
    long long sample = 0;
    Processor processor;
    const Processor::Settings defaults = settings::settingsFrom(settings::defaultValues(), false);
};

// Feeds a steady sine block by block and returns the index of the block whose
// report first carries a detected pitch.
int firstDetectionBlock(double rate, int block, double frequency)
{
    HostedProcessor host(rate, block);
    // Fill the analysis ring first so the very first detection sees the sine.
    for (int b = 0; b < 200; ++b)
        if (host.playSine(frequency).detectedPitch.has_value())
            return b;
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
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, block " + std::to_string(c.block));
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
    HostedProcessor host(48000.0, 128);
    for (int b = 0; b < 400; ++b)
    {
        const Engine::BlockReport& report = host.playSilence();
        ASSERT_EQ(report.model.state, state::FeedbackState::Idle) << "block " << b;
        ASSERT_FALSE(report.detectedPitch.has_value()) << "block " << b;
        for (const float x : host.output())
            ASSERT_EQ(x, 0.0f) << "block " << b;
    }
}

TEST(Pipeline, AHeldSineSustainsAtItsPitch)
{
    HostedProcessor host(44100.0, 256);
    int highest = 0;
    for (int b = 0; b < 44100 * 3 / 256; ++b)
        highest = std::max(highest, static_cast<int>(host.playSine(196.0).model.state));
    EXPECT_GE(highest, static_cast<int>(state::FeedbackState::Sustaining));
    const Engine::BlockReport& report = host.playSine(196.0);
    ASSERT_TRUE(report.model.targetPitch.has_value());
    EXPECT_NEAR(1200.0f * std::log2(*report.model.targetPitch / 196.0f), 0.0f, 20.0f);
}
} // namespace
} // namespace feedback
