// The whole guitar fixture through the processor gives, bit for bit, the output committed in
// tests/fixtures/golden-digests.txt, on every run; the host tests hold the VST3 and LV2 builds
// to the same digests.

#include "plugin/PluginProcessor.h"
#include "support/Digest.h"
#include "support/GoldenRender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
std::uint64_t digestOfBytes(const std::string& bytes)
{
    Digest d;
    for (const char c : bytes)
        d.addByte(static_cast<std::uint8_t>(c));
    return d.value();
}

// The published FNV-1a 64-bit test vectors, and a float hashed as its little-endian bytes.
TEST(Digest, IsTheStandardFnv1a)
{
    EXPECT_EQ(digestOfBytes(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(digestOfBytes("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(digestOfBytes("foobar"), 0x85944171f73967e8ull);

    Digest one;
    one.add(1.0f);
    EXPECT_EQ(one.value(), digestOfBytes(std::string("\x00\x00\x80\x3f", 4)));
    Digest plusZero;
    plusZero.add(0.0f);
    Digest minusZero;
    minusZero.add(-0.0f);
    EXPECT_NE(plusZero.value(), minusZero.value());
}

class GoldenOutput : public ::testing::TestWithParam<golden::Case>
{
};

TEST_P(GoldenOutput, MatchesTheCommittedDigestOnEveryRun)
{
    const golden::Case& c = GetParam();
    const std::vector<float> input = golden::fixture(c.rate);
    ASSERT_FALSE(input.empty()) << "cannot read the guitar fixture at " << c.rate << " Hz";
    const std::string name = golden::nameOf(c);

    // A fresh processor twice (prepare must clear every state), and another instance.
    plugin::PluginProcessor first;
    const std::uint64_t digest = golden::render(first, c, input);
    EXPECT_EQ(golden::render(first, c, input), digest) << "a second run on the same processor";
    plugin::PluginProcessor second;
    EXPECT_EQ(golden::render(second, c, input), digest) << "another processor";

    if (golden::updating())
    {
        golden::storeDigest(golden::fixtureName(c.rate), digestOf(input));
        golden::storeDigest(name, digest);
        std::printf("golden: %s %s\n", name.c_str(), golden::hexOf(digest).c_str());
        return;
    }
    const auto committed = golden::readDigests();
    const auto fixture = committed.find(golden::fixtureName(c.rate));
    ASSERT_NE(fixture, committed.end()) << "no digest of the fixture in " << golden::digestsPath();
    ASSERT_EQ(golden::hexOf(digestOf(input)), golden::hexOf(fixture->second))
        << "the guitar fixture itself changed (another fluidsynth or sound bank?); if so, "
           "regenerate with ONDREL_UPDATE_GOLDEN=1";
    const auto expected = committed.find(name);
    ASSERT_NE(expected, committed.end()) << "no digest for " << name;
    EXPECT_EQ(golden::hexOf(digest), golden::hexOf(expected->second))
        << "the sound changed: " << name << " " << golden::hexOf(digest)
        << "\nIf that is meant, regenerate with ONDREL_UPDATE_GOLDEN=1 and say why in the commit.";
}

INSTANTIATE_TEST_SUITE_P(Fixture, GoldenOutput, ::testing::ValuesIn(golden::allCases()),
                         [](const ::testing::TestParamInfo<golden::Case>& param)
                         { return golden::nameOf(param.param); });
} // namespace
} // namespace feedback::test
