// Blocks whose mix is known without mixing (the voice silent, the ramps settled: every output
// +0, or every output its own input) must come out exactly as the mix of every sample makes
// them: a processor that always runs every sample plays the same input beside one that
// takes the shortcuts, block for block, through hiss with -0, subnormal, full-scale,
// past-full-scale and non-finite samples in it, a note that wakes the voice, silence and
// ramps that end inside blocks, in every channel layout and under both mix laws.

#include "base/MathConstants.h"
#include "base/Silence.h"
#include "engine/Processor.h"
#include "settings/ProcessorSettings.h"
#include "support/FlushDenormals.h"
#include "support/NamedCase.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
constexpr double kRate = 48000.0;

struct ShortcutCase : NamedCase
{
    Processor::Layout layout;
    bool crossfade;
    float mix;
    float gainDecibels;
    int block;
    // What the blocks of hiss after the voice has come to rest take, with the settings above.
    Processor::MixShortcut hissShortcut;
};

// -70 dBFS hiss in which some blocks hold the samples a shortcut could get wrong.
std::vector<float> hiss(size_t length, std::uint32_t seed, int block)
{
    NoiseSource noise(seed);
    std::vector<float> out(length);
    for (float& v : out)
        v = noise.next(5.5e-4f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto b = static_cast<size_t>(block);
    for (size_t start = 0; start + b <= length; start += b)
    {
        float* x = out.data() + start;
        switch ((start / b) % 16)
        {
        case 1: // sound after a +0 first sample
            x[0] = 0.0f;
            break;
        case 3: // -0, first and inside
            x[0] = -0.0f;
            x[b / 2] = -0.0f;
            break;
        case 5: // full scale exactly, which passes unchanged
            x[1] = 1.0f;
            x[b - 1] = -1.0f;
            break;
        case 7: // just past full scale, for the limiter
            x[2] = 1.00000012f;
            x[b / 3] = -1.5f;
            break;
        case 9:
            x[0] = nan;
            x[b / 2] = inf;
            x[b - 1] = -inf;
            break;
        case 11: // finite, but two channels of it sum to infinity
            x[b / 4] = 3.0e38f;
            break;
        case 13:
            std::fill_n(x, b, 0.0f);
            break;
        case 14: // subnormal, which the mix flushes to +0 under the host's flush-to-zero
            x[b / 5] = std::numeric_limits<float>::denorm_min();
            x[b - 2] = -1.0e-39f;
            break;
        case 15:
            std::fill_n(x, b, -0.0f);
            break;
        default:
            break;
        }
    }
    return out;
}

// Hiss, a note over it, silence long enough for the voice to come to rest, and hiss again.
std::vector<float> input(std::uint32_t seed, int block)
{
    const auto seconds = [](double s) { return static_cast<size_t>(s * kRate); };
    std::vector<float> out = hiss(seconds(1.0), seed, block);
    for (size_t i = 0; i < seconds(2.0); ++i)
        out.push_back(0.3f * static_cast<float>(
                                 std::sin(2.0 * kPi * 196.0 * static_cast<double>(i) / kRate)));
    out.resize(out.size() + seconds(14.0), 0.0f);
    const std::vector<float> after = hiss(seconds(3.0), seed + 1, block);
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

class MixShortcut : public ::testing::TestWithParam<ShortcutCase>
{
};

TEST_P(MixShortcut, MixesAsEverySampleMixed)
{
    const ShortcutCase& c = GetParam();
    const FlushDenormals flush;
    Processor fast;
    Processor full;
    full.setAlwaysRunSamples(true);
    for (Processor* processor : {&fast, &full})
        processor->prepare(kRate, c.block, c.layout);
    Processor::Settings settings = settings::settingsFrom(settings::defaultValues(), c.crossfade);
    settings.mix = c.mix;
    settings.outputGainDecibels = c.gainDecibels;

    const int numChannels = std::max(c.layout.inputs, c.layout.outputs);
    const std::array<std::vector<float>, 2> sources{input(91u, c.block), input(97u, c.block)};
    const size_t length = sources[0].size();
    const auto block = static_cast<size_t>(c.block);
    // Some 0.4 s into the last hiss the settings move and come back, so the ramps settle again
    // inside a block (20 ms is 960 samples) and the shortcut resumes at exactly the old values.
    const size_t moveAt = length - static_cast<size_t>(2.6 * kRate) / block * block;
    const size_t backAt = moveAt + 30 * block;

    std::vector<std::vector<float>> fastChannels(static_cast<size_t>(numChannels),
                                                 std::vector<float>(block));
    std::vector<std::vector<float>> fullChannels = fastChannels;
    std::array<int, 3> taken{};
    int hissShortcuts = 0;
    for (size_t start = 0; start + block <= length; start += block)
    {
        Processor::Settings blockSettings = settings;
        if (start >= moveAt && start < backAt)
        {
            blockSettings.mix = c.crossfade ? 0.5f : 0.25f;
            blockSettings.outputGainDecibels = c.gainDecibels - 3.0f;
        }
        for (size_t ch = 0; ch < static_cast<size_t>(numChannels); ++ch)
        {
            // A channel that is output only holds whatever the host left in it.
            for (size_t i = 0; i < block; ++i)
                fastChannels[ch][i] =
                    static_cast<int>(ch) < c.layout.inputs ? sources[ch][start + i] : 9.0f;
            fullChannels[ch] = fastChannels[ch];
        }
        std::array<float*, Processor::kMaxChannels> fastPointers{};
        std::array<float*, Processor::kMaxChannels> fullPointers{};
        for (size_t ch = 0; ch < static_cast<size_t>(numChannels); ++ch)
        {
            fastPointers[ch] = fastChannels[ch].data();
            fullPointers[ch] = fullChannels[ch].data();
        }
        fast.process(fastPointers.data(), numChannels, c.block, blockSettings);
        full.process(fullPointers.data(), numChannels, c.block, blockSettings);

        ASSERT_EQ(full.getLastMixShortcut(), Processor::MixShortcut::None);
        const Processor::MixShortcut shortcut = fast.getLastMixShortcut();
        ++taken[static_cast<size_t>(shortcut)];
        hissShortcuts +=
            start > length - static_cast<size_t>(3.0 * kRate) && shortcut == c.hissShortcut ? 1 : 0;
        for (size_t ch = 0; ch < static_cast<size_t>(numChannels); ++ch)
            for (size_t i = 0; i < block; ++i)
                ASSERT_TRUE(sameBits(fastChannels[ch][i], fullChannels[ch][i]))
                    << "block " << start / block << " channel " << ch << " sample " << i << ": "
                    << fastChannels[ch][i] << " vs " << fullChannels[ch][i];
    }
    // The note woke the voice, the silence after it mixed to +0 once the voice rested, and
    // most blocks of the last hiss took the shortcut the settings allow (all but those with
    // a sample it cannot pass, and those whose ramps move).
    const int blocksPerSecond = static_cast<int>(kRate) / c.block;
    if (c.layout.inputs > 0)
    {
        EXPECT_GT(taken[static_cast<size_t>(Processor::MixShortcut::None)],
                  blocksPerSecond * 3 / 2);
    }
    EXPECT_GT(taken[static_cast<size_t>(Processor::MixShortcut::Silence)], blocksPerSecond);
    EXPECT_GT(hissShortcuts, blocksPerSecond * 6 / 5);
}

std::vector<ShortcutCase> cases()
{
    using Shortcut = Processor::MixShortcut;
    const std::array<Processor::Layout, 5> layouts{{{1, 1}, {1, 2}, {2, 2}, {2, 1}, {0, 1}}};
    const auto layoutName = [](Processor::Layout l)
    { return std::to_string(l.inputs) + "In" + std::to_string(l.outputs) + "Out"; };
    std::vector<ShortcutCase> all;
    for (const Processor::Layout layout : layouts)
    {
        const std::string name = layoutName(layout);
        // No input is silence throughout.
        const bool none = layout.inputs == 0;
        all.push_back({{"Additive_" + name},
                       layout,
                       false,
                       0.5f,
                       0.0f,
                       100,
                       none ? Shortcut::Silence : Shortcut::Dry});
        all.push_back({{"CrossfadeAtMix0_" + name},
                       layout,
                       true,
                       0.0f,
                       0.0f,
                       128,
                       none ? Shortcut::Silence : Shortcut::Dry});
        all.push_back(
            {{"CrossfadeAtMix1_" + name}, layout, true, 1.0f, 0.0f, 100, Shortcut::Silence});
        all.push_back({{"AdditiveAtMinus6dB_" + name},
                       layout,
                       false,
                       0.5f,
                       -6.0f,
                       64,
                       none ? Shortcut::Silence : Shortcut::None});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(CoreProcessor, MixShortcut, ::testing::ValuesIn(cases()),
                         ::testing::PrintToStringParamName());
} // namespace
} // namespace feedback::test
