/*
 * Checks the five factory programs through the calls a host makes: their names, the values they
 * write, and what happens for an index out of range or an attempted rename. The expected values
 * sit in one table, indexed by program and then by the host's parameter order, and are compared as
 * the text a host would show. Each test builds its own processor, so no selection carries over
 * from one to the next.
 */
#include "plugin/ParameterLayout.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace feedback::plugin
{
namespace
{
using test::getPlain;

// What a host shows for every parameter, in the order it lists them, after selecting each
// program.
// clang-format off
const char* const kProgramTexts[5][12] = {
    // amount  sens    attack  release  mode              mix     out    gate     stab    growl   wander  hold
    { "0.35", "0.60", "2.00", "2.00",  "Natural",        "0.25", "0.0", "-40.0", "0.50", "0.15", "0.25", "Off" },
    { "0.60", "0.70", "1.50", "1.50",  "Natural",        "0.40", "0.0", "-40.0", "0.45", "0.35", "0.35", "Off" },
    { "0.70", "0.75", "1.00", "1.00",  "Octave",         "0.45", "0.0", "-35.0", "0.40", "0.45", "0.30", "Off" },
    { "0.85", "0.80", "0.80", "2.50",  "Upper Harmonic", "0.50", "0.0", "-45.0", "0.30", "0.70", "0.70", "Off" },
    { "0.50", "0.65", "4.00", "5.00",  "Fundamental",    "0.35", "0.0", "-40.0", "0.60", "0.20", "0.45", "Off" },
};
// clang-format on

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
    // Program 0 would have written 0.35 here, so 0.5 tells the untouched default apart from an
    // applied program.
    EXPECT_FLOAT_EQ(getPlain(processor, settings::Parameter::FeedbackAmount), 0.5f);
}

// Hold is switched on first: every program switches it off.
TEST(FactoryPresets, EachProgramWritesAllTwelveParameters)
{
    PluginProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ(params.size(), 12);
    // Counting down makes the first selection a real change, from the initial program 0 to 4, and
    // program 0 is then reached from program 1 rather than from a fresh instance.
    for (int i = 4; i >= 0; --i)
    {
        SCOPED_TRACE(processor.getProgramName(i).toStdString());
        test::setPlain(processor, settings::Parameter::Hold, 1.0f);
        processor.setCurrentProgram(i);
        EXPECT_EQ(processor.getCurrentProgram(), i);
        for (int j = 0; j < 12; ++j)
            EXPECT_EQ(params[j]->getCurrentValueAsText(), kProgramTexts[i][j])
                << params[j]->getName(100);
    }
}

TEST(FactoryPresets, OctaveSquealSelectsOctaveModeAndItsGate)
{
    PluginProcessor processor;
    processor.setCurrentProgram(2);
    auto* mode = dynamic_cast<juce::AudioParameterChoice*>(
        processor.apvts.getParameter(settings::idOf(settings::Parameter::HarmonicMode)));
    EXPECT_EQ(mode->getCurrentChoiceName(), "Octave");
    // The parameter's default is -40 dB, so -35 can only come from the program.
    EXPECT_FLOAT_EQ(getPlain(processor, settings::Parameter::GateThreshold), -35.0f);
    EXPECT_EQ(processor.getCurrentProgram(), 2);
}

TEST(FactoryPresets, OutOfRangeIndicesChangeNothing)
{
    PluginProcessor processor;
    processor.setCurrentProgram(3);
    // Program 3 sets the mix to 0.50. A value of 0.9 therefore shows whether a refused index still
    // writes the current program's values again.
    test::setPlain(processor, settings::Parameter::Mix, 0.9f);
    for (int outside : {5, -1, 1000})
    {
        processor.setCurrentProgram(outside);
        EXPECT_EQ(processor.getCurrentProgram(), 3);
        EXPECT_FLOAT_EQ(getPlain(processor, settings::Parameter::Mix), 0.9f);
    }
}

TEST(FactoryPresets, SelectingAProgramResetsAHandSetOutputGain)
{
    PluginProcessor processor;
    // Every program's output gain is 0.0, which is also the default, so only a value moved by hand
    // first can show that the program writes it.
    test::setPlain(processor, settings::Parameter::OutputGain, -6.0f);
    processor.setCurrentProgram(1);
    EXPECT_FLOAT_EQ(getPlain(processor, settings::Parameter::OutputGain), 0.0f);
}

TEST(FactoryPresets, ChangingAProgramNameIsIgnored)
{
    PluginProcessor processor;
    processor.changeProgramName(0, "Mine");
    EXPECT_EQ(processor.getProgramName(0), "Natural Sustain");
}
} // namespace
} // namespace feedback::plugin
