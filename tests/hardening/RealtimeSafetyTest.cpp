/*
 * Runs a guitar passage through processBlock with a probe that counts heap and lock calls on the
 * calling thread, and demands a count of zero in four harmonic modes under three host setups. Two
 * tests first show that the probe sees such calls and that it ignores them while disarmed, since a
 * zero from a blind probe would mean nothing. The passage runner arms the probe around the
 * processing call alone and gathers the states reported after each block, so the main test can
 * also show that the engine passed through every state it lists. A last test covers the one
 * allowed case, a block longer than announced.
 */
#include "RealtimeProbe.h"
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/GuitarTake.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <set>
#include <vector>

namespace feedback::test
{
namespace
{
using state::FeedbackState;

// Storing a buffer's address in a volatile global makes it observable outside the function, so the
// vector's allocation can't be optimised away.
float* volatile sink = nullptr;

TEST(RealtimeProbe, SeesAllocationsFreesAndLocks)
{
    std::mutex mutex;
    RealtimeProbe::arm();
    // Kept observable, so that the compiler cannot elide the allocations.
    auto* volatile number = new int(3);
    delete number;
    std::vector<float> samples(100);
    sink = samples.data();
    samples.clear();
    // clear() keeps the capacity; this call is what gives the storage back while the probe is
    // still armed.
    samples.shrink_to_fit();
    mutex.lock();
    mutex.unlock();
    const auto counts = RealtimeProbe::disarm();
    // One allocation and one free come from the int, one of each from the vector. These are lower
    // bounds, so extra calls inside the library do no harm.
    EXPECT_GE(counts.allocations, 2);
    EXPECT_GE(counts.frees, 2);
    EXPECT_GE(counts.locks, 1);
}

TEST(RealtimeProbe, CountsNothingWhenDisarmed)
{
    RealtimeProbe::arm();
    const auto none = RealtimeProbe::disarm();
    std::vector<float> samples(100);
    std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    RealtimeProbe::arm();
    // This expectation runs inside the second armed window, so its own calls count towards the
    // zero demanded next. That zero also shows that the vector and the lock taken between the
    // windows were not carried over.
    EXPECT_EQ(none.total(), 0);
    EXPECT_EQ(RealtimeProbe::disarm().total(), 0);
}

struct HostSetup
{
    const char* name;
    int fileRate;
    int announcedBlock;
    std::vector<int> blockSizes; // cycled; all at or below the announced size, empty ones too
    int numIn;
    int numOut;
};

struct PassageRun
{
    RealtimeProbe::Counts counts;
    // Sampled once per block, after processing, so a state entered and left within one block is
    // not recorded.
    std::set<FeedbackState> states;
    bool chokedWhileFeeding = false; // a choke after feedback had reached Sustaining
    // Decided in a single block, and still false if the passage ends before that block is reached.
    bool sustainedThroughRestrike = false;
};

// Needs at least one non-zero entry in blockSizes, or the position would never advance, and none
// above announcedBlock, which is the length of the storage.
PassageRun play(const HostSetup& setup, HarmonicMode mode, const GuitarTake& take)
{
    plugin::PluginProcessor processor;
    setPlain(processor, settings::Parameter::Attack, kPassageAttack);
    setPlain(processor, settings::Parameter::Release, kPassageRelease);
    setPlain(processor, settings::Parameter::HarmonicMode, static_cast<float>(mode));
    prepare(processor, take.rate, setup.announcedBlock, setup.numIn, setup.numOut);

    const std::vector<float> passage = statePassage(take);
    // The restrike lands 0.3 s + 2.0 s in and the choking note 1.6 s later.
    const auto restrikeEnd = static_cast<size_t>((0.3 + 2.0 + 1.6) * take.rate);
    // Input and output share one buffer, so mono to stereo needs two channels.
    const int channels = std::max(setup.numIn, setup.numOut);
    juce::AudioBuffer<float> storage(channels, setup.announcedBlock);
    juce::MidiBuffer midi;
    PassageRun run;
    size_t position = 0;
    for (size_t k = 0; position < passage.size(); ++k)
    {
        // An empty block leaves the position alone but k still moves on, so the cycle continues.
        const int wanted = setup.blockSizes[k % setup.blockSizes.size()];
        const int n =
            static_cast<int>(std::min(passage.size() - position, static_cast<size_t>(wanted)));
        // Automation between blocks, so the blocks also retarget the output ramps and
        // reconfigure the voice; none of it touches the engine's states.
        if (k % 40 == 0)
        {
            // Blocks 0, 80 and 160 take the first values, blocks 40 and 120 the second. This
            // happens before arming, so the cost of setting parameters is not counted.
            const bool up = k % 80 == 0;
            setPlain(processor, settings::Parameter::Mix, up ? 0.8f : 0.3f);
            setPlain(processor, settings::Parameter::OutputGain, up ? -3.0f : 2.0f);
            setPlain(processor, settings::Parameter::Growl, up ? 0.9f : 0.1f);
            setPlain(processor, settings::Parameter::Wander, up ? 0.0f : 1.0f);
        }
        storage.clear();
        for (int i = 0; i < n; ++i)
        {
            const float x = passage[position + static_cast<size_t>(i)];
            storage.setSample(0, i, x);
            if (setup.numIn > 1)
                storage.setSample(1, i, 0.8f * x);
        }
        // Refers to the storage's samples without copying them, and gives the processor exactly n
        // samples.
        juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), channels, n);

        // Only processBlock may stand between arm() and disarm(): the set insertion below
        // allocates and would spoil the count.
        RealtimeProbe::arm();
        processor.processBlock(block, midi);
        const auto counts = RealtimeProbe::disarm();

        run.counts.allocations += counts.allocations;
        run.counts.frees += counts.frees;
        run.counts.locks += counts.locks;
        const auto& model = processor.getEngine().getLastBlockReport().model;
        run.states.insert(model.state);
        // The current state is already in the set, so a choke reported in the first Sustaining
        // block counts too. Once true, it stays true.
        run.chokedWhileFeeding = run.chokedWhileFeeding ||
                                 (model.choke && run.states.count(FeedbackState::Sustaining) > 0);
        const size_t before = position;
        position += static_cast<size_t>(n);
        // Holds for the one block that reaches the choking note, 3.9 s in or about sample 187200
        // at 48 kHz. An empty block can't match, as it leaves both positions equal.
        if (before < restrikeEnd && position >= restrikeEnd)
            run.sustainedThroughRestrike =
                model.state == FeedbackState::Sustaining && !run.chokedWhileFeeding;
    }
    return run;
}

TEST(RealtimeSafety, ProcessBlockNeitherAllocatesNorLocksInAnyModeOrState)
{
    const HostSetup setups[] = {
        {"48 kHz, mono, blocks up to 512", 48000, 512, {512, 0, 200, 1, 511}, 1, 1},
        {"44.1 kHz, mono to stereo, blocks up to 64", 44100, 64, {64, 13, 0, 64, 1}, 1, 2},
        {"96 kHz, stereo, blocks up to 256", 96000, 256, {256, 100, 256, 7}, 2, 2},
    };
    const std::array<HarmonicMode, 4> modes{HarmonicMode::Natural, HarmonicMode::Fundamental,
                                            HarmonicMode::Octave, HarmonicMode::UpperHarmonic};
    for (const auto& setup : setups)
    {
        const GuitarTake take = loadGuitarTake(setup.fileRate);
        ASSERT_FALSE(take.empty()) << "guitar fixture at " << setup.fileRate << " Hz";
        for (const auto mode : modes)
        {
            SCOPED_TRACE(std::string(setup.name) + ", harmonic mode " +
                         std::to_string(static_cast<int>(mode)));
            const PassageRun run = play(setup, mode, take);
            EXPECT_EQ(run.counts.allocations, 0);
            EXPECT_EQ(run.counts.frees, 0);
            EXPECT_EQ(run.counts.locks, 0);
            // The passage must really have taken the engine everywhere.
            for (const auto state :
                 {FeedbackState::Idle, FeedbackState::Listening, FeedbackState::Armed,
                  FeedbackState::Blooming, FeedbackState::Sustaining, FeedbackState::Decaying})
                EXPECT_EQ(run.states.count(state), 1u) << "state " << static_cast<int>(state);
            EXPECT_TRUE(run.chokedWhileFeeding);
            EXPECT_TRUE(run.sustainedThroughRestrike);
        }
    }
}

// The first block of 256 against an announced 64 must allocate; the second, of the same length,
// must neither allocate, free nor lock.
TEST(RealtimeSafety, OnlyABlockLongerThanAnnouncedAllocates)
{
    plugin::PluginProcessor processor;
    prepare(processor, 48000.0, 64);
    juce::AudioBuffer<float> buffer(1, 256);
    juce::MidiBuffer midi;
    buffer.clear();

    RealtimeProbe::arm();
    processor.processBlock(buffer, midi);
    const auto growing = RealtimeProbe::disarm();
    RealtimeProbe::arm();
    processor.processBlock(buffer, midi);
    const auto grown = RealtimeProbe::disarm();

    EXPECT_GE(growing.allocations, 1);
    EXPECT_EQ(grown.total(), 0);
}
} // namespace
} // namespace feedback::test
