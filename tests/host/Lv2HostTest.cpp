// The LV2 build as LV2 hosts see it: lilv's lv2info on the bundle, and the framework's
// lilv-based LV2 host loading it beside the VST3 build.

#include "HostedBuild.h"
#include "support/GuitarTake.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
const juce::File kLv2Bundle{ONDREL_LV2_BUNDLE};
const juce::File kVst3Bundle{ONDREL_VST3_BUNDLE};
const juce::String kUri{"https://ondrel.osmara.audio/plugins/ondrel"};

std::string run(const juce::String& command)
{
    std::string output;
    if (FILE* pipe = popen(command.toRawUTF8(), "r"))
    {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        pclose(pipe);
    }
    return output;
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2(double rate = 48000.0, int block = 512)
{
    return feedback::test::loadBuild<juce::LV2PluginFormat>(kLv2Bundle, rate, block);
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3(double rate = 48000.0, int block = 512)
{
    return feedback::test::loadBuild<juce::VST3PluginFormat>(kVst3Bundle, rate, block);
}

// lilv reads the bundle as any LV2 host does: the URI, name, vendor, the audio and
// control ports and the five factory presets by name.
TEST(Lv2, LilvListsTheIdentityPortsAndPresets)
{
    const auto info = run("lv2info " + kUri + " 2>&1");
    SCOPED_TRACE(info);
    for (const char* expected :
         {"Name:              Ondrel", "Author:            OSMARA",
          "Author Homepage:   https://ondrel.osmara.audio", "Symbol:      audio_in_1",
          "Symbol:      audio_out_1", "http://lv2plug.in/ns/extensions/ui#X11UI", "Natural Sustain",
          "Classic Rock Feedback", "Octave Squeal", "Harmonic Chaos", "Ambient Drone"})
        EXPECT_NE(info.find(expected), std::string::npos) << expected;
    // The build tree's bundle, not an installed copy; and no e-mail, which the vendor does
    // not give (an empty one reads as the description file's own address).
    const auto bundleLine = "Bundle:            file://" + kLv2Bundle.getFullPathName() + "/\n";
    EXPECT_NE(info.find(bundleLine.toStdString()), std::string::npos) << bundleLine;
    EXPECT_EQ(info.find("Author Email"), std::string::npos);

    // The twelve parameters are LV2 patch properties, each writable and readable.
    const auto description = juce::File::createTempFile(".ttl");
    run("lv2info -p " + description.getFullPathName().quoted('\'') + " " + kUri +
        " >/dev/null 2>&1");
    const auto ttl = description.loadFileAsString();
    description.deleteFile();
    EXPECT_TRUE(ttl.contains("patch#writable"));
    for (const char* id :
         {"feedback_amount", "sensitivity", "attack", "release", "harmonic_mode", "mix",
          "output_gain", "gate_threshold", "stability", "growl", "wander", "hold"})
    {
        const auto uri = "<" + kUri + ":" + id + ">";
        const int once = ttl.indexOf(uri);
        EXPECT_GE(once, 0) << id;
        EXPECT_GT(ttl.indexOf(once + 1, uri), once) << id << " is not both readable and writable";
    }
}

TEST(Lv2, ScanSeesTheIdentity)
{
    juce::LV2PluginFormat format;
    const auto found = feedback::test::scanBundle(format, kLv2Bundle);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]->name, "Ondrel");
    EXPECT_EQ(found[0]->manufacturerName, "OSMARA");
    EXPECT_EQ(found[0]->pluginFormatName, "LV2");
    EXPECT_EQ(found[0]->fileOrIdentifier, kUri);
    EXPECT_FALSE(found[0]->isInstrument);
}

// An LV2 host shows the same twelve parameters as a VST3 host (in an order of its own): the
// same names, and the same values at the bottom, at the default and at the top of each
// range.
TEST(Lv2, ParametersMatchWhatAVst3HostSees)
{
    auto lv2 = loadLv2();
    auto vst3 = loadVst3();
    ASSERT_NE(lv2, nullptr);
    ASSERT_NE(vst3, nullptr);
    const auto& vst3Params = vst3->getParameters();
    ASSERT_GE(vst3Params.size(), 12);
    int lv2Controls = 0;
    for (auto* p : lv2->getParameters())
        lv2Controls += p->getName(100) != "Bypass" && p->getName(100) != "Program" ? 1 : 0;
    EXPECT_EQ(lv2Controls, 12);
    for (int i = 0; i < 12; ++i)
    {
        auto* b = vst3Params[i];
        SCOPED_TRACE(b->getName(100).toStdString());
        juce::AudioProcessorParameter* a = nullptr;
        for (auto* p : lv2->getParameters())
            if (p->getName(100) == b->getName(100))
                a = p;
        ASSERT_NE(a, nullptr);
        // LV2 has no skew: a host maps its controls linearly, so the ends are compared at
        // the ends and the default at each host's own default.
        const std::pair<float, float> points[] = {
            {0.0f, 0.0f}, {a->getDefaultValue(), b->getDefaultValue()}, {1.0f, 1.0f}};
        for (const auto& [lv2Value, vst3Value] : points)
        {
            const auto lv2Text = a->getText(lv2Value, 100);
            const auto vst3Text = b->getText(vst3Value, 100);
            if (b->isDiscrete() && vst3Text.containsAnyOf("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"))
                EXPECT_EQ(lv2Text, vst3Text);
            else
                EXPECT_NEAR(lv2Text.getDoubleValue(), vst3Text.getDoubleValue(),
                            0.006 * std::max(1.0, std::abs(vst3Text.getDoubleValue())))
                    << lv2Text << " vs " << vst3Text;
        }
    }
}

TEST(Lv2, ListsTheFactoryPresets)
{
    auto lv2 = loadLv2();
    ASSERT_NE(lv2, nullptr);
    auto vst3 = loadVst3();
    ASSERT_NE(vst3, nullptr);
    ASSERT_EQ(lv2->getNumPrograms(), vst3->getNumPrograms());
    juce::StringArray lv2Names, vst3Names;
    for (int i = 0; i < lv2->getNumPrograms(); ++i)
    {
        lv2Names.add(lv2->getProgramName(i));
        vst3Names.add(vst3->getProgramName(i));
    }
    lv2Names.sort(false);
    vst3Names.sort(false);
    EXPECT_EQ(lv2Names, vst3Names);
}

// A held guitar note rendered through fresh instances of both builds, in the same blocks
// and with the same settings, comes out identical to the last bit; and it carries feedback
// (louder than the dry note once it has bloomed).
TEST(Lv2, RendersAHeldNoteExactlyAsTheVst3Build)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    using namespace feedback::test;
    const GuitarTake take = loadGuitarTake(48000);
    const ScoreNote* held = take.find("held", 27, 48);
    ASSERT_NE(held, nullptr);
    const int total = 8 * static_cast<int>(rate) / block * block / 2; // about four seconds
    const std::vector<float> note = take.around(*held, 0.2, total / rate);
    ASSERT_EQ(note.size(), static_cast<size_t>(total));

    std::vector<float> outputs[2];
    for (int formatIndex = 0; formatIndex < 2; ++formatIndex)
    {
        auto instance = formatIndex == 0 ? loadLv2(rate, block) : loadVst3(rate, block);
        ASSERT_NE(instance, nullptr);
        // The same host-side settings on both: one choice and one continuous parameter.
        for (auto* p : instance->getParameters())
        {
            if (p->getName(100) == "Harmonic Mode")
                p->setValueNotifyingHost(p->getValueForText("Octave"));
            if (p->getName(100) == "Mix")
                p->setValueNotifyingHost(1.0f);
        }
        instance->prepareToPlay(rate, block);
        juce::AudioBuffer<float> buffer(1, block);
        juce::MidiBuffer midi;
        auto& out = outputs[formatIndex];
        for (int done = 0; done < total; done += block)
        {
            buffer.copyFrom(0, 0, note.data() + static_cast<size_t>(done), block);
            instance->processBlock(buffer, midi);
            out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        }
        instance->releaseResources();
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    size_t differing = 0;
    // Bit for bit: -0 and 0, or two NaNs, count as different renders.
    for (size_t i = 0; i < outputs[0].size(); ++i)
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        differing += std::memcmp(&outputs[0][i], &outputs[1][i], sizeof(float)) != 0 ? 1u : 0u;
    EXPECT_EQ(differing, 0u);

    double dry = 0.0, wet = 0.0;
    // The second half of the held note (it is held for two seconds).
    for (size_t i = static_cast<size_t>(rate * 1.2); i < static_cast<size_t>(rate * 2.2); ++i)
    {
        dry += static_cast<double>(note[i]) * note[i];
        wet += static_cast<double>(outputs[0][i]) * outputs[0][i];
    }
    EXPECT_GT(wet, 2.0 * dry);
}
} // namespace
