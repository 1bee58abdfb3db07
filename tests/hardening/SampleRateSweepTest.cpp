/*
 * Plays one held guitar note through the processor at ten sample rates from about 1.2 kHz to 384
 * kHz, and checks that the output stays finite, bounded and not silent. At each rate a single
 * processor is prepared, played and released three times with different block sizes, so later
 * passes also test preparing again after a release. From 44.1 kHz up the feedback must also
 * sustain and be loud enough. A second test announces a block size of zero and then sends empty
 * and longer blocks.
 */
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/GuitarTake.h"
#include "support/ProcessorTestSupport.h"
#include "support/VisitedState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

// Gathered over a whole pass: the flags keep a failure or a success once seen, and the levels are
// maxima.
struct PassResult
{
    bool finite = true;
    float largest = 0.0f;
    bool sustained = false;
    float loudestWet = 0.0f;
};

// One held note and a second of silence, in host blocks that cycle through `blocks` (all at
// or below the announced size), mono in and stereo out.
PassResult playNote(plugin::PluginProcessor& processor, const std::vector<float>& note, double rate,
                    int announced, const std::vector<int>& blocks)
{
    // One second is as many samples as the rate, with the fraction dropped: 1234 at 1234.5678 Hz.
    const size_t total = note.size() + static_cast<size_t>(rate);
    juce::AudioBuffer<float> storage(2, announced);
    PassResult result;
    size_t position = 0;
    for (size_t k = 0; position < total; ++k)
    {
        // Trims the last block to what is left. At least one size in the cycle must be above zero
        // for the loop to end.
        const int n = static_cast<int>(
            std::min(total - position, static_cast<size_t>(blocks[k % blocks.size()])));
        storage.clear();
        for (int i = 0; i < n; ++i)
        {
            const size_t at = position + static_cast<size_t>(i);
            storage.setSample(0, i, at < note.size() ? note[at] : 0.0f);
        }
        juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), 2, n);
        process(processor, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float y = block.getSample(ch, i);
                result.finite = result.finite && std::isfinite(y);
                // std::max keeps its first argument when the second is a NaN, so a NaN doesn't
                // show here; the finite flag has to catch it.
                result.largest = std::max(result.largest, std::fabs(y));
            }
        result.sustained =
            result.sustained ||
            processor.getEngine().getLastBlockReport().model.state == FeedbackState::Sustaining;
        // Read once per block, so this is the loudest value at block ends, not over all samples.
        const auto wet = visitedAs(processor.getEngine().getView().voice, "wet envelope");
        result.loudestWet = std::max(result.loudestWet, static_cast<float>(wet.at(0)));
        position += static_cast<size_t>(n);
    }
    return result;
}

TEST(SampleRateSweep, EveryRatePreparesReleasesAndProcessesAGuitarNote)
{
    const double rates[] = {1234.5678, 8000.0,  22050.0,  44100.0,  48000.0,
                            88200.0,   96000.0, 176400.0, 192000.0, 384000.0};
    struct Preparation
    {
        int announced;
        std::vector<int> blocks;
    };
    const Preparation preparations[] = {{512, {512}}, {64, {64, 1, 37}}, {1024, {1024, 1000, 3}}};

    const GuitarTake source = loadGuitarTake(48000);
    ASSERT_FALSE(source.empty());
    const std::vector<float> g3 = source.excerpt(8, 2.4); // the held steel-string G3

    for (const double rate : rates)
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        // Resampling keeps the note's pitch and length the same at every rate; playing the same
        // samples at another rate would shift both.
        const std::vector<float> note = resample(g3, source.rate, rate);
        plugin::PluginProcessor processor;
        setPlain(processor, settings::Parameter::Attack, 0.3f);
        for (const auto& preparation : preparations)
        {
            SCOPED_TRACE("announced block " + std::to_string(preparation.announced));
            prepare(processor, rate, preparation.announced, 1, 2);
            const PassResult pass =
                playNote(processor, note, rate, preparation.announced, preparation.blocks);
            processor.releaseResources();

            EXPECT_TRUE(pass.finite);
            // Leaves room above full scale: this catches a runaway loop, not an ordinary
            // overshoot.
            EXPECT_LE(pass.largest, 1.5f);
            EXPECT_GT(pass.largest, 0.0f);
            const int state = processor.currentState.load();
            EXPECT_GE(state, 0);
            EXPECT_LE(state, static_cast<int>(FeedbackState::Decaying));
            // The three rates below this, 1234.5678, 8000 and 22050 Hz, need only meet the checks
            // above.
            if (rate >= 44100.0)
            {
                // The held note still locks and the loop rings at a clearly audible level.
                EXPECT_TRUE(pass.sustained);
                EXPECT_GT(pass.loudestWet, 0.05f);
            }
        }
    }
}
// A host that announces no block size at all, then sends empty blocks and longer ones.
TEST(SampleRateSweep, BlocksAroundAnAnnouncedSizeOfZeroAreProcessed)
{
    for (const int channels : {1, 2})
    {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        plugin::PluginProcessor processor;
        prepare(processor, 48000.0, 0, channels, channels);
        juce::AudioBuffer<float> buffer(channels, 300);
        // With 0 announced, 300 is longer than expected. The empty blocks come both before and
        // after it, and the last has a single sample.
        for (const int n : {0, 300, 0, 1})
        {
            // Refilled for each size, because processing overwrites the buffer in place.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 300; ++i)
                    buffer.setSample(ch, i, 0.5f * std::sin(0.05f * static_cast<float>(i)));
            juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), channels, n);
            process(processor, block);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(std::isfinite(block.getSample(ch, i)));
        }
        // 301 samples in all, about 6 ms at 48 kHz, must leave the published state at 0.
        EXPECT_EQ(processor.currentState.load(), 0);
    }
}
} // namespace
} // namespace feedback::test
