/*
 * Runs a plug-in processor on two threads at once: one loops a guitar passage through processBlock
 * while the test's own thread sets parameters, switches programs, saves and restores states, reads
 * the published state and pumps the message queue. The two sides share the processor, a stop flag
 * and an atomic block count that decides how long the test lasts. The audio side only tallies bad
 * samples in a plain report, which is read once that thread has been joined.
 */
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/GuitarTake.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace juce::detail
{
// The framework's single-step dispatcher: this build has no modal loops, so the test steps
// the message queue itself and the parameter state's timer gets to run.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace feedback::test
{
namespace
{
// Plain, unsynchronised counters: the audio thread alone writes them while it runs, so read them
// only after join().
struct AudioThreadReport
{
    long blocks = 0;
    long nonFinite = 0;
    long outOfRange = 0;
};

// A host's audio thread: the guitar passage, looped, in blocks of 128 until told to stop.
void runAudioThread(plugin::PluginProcessor& processor, const std::vector<float>& passage,
                    const std::atomic<bool>& stop, std::atomic<long>& blocksDone,
                    AudioThreadReport& report)
{
    constexpr int kBlock = 128;
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    size_t position = 0;
    while (!stop.load())
    {
        // Processing happens in place, so the previous block's output must be wiped; only channel
        // 0 is then given input.
        buffer.clear();
        for (int i = 0; i < kBlock; ++i)
        {
            buffer.setSample(0, i, passage[position]);
            // Wraps to the start at the end of the passage, so the passage must not be empty.
            position = (position + 1) % passage.size();
        }
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                const float y = buffer.getSample(ch, i);
                report.nonFinite += std::isfinite(y) ? 0 : 1;
                // Written as "not within the limit" so that a NaN, which fails every comparison,
                // counts here as well as in nonFinite.
                report.outOfRange += std::fabs(y) <= 1.5f ? 0 : 1;
            }
        ++report.blocks;
        // Publishes progress through the atomic, since the other thread may not read report.blocks
        // during the run.
        blocksDone.store(report.blocks);
    }
}

TEST(Concurrency, TheAudioThreadRunsWhileTheMessageThreadMovesEverything)
{
    const GuitarTake take = loadGuitarTake(48000);
    ASSERT_FALSE(take.empty());
    const std::vector<float> passage = statePassage(take);

    plugin::PluginProcessor processor;
    setPlain(processor, settings::Parameter::Attack, kPassageAttack);
    setPlain(processor, settings::Parameter::Release, kPassageRelease);
    prepare(processor, take.rate, 128, 1, 2);
    const auto saved = saveState(processor);
    juce::MemoryBlock hostile;
    {
        // The same state with unusable values, which restore must turn into usable ones.
        auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(),
                                                          static_cast<int>(saved.getSize()));
        ASSERT_NE(xml, nullptr);
        // The parity of the id's length picks the value: a four-letter id gets "nan", a
        // five-letter one "1e30", so both kinds can occur in one state.
        for (auto* child : xml->getChildIterator())
            child->setAttribute("value",
                                child->getStringAttribute("id").length() % 2 == 0 ? "nan" : "1e30");
        juce::AudioProcessor::copyXmlToBinary(*xml, hostile);
    }

    std::atomic<bool> stop{false};
    std::atomic<long> blocksDone{0};
    AudioThreadReport report;
    // std::thread copies its arguments, so std::ref is needed to share these objects; they must
    // outlive the join below.
    std::thread audio(runAudioThread, std::ref(processor), std::cref(passage), std::cref(stop),
                      std::ref(blocksDone), std::ref(report));

    // The message thread: a host's automation, program changes, project saves and loads
    // and an editor's state lamp, all at once, for about a minute of audio.
    constexpr long kBlocks = 24000;
    std::mt19937 random(4242);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int badStates = 0;
    // Audio progress ends the loop, not the number of rounds: 24000 blocks of 128 samples are 64
    // seconds at 48 kHz.
    for (long round = 0; blocksDone.load() < kBlocks; ++round)
    {
        switch (round % 6)
        {
        case 0:
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost(unit(random));
            break;
        case 1:
            processor.setCurrentProgram(static_cast<int>(random() % 5));
            break;
        case 2:
        {
            juce::MemoryBlock block;
            processor.getStateInformation(block);
            processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
            break;
        }
        case 3:
        {
            // Rounds 3, 15, 27 restore the hostile state and rounds 9, 21, 33 the good one.
            const auto& data = round % 12 == 3 ? hostile : saved;
            processor.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
            break;
        }
        case 4:
        {
            const int state = processor.currentState.load();
            // Counted rather than asserted, because an early return would destroy a thread that is
            // still joinable and terminate the program.
            if (state < 0 || state > static_cast<int>(state::FeedbackState::Decaying))
                ++badStates;
            break;
        }
        default:
            // Stops when nothing is pending, or after 100 messages so that a steady supply cannot
            // hold up the other cases.
            for (int i = 0; i < 100 && juce::detail::dispatchNextMessageOnSystemQueue(true); ++i)
            {
            }
            std::this_thread::yield();
            break;
        }
    }
    // Must come before join(), which otherwise would wait forever.
    stop.store(true);
    audio.join();

    EXPECT_EQ(report.nonFinite, 0);
    EXPECT_EQ(report.outOfRange, 0);
    EXPECT_EQ(badStates, 0);
    // The audio thread may finish further blocks before it sees the flag, hence "at least".
    EXPECT_GE(report.blocks, kBlocks);
    for (auto* parameter : processor.getParameters())
    {
        EXPECT_TRUE(std::isfinite(parameter->getValue()));
        EXPECT_GE(parameter->getValue(), 0.0f);
        EXPECT_LE(parameter->getValue(), 1.0f);
    }
}
} // namespace
} // namespace feedback::test
