#include "plugin/FactoryPresets.h"
#include "ProcessorTestSupport.h"
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace feedback::plugin
{
namespace
{
using test::getPlain;

void expectPresetApplied(PluginProcessor& processor, const Preset& preset)
{
    EXPECT_FLOAT_EQ(getPlain(processor, ids::feedbackAmount), preset.feedbackAmount);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::sensitivity), preset.sensitivity);
    EXPECT_NEAR(getPlain(processor, ids::attack), preset.attack, 1e-5f);
    EXPECT_NEAR(getPlain(processor, ids::release), preset.release, 1e-5f);
    EXPECT_EQ(static_cast<int>(getPlain(processor, ids::harmonicMode)), preset.harmonicMode);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::mix), preset.mix);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::outputGain), preset.outputGain);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::gateThreshold), preset.gateThreshold);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::stability), preset.stability);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::growl), preset.growl);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::wander), preset.wander);
}

TEST(FactoryPresets, FiveNamedProgramsStartingAtTheFirst)
{
    PluginProcessor processor;
    const char* names[] = {"Natural Sustain", "Classic Rock Feedback", "Octave Squeal",
                           "Harmonic Chaos", "Ambient Drone"};
    ASSERT_EQ(processor.getNumPrograms(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(processor.getProgramName(i), names[i]);
    for (int outside : {-1, 5, 7})
        EXPECT_EQ(processor.getProgramName(outside), "");
    // A fresh instance names program 0 but still holds the parameter defaults.
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::feedbackAmount), 0.5f);
}

TEST(FactoryPresets, EachProgramWritesAllElevenParameters)
{
    PluginProcessor processor;
    for (int i = 4; i >= 0; --i)
    {
        SCOPED_TRACE(kPresets[static_cast<size_t>(i)].name);
        processor.setCurrentProgram(i);
        EXPECT_EQ(processor.getCurrentProgram(), i);
        expectPresetApplied(processor, kPresets[static_cast<size_t>(i)]);
    }
}

TEST(FactoryPresets, OctaveSquealSelectsOctaveModeAndItsGate)
{
    PluginProcessor processor;
    processor.setCurrentProgram(2);
    auto* mode =
        dynamic_cast<juce::AudioParameterChoice*>(processor.apvts.getParameter(ids::harmonicMode));
    EXPECT_EQ(mode->getCurrentChoiceName(), "Octave");
    EXPECT_FLOAT_EQ(getPlain(processor, ids::gateThreshold), -35.0f);
    EXPECT_EQ(processor.getCurrentProgram(), 2);
}

TEST(FactoryPresets, OutOfRangeIndicesChangeNothing)
{
    PluginProcessor processor;
    processor.setCurrentProgram(3);
    test::setPlain(processor, ids::mix, 0.9f);
    for (int outside : {5, -1, 1000})
    {
        processor.setCurrentProgram(outside);
        EXPECT_EQ(processor.getCurrentProgram(), 3);
        EXPECT_FLOAT_EQ(getPlain(processor, ids::mix), 0.9f);
    }
}

TEST(FactoryPresets, SelectingAProgramResetsAHandSetOutputGain)
{
    PluginProcessor processor;
    test::setPlain(processor, ids::outputGain, -6.0f);
    processor.setCurrentProgram(1);
    EXPECT_FLOAT_EQ(getPlain(processor, ids::outputGain), 0.0f);
}

TEST(FactoryPresets, ChangingAProgramNameIsIgnored)
{
    PluginProcessor processor;
    processor.changeProgramName(0, "Mine");
    EXPECT_EQ(processor.getProgramName(0), "Natural Sustain");
}
} // namespace
} // namespace feedback::plugin
