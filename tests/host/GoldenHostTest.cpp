// The VST3 and LV2 builds, loaded by the framework's hosts, render the golden cases to the
// very digests the processor gives in process (tests/plugin/GoldenOutputTest).

#include "HostedBuild.h"
#include "support/GoldenRender.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace golden = feedback::test::golden;

enum class Format
{
    Vst3,
    Lv2,
};

struct HostCase
{
    Format format;
    golden::Case render;
};

// Each format has its own bundle path and JUCE host class, while loadBuild does the same scan and
// instantiation for both. The result is null when the bundle does not hold exactly one plug-in or
// the instance cannot be made.
std::unique_ptr<juce::AudioPluginInstance> load(Format format, double rate, int block)
{
    using feedback::test::loadBuild;
    return format == Format::Vst3
               ? loadBuild<juce::VST3PluginFormat>(juce::File{ONDREL_VST3_BUNDLE}, rate, block)
               : loadBuild<juce::LV2PluginFormat>(juce::File{ONDREL_LV2_BUNDLE}, rate, block);
}

// Keeps one input per sample rate, so cases that share a rate read it once. The returned reference
// stays valid as other rates are added, because std::map does not move its elements. An empty
// result is not kept as final: the next call for that rate tries again.
const std::vector<float>& fixture(int rate)
{
    static std::map<int, std::vector<float>> loaded;
    auto& input = loaded[rate];
    if (input.empty())
        input = golden::fixture(rate);
    return input;
}

class GoldenHost : public ::testing::TestWithParam<HostCase>
{
};

TEST_P(GoldenHost, RendersTheCommittedDigest)
{
    const HostCase& c = GetParam();
    const auto& input = fixture(c.render.rate);
    ASSERT_FALSE(input.empty());
    const auto committed = golden::readDigests();
    const auto expected = committed.find(golden::nameOf(c.render));
    ASSERT_NE(expected, committed.end()) << "no digest for " << golden::nameOf(c.render);

    auto instance = load(c.format, c.render.rate, c.render.block);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(golden::hexOf(golden::render(*instance, c.render, input)),
              golden::hexOf(expected->second));
}

// Pairs each golden case with both formats, so N cases give 2N tests, the VST3 ones first.
std::vector<HostCase> cases()
{
    std::vector<HostCase> all;
    for (const Format format : {Format::Vst3, Format::Lv2})
        for (const auto& render : golden::allCases())
            all.push_back({format, render});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Fixture, GoldenHost, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HostCase>& param)
                         {
                             // Both formats run the same golden cases, so the prefix keeps the
                             // test names unique, as GoogleTest requires.
                             return std::string(param.param.format == Format::Vst3 ? "Vst3_"
                                                                                   : "Lv2_") +
                                    golden::nameOf(param.param.render);
                         });
} // namespace
