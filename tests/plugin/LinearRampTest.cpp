// The engine's ramps against the framework's own linear smoothing, the behaviour hosts and
// players know from other plug-ins: beside the plug-in's tests, which link the framework.

#include "engine/LinearRamp.h"
#include "base/Silence.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace feedback
{
namespace
{

// A sequence of targets for a ramp, written at the start of blocks of the given length.
struct RampCase
{
    const char* name;
    double rate;
    int block;
    std::vector<float> targets;
};

// The ramps move as the framework's own linear smoothing moves, sample for sample and bit
// for bit: the same steps, the same landing on the target, the same refusal to restart for a
// target within a float's rounding of the current one.
TEST(LinearRamp, MovesAsTheFrameworksLinearSmoothingMoves)
{
    const RampCase cases[] = {
        {"one move at 44.1 kHz", 44100.0, 512, {1.0f, 0.5011872f, 0.5011872f, 0.5011872f}},
        {"reversed halfway at 48 kHz", 48000.0, 480, {0.0f, 1.0f, 0.25f, 0.25f, 0.25f}},
        {"within rounding at 96 kHz",
         96000.0,
         64,
         {0.5f, std::nextafter(0.5f, 1.0f), 0.7f, std::nextafter(0.7f, 0.0f), 0.7f, 0.7f, 0.7f,
          0.7f, 0.7f, std::nextafter(0.0f, 1.0f)}},
        {"blocks longer than the ramp", 44100.0, 4096, {2.0f, -1.0f, 3.98107f, 0.0f}},
        {"a low rate with no ramp at all", 40.0, 8, {0.0f, 1.0f, 0.5f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LinearRamp ramp;
        ramp.prepare(c.rate, 0.02);
        // Moved a block at a time, it must stand where the sample-by-sample one stands.
        LinearRamp skipped = ramp;
        juce::SmoothedValue<float> reference;
        reference.reset(c.rate, 0.02);
        ramp.jumpTo(c.targets.front());
        skipped.jumpTo(c.targets.front());
        reference.setCurrentAndTargetValue(c.targets.front());
        for (size_t block = 0; block < c.targets.size(); ++block)
        {
            ramp.setTarget(c.targets[block]);
            skipped.setTarget(c.targets[block]);
            reference.setTargetValue(c.targets[block]);
            for (int i = 0; i < c.block; ++i)
            {
                const float expected = reference.getNextValue();
                const float got = ramp.next();
                ASSERT_EQ(sameBits(got, expected), true)
                    << "block " << block << " sample " << i << ": " << got << " vs " << expected;
            }
            EXPECT_EQ(ramp.isRamping(), reference.isSmoothing()) << "block " << block;
            skipped.advance(c.block);
            EXPECT_TRUE(sameBits(skipped.getCurrent(), ramp.getCurrent())) << "block " << block;
            EXPECT_EQ(skipped.isRamping(), ramp.isRamping()) << "block " << block;
        }
    }
}
} // namespace
} // namespace feedback
