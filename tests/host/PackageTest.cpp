// The Debian package as a player's machine gets it: unpacked into a scratch folder, its
// VST3 loads in the framework's VST3 host from there and blooms feedback on a held note.

#include "support/GuitarTake.h"
#include "support/UnpackedPackage.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
TEST(Package, Vst3HostRendersFeedbackFromTheUnpackedTree)
{
    const feedback::test::UnpackedPackage package;
    ASSERT_TRUE(package.error.empty()) << package.error;
    const auto bundle = package.root / "usr/lib/vst3/Ondrel.vst3";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.string());
    ASSERT_EQ(found.size(), 1) << bundle;
    EXPECT_EQ(found[0]->name, "Ondrel");
    juce::String error;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto instance = format.createInstanceFromDescription(*found[0], rate, block, error);
    ASSERT_NE(instance, nullptr) << error;

    const auto take = feedback::test::loadGuitarTake(48000);
    const auto* held = take.find("held", 27, 48);
    ASSERT_NE(held, nullptr);
    const std::vector<float> note = take.around(*held, 0.2, 4.0);
    const int total = static_cast<int>(note.size()) / block * block;
    ASSERT_GT(total, static_cast<int>(2.5 * rate));

    instance->prepareToPlay(rate, block);
    juce::AudioBuffer<float> buffer(1, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int done = 0; done < total; done += block)
    {
        buffer.copyFrom(0, 0, note.data() + done, block);
        instance->processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    instance->releaseResources();

    // The second half of the held note (held for two seconds): louder than the note alone.
    double dry = 0.0, wet = 0.0;
    bool finite = true;
    for (auto i = static_cast<size_t>(rate * 1.4); i < static_cast<size_t>(rate * 2.2); ++i)
    {
        dry += static_cast<double>(note[i]) * note[i];
        wet += static_cast<double>(out[i]) * out[i];
        finite = finite && std::isfinite(out[i]);
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(wet, 2.0 * dry);
}
} // namespace
