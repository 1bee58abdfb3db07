// What a plug-in validator does to a saved state, through the system's lilv as LV2 hosts use
// it (support/LilvHost.h): random values on every parameter, sent as patch:Set, the state
// saved, other random values, the state restored. The host then knows a value for every
// parameter from what the plug-in announces: the value a new instance announces once it opens
// the same state, to the bit, on one of the parameter's scale points when it has them, and
// what the host sent before saving. A factory preset loaded after random values likewise.

#include "support/LilvHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 64;
const char* const kUri = "https://ondrel.osmara.audio/plugins/ondrel";

// A small deterministic generator (splitmix64) for the host's random values.
class Random
{
public:
    explicit Random(std::uint64_t seed)
        : state(seed)
    {
    }

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1u << 24); }

private:
    std::uint64_t state;
};

// The seed a validator failed with, then 60 more from a fixed seed.
std::vector<std::uint64_t> seeds()
{
    std::vector<std::uint64_t> all{0x67751ea};
    Random table(20270104);
    for (int i = 0; i < 60; ++i)
        all.push_back(table.next());
    return all;
}

void play(HostedPlugin& plugin)
{
    const std::vector<float> silence(kBlock);
    plugin.run(silence.data(), kBlock);
}

std::unique_ptr<HostedPlugin> start(const LilvHost& host)
{
    auto plugin = HostedPlugin::create(host, kUri, kRate, kBlock);
    if (plugin != nullptr)
        play(*plugin);
    return plugin;
}

// A random value in each parameter's range, as the host's sliders map it, then a block.
void setRandomValues(HostedPlugin& plugin, Random& random)
{
    auto& parameters = plugin.getParameters();
    for (size_t i = 0; i < parameters.size(); ++i)
        plugin.set(i, parameters[i].minimum +
                          random.unit() * (parameters[i].maximum - parameters[i].minimum));
    play(plugin);
}

std::vector<float> read(HostedPlugin& plugin)
{
    std::vector<float> values;
    for (const auto& parameter : plugin.getParameters())
        values.push_back(parameter.value);
    return values;
}

// The scale point a host shows for a value: the nearest one.
float nearestPoint(const std::vector<float>& points, float value)
{
    return *std::min_element(points.begin(), points.end(),
                             [value](float a, float b)
                             { return std::abs(a - value) < std::abs(b - value); });
}

bool sameBits(float a, float b)
{
    std::uint32_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// Where `got` differs from what a new instance announced (`fresh`), to the bit, and from what
// the host sent before (`before`): a parameter with scale points must sit on one, the one
// nearest what was sent; another must lie within a hundredth of its range of it (the
// plug-in's resolution is finer). Empty when none differs.
std::string mismatches(HostedPlugin& plugin, const std::vector<float>& got,
                       const std::vector<float>& fresh, const std::vector<float>& before)
{
    std::ostringstream out;
    const auto& parameters = plugin.getParameters();
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& p = parameters[i];
        std::ostringstream why;
        if (!sameBits(got[i], fresh[i]))
            why << " a new instance announces " << fresh[i] << ";";
        if (!p.scalePoints.empty())
        {
            if (!sameBits(got[i], nearestPoint(p.scalePoints, got[i])))
                why << " on no scale point;";
            if (!sameBits(nearestPoint(p.scalePoints, got[i]),
                          nearestPoint(p.scalePoints, before[i])))
                why << " was sent " << before[i] << " before;";
        }
        else if (!(std::abs(got[i] - before[i]) <= 0.01f * (p.maximum - p.minimum)))
            why << " was sent " << before[i] << " before;";
        if (!why.str().empty())
            out << "\n  " << p.uri << " is " << got[i] << ":" << why.str();
    }
    return out.str();
}

TEST(LilvState, EveryParameterReadsBackTheSavedValue)
{
    const LilvHost host;
    auto plugin = start(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->getParameters().size(), 12u);
    std::vector<std::uint64_t> failed;
    for (const auto seed : seeds())
    {
        Random random(seed);
        setRandomValues(*plugin, random);
        const auto before = read(*plugin);
        const auto saved = plugin->save();
        ASSERT_NE(saved, nullptr);
        setRandomValues(*plugin, random);
        plugin->restore(*saved);
        play(*plugin);
        const auto got = read(*plugin);

        auto fresh = start(host);
        ASSERT_NE(fresh, nullptr);
        fresh->restore(*saved);
        play(*fresh);
        const auto why = mismatches(*plugin, got, read(*fresh), before);
        if (!why.empty())
        {
            failed.push_back(seed);
            ADD_FAILURE() << "seed 0x" << std::hex << seed << ":" << why;
        }
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << seeds().size() << " seeds failed";
}

TEST(LilvState, AFactoryPresetReadsBackAsInANewInstance)
{
    const LilvHost host;
    auto plugin = start(host);
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(plugin->getParameters().size(), 12u);
    const auto presets = plugin->loadPresets();
    ASSERT_EQ(presets.size(), 5u);
    std::vector<std::uint64_t> failed;
    for (const auto seed : seeds())
    {
        Random random(seed);
        setRandomValues(*plugin, random);
        const auto& [label, preset] = presets[random.next() % presets.size()];
        plugin->restore(*preset);
        play(*plugin);
        const auto got = read(*plugin);

        auto fresh = start(host);
        ASSERT_NE(fresh, nullptr);
        fresh->restore(*preset);
        play(*fresh);
        const auto expected = read(*fresh);
        // What the host knew before is the preset's own values here.
        const auto why = mismatches(*plugin, got, expected, expected);
        if (!why.empty())
        {
            failed.push_back(seed);
            ADD_FAILURE() << "seed 0x" << std::hex << seed << ", " << label << ":" << why;
        }
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << seeds().size() << " seeds failed";
}
} // namespace
} // namespace feedback::test
