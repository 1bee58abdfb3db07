// The resonator bank's lanes come in two forms chosen when the core is compiled: the GCC and
// Clang vector extension, and four plain floats for other compilers. This test is built twice:
// against the core as it is, where it renders the voice through every state, harmonic mode
// and rate and keeps the samples; and against a copy of the core compiled with
// ONDREL_PORTABLE_LANES, where the same render must give every sample's bits again.

#include "base/FloatBits.h"
#include "base/Lanes.h"
#include "base/MathConstants.h"
#include "dsp/FeedbackVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <vector>

namespace feedback::dsp
{
namespace
{
using state::FeedbackModel;
using state::FeedbackState;

#ifdef ONDREL_PORTABLE_LANES
static_assert(std::is_class_v<Lanes>, "this build runs the portable lanes");
#else
static_assert(!std::is_class_v<Lanes>, "this build runs the vector extension");
#endif

// A held note through the voice at one rate and mode, in blocks of 100 as a host gives them:
// armed, blooming, sustaining, a choke, armed again, sustaining, and idle while it rings out,
// with wander and growl on, so that every path of the loop and the bank's retuning run.
std::vector<std::uint32_t> render(double rate, HarmonicMode mode)
{
    struct Stretch
    {
        FeedbackState state;
        bool choke;
        std::int32_t noteId;
        double seconds;
    };
    const Stretch stretches[] = {
        {FeedbackState::Armed, false, 1, 0.06},     {FeedbackState::Blooming, false, 1, 0.3},
        {FeedbackState::Sustaining, false, 1, 0.5}, {FeedbackState::Listening, true, 1, 0.05},
        {FeedbackState::Armed, false, 2, 0.06},     {FeedbackState::Sustaining, false, 2, 0.4},
        {FeedbackState::Idle, false, 2, 1.2},
    };
    FeedbackVoice voice;
    voice.prepare(rate);
    voice.setOrganic(0.5f, 0.7f);
    voice.setOnsetTime(0.2f);

    constexpr int kBlock = 100;
    std::vector<std::uint32_t> bits;
    std::vector<float> input(kBlock);
    std::vector<float> output(kBlock);
    double phase = 0.0;
    for (const Stretch& s : stretches)
    {
        FeedbackModel model;
        model.state = s.state;
        model.choke = s.choke;
        model.noteId = s.noteId;
        model.intensity = 0.6f;
        // The second note a fifth above the first, so that the voice resets its timbre.
        const float note = s.noteId == 1 ? 146.8f : 220.0f;
        model.targetPitch = note;
        for (int done = 0; done < static_cast<int>(s.seconds * rate); done += kBlock)
        {
            for (float& x : input)
            {
                x = static_cast<float>(0.2 * std::sin(phase) + 0.05 * std::sin(3.0 * phase));
                phase = std::fmod(phase + kTwoPi * note / rate, kTwoPi);
            }
            voice.updateGlide(model, mode, 0.5f, kBlock);
            voice.process(input.data(), output.data(), kBlock, model);
            for (const float y : output)
                bits.push_back(bitsOf(y));
        }
    }
    return bits;
}

std::vector<std::uint32_t> renderEveryCase()
{
    std::vector<std::uint32_t> all;
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const HarmonicMode mode : {HarmonicMode::Natural, HarmonicMode::Fundamental,
                                        HarmonicMode::Octave, HarmonicMode::UpperHarmonic})
        {
            const auto bits = render(rate, mode);
            all.insert(all.end(), bits.begin(), bits.end());
        }
    return all;
}

#ifndef ONDREL_PORTABLE_LANES
TEST(VectorLanes, RenderTheVoiceForThePortableBuildToCompare)
{
    const auto bits = renderEveryCase();
    // Feedback sounded: the comparison is not one of silences.
    float peak = 0.0f;
    for (const std::uint32_t b : bits)
        peak = std::max(peak, std::fabs(fromBits(b)));
    EXPECT_GT(peak, 0.1f);
    std::ofstream out(ONDREL_LANE_RENDER, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bits.data()),
              static_cast<std::streamsize>(bits.size() * sizeof(std::uint32_t)));
    ASSERT_TRUE(static_cast<bool>(out)) << ONDREL_LANE_RENDER;
}
#else
TEST(PortableLanes, RenderTheVoiceExactlyAsTheVectorLanes)
{
    std::ifstream in(ONDREL_LANE_RENDER, std::ios::binary);
    ASSERT_TRUE(static_cast<bool>(in)) << "the vector build's render, " << ONDREL_LANE_RENDER;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::uint32_t> expected(bytes.size() / sizeof(std::uint32_t));
    std::memcpy(expected.data(), bytes.data(), expected.size() * sizeof(std::uint32_t));

    const auto bits = renderEveryCase();
    ASSERT_EQ(bits.size(), expected.size());
    for (size_t i = 0; i < bits.size(); ++i)
        ASSERT_EQ(bits[i], expected[i]) << "sample " << i;
}
#endif
} // namespace
} // namespace feedback::dsp
