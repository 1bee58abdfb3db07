/*
 * Pins down the parameters as a host sees them, then follows their values into the processor's
 * settings. The layout tests compare ids, order, ranges, defaults and texts with literals written
 * out here, so a change to the parameter table fails instead of being followed silently. The road
 * tests set values on the host side, read them through ParameterHandles and convert them with
 * settingsFrom, to show that each lands in its own field.
 */
#include "plugin/ParameterLayout.h"
#include "plugin/ParameterHandles.h"
#include "plugin/PluginProcessor.h"
#include "settings/ProcessorSettings.h"
#include "support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

namespace feedback::plugin
{
namespace
{
// What is expected of one continuous parameter. A skew below 1 gives the low part of the range
// more of the control's travel. The default text also fixes the number of decimals: two for an
// interval of 0.01, one for 0.1 or 0.5.
struct FloatRow
{
    const char* id;
    const char* name;
    float start, end, interval, skew, defaultValue;
    const char* label;
    const char* defaultText;
};

// clang-format off
const FloatRow kFloatRows[] = {
    { "feedback_amount", "Feedback Amount", 0.0f,   1.0f,   0.01f, 1.0f, 0.5f,   "",   "0.50"  },
    { "sensitivity",     "Sensitivity",     0.0f,   1.0f,   0.01f, 1.0f, 0.6f,   "",   "0.60"  },
    { "attack",          "Attack",          0.05f,  8.0f,   0.01f, 0.4f, 1.5f,   "s",  "1.50"  },
    { "release",         "Release",         0.05f,  6.0f,   0.01f, 0.4f, 1.2f,   "s",  "1.20"  },
    { "mix",             "Mix",             0.0f,   1.0f,   0.01f, 1.0f, 0.5f,   "",   "0.50"  },
    { "output_gain",     "Output Gain",     -18.0f, 6.0f,   0.1f,  1.0f, 0.0f,   "dB", "0.0"   },
    { "gate_threshold",  "Gate Threshold",  -60.0f, -20.0f, 0.5f,  1.0f, -40.0f, "dB", "-40.0" },
    { "stability",       "Stability",       0.0f,   1.0f,   0.01f, 1.0f, 0.5f,   "",   "0.50"  },
    { "growl",           "Growl",           0.0f,   1.0f,   0.01f, 1.0f, 0.35f,  "",   "0.35"  },
    { "wander",          "Wander",          0.0f,   1.0f,   0.01f, 1.0f, 0.35f,  "",   "0.35"  },
};
// clang-format on

// The eleven of 1.1.0 in their order, then Hold, added in the next release.
TEST(ParameterLayout, ListsTwelveParametersInHostOrder)
{
    PluginProcessor processor;
    const auto& params = processor.getParameters();
    const char* expected[] = {"feedback_amount", "sensitivity", "attack",      "release",
                              "harmonic_mode",   "mix",         "output_gain", "gate_threshold",
                              "stability",       "growl",       "wander",      "hold"};
    ASSERT_EQ(params.size(), 12);
    for (int i = 0; i < params.size(); ++i)
    {
        // The id and version hint are not part of the basic parameter class the list returns,
        // hence the cast.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->getParameterID(), expected[i]) << "index " << i;
        // JUCE orders Audio Unit parameters by version hint, so the higher hint keeps Hold behind
        // the first eleven there too.
        EXPECT_EQ(withId->getVersionHint(), i < 11 ? 1 : 2) << expected[i];
        EXPECT_TRUE(withId->isAutomatable());
    }
}

// A switch a host can automate or map to a footswitch: two steps, off by default.
TEST(ParameterLayout, HoldIsASwitchThatStartsOff)
{
    PluginProcessor processor;
    auto* p = dynamic_cast<juce::AudioParameterBool*>(processor.apvts.getParameter("hold"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(100), "Hold");
    EXPECT_FALSE(p->get());
    // JUCE makes these overrides private in its concrete parameter classes, so they are called
    // through the public base class, which is also the view a host wrapper has.
    const juce::AudioProcessorParameter& asHost = *p;
    EXPECT_EQ(asHost.getNumSteps(), 2);
    EXPECT_TRUE(asHost.isDiscrete());
    EXPECT_TRUE(asHost.isBoolean());
    EXPECT_EQ(asHost.getLabel(), "");
    EXPECT_EQ(asHost.getText(0.0f, 1024), "Off");
    EXPECT_EQ(asHost.getText(1.0f, 1024), "On");
    EXPECT_EQ(asHost.getValueForText("On"), 1.0f);
}

TEST(ParameterLayout, FloatParametersHaveTheirRangesDefaultsAndLabels)
{
    PluginProcessor processor;
    for (const auto& row : kFloatRows)
    {
        SCOPED_TRACE(row.id);
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(processor.apvts.getParameter(row.id));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_FLOAT_EQ(p->range.start, row.start);
        EXPECT_FLOAT_EQ(p->range.end, row.end);
        EXPECT_FLOAT_EQ(p->range.interval, row.interval);
        EXPECT_FLOAT_EQ(p->range.skew, row.skew);
        EXPECT_FALSE(p->range.symmetricSkew);
        // Compared exactly: the default must come back as the very float in the table, not merely
        // close to it.
        EXPECT_EQ(p->get(), row.defaultValue);
        EXPECT_EQ(p->getLabel(), row.label);
        const juce::AudioProcessorParameter& asHost = *p;
        // Here getDefaultValue gives the normalised 0..1 position, which is what getText expects,
        // whereas get() above returns the plain value.
        EXPECT_EQ(asHost.getText(asHost.getDefaultValue(), 1024), row.defaultText);
    }
}

TEST(ParameterLayout, HarmonicModeIsAChoiceOfFourModes)
{
    PluginProcessor processor;
    auto* p =
        dynamic_cast<juce::AudioParameterChoice*>(processor.apvts.getParameter("harmonic_mode"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(100), "Harmonic Mode");
    // The order matters as much as the names, because saved state holds the mode as an index: 0
    // must stay Natural.
    EXPECT_EQ(p->choices,
              juce::StringArray({"Natural", "Fundamental", "Octave", "Upper Harmonic"}));
    EXPECT_EQ(p->getIndex(), 0);
    EXPECT_EQ(p->getCurrentValueAsText(), "Natural");
    EXPECT_EQ(p->getLabel(), "");
}

TEST(ParameterLayout, SkewedTimesPutTheirDefaultsNearTheMiddle)
{
    PluginProcessor processor;
    auto* attack = processor.apvts.getParameter("attack");
    auto* release = processor.apvts.getParameter("release");
    // With a skew of 0.4, position 0.5 maps to 0.5 ^ 2.5 = 0.1768 of the range. For attack that is
    // 0.05 + 7.95 * 0.1768 = 1.455 seconds, for release 0.05 + 5.95 * 0.1768 = 1.102.
    EXPECT_NEAR(attack->convertFrom0to1(0.5f), 1.455f, 0.01f);
    EXPECT_NEAR(release->convertFrom0to1(0.5f), 1.102f, 0.01f);
    // The opposite direction, from default to position: ((1.5 - 0.05) / 7.95) ^ 0.4 is about 0.506
    // for attack.
    EXPECT_NEAR(attack->getDefaultValue(), 0.506f, 0.002f);
    EXPECT_NEAR(release->getDefaultValue(), 0.518f, 0.002f);
}

TEST(ParameterLayout, ValuesSnapToTheirInterval)
{
    PluginProcessor processor;
    // Steps are counted from the start of the range: -41.3 lies 37.4 steps of 0.5 above -60, which
    // rounds to 37 and gives -41.5.
    test::setPlain(processor, "gate_threshold", -41.3f);
    EXPECT_FLOAT_EQ(test::getPlain(processor, "gate_threshold"), -41.5f);
    // This is 203.4 steps above -18, rounded to 203, which gives 2.3. A step of 0.1 has no exact
    // float form, hence the tolerance.
    test::setPlain(processor, "output_gain", 2.34f);
    EXPECT_NEAR(test::getPlain(processor, "output_gain"), 2.3f, 1e-5f);
}
// Pairs a host parameter with a reader for the field it should reach. The readers are lambdas
// without captures, so they convert to plain function pointers, and they return the mode and the
// switch as floats so that one comparison serves all rows.
struct RoadCase
{
    settings::Parameter parameter;
    float (*setting)(const Processor::Settings&);
};

// Every parameter, set on the host to a value of its own, arrives in its own field of the
// processor's settings and in no other.
TEST(ParameterRoad, EachHostParameterReachesItsOwnSetting)
{
    const RoadCase cases[] = {
        {settings::Parameter::FeedbackAmount,
         [](const Processor::Settings& s) { return s.engine.feedbackAmount; }},
        {settings::Parameter::Sensitivity,
         [](const Processor::Settings& s) { return s.engine.sensitivity; }},
        {settings::Parameter::Attack, [](const Processor::Settings& s) { return s.engine.attack; }},
        {settings::Parameter::Release,
         [](const Processor::Settings& s) { return s.engine.release; }},
        {settings::Parameter::HarmonicMode,
         [](const Processor::Settings& s) { return static_cast<float>(s.engine.harmonicMode); }},
        {settings::Parameter::Mix, [](const Processor::Settings& s) { return s.mix; }},
        {settings::Parameter::OutputGain,
         [](const Processor::Settings& s) { return s.outputGainDecibels; }},
        {settings::Parameter::GateThreshold,
         [](const Processor::Settings& s) { return s.engine.gateThresholdDecibels; }},
        {settings::Parameter::Stability,
         [](const Processor::Settings& s) { return s.engine.stability; }},
        {settings::Parameter::Growl, [](const Processor::Settings& s) { return s.engine.growl; }},
        {settings::Parameter::Wander, [](const Processor::Settings& s) { return s.engine.wander; }},
        {settings::Parameter::Hold,
         [](const Processor::Settings& s) { return s.engine.hold ? 1.0f : 0.0f; }},
    };
    // Fails when a parameter is added without a row here, which would otherwise go unchecked.
    ASSERT_EQ(std::size(cases), settings::kNumParameters);

    PluginProcessor processor;
    const ParameterHandles handles(processor.apvts);
    // Distinct fractions of each range, so that two swapped fields read different values.
    for (size_t i = 0; i < settings::kNumParameters; ++i)
    {
        const auto& d = settings::kParameters[i];
        // Takes the middle of twelve equal slices, from 1/24 for the first parameter to 23/24 for
        // the last, so no value sits at an end of its range.
        const float fraction =
            static_cast<float>(2 * i + 1) / static_cast<float>(2 * settings::kNumParameters);
        test::setPlain(processor, d.id, d.start + fraction * (d.end - d.start));
    }
    // The handles were made before the values were set, so read() has to deliver the current ones.
    // The variable shares its name with the namespace, but a name before :: is looked up only
    // among namespaces and types, so settings::idOf below still works.
    const Processor::Settings settings = settings::settingsFrom(handles.read(), false);
    for (const auto& c : cases)
        EXPECT_EQ(c.setting(settings), test::getPlain(processor, c.parameter))
            << settings::idOf(c.parameter);
    // ... and the distinct values really are distinct where a swap would hide.
    for (const auto& a : cases)
        for (const auto& b : cases)
        {
            // Only continuous parameters are compared with each other. The mode and the switch
            // have few possible values and may match another parameter's by chance.
            if (a.parameter != b.parameter &&
                settings::descriptorOf(a.parameter).kind == settings::ParameterKind::Float &&
                settings::descriptorOf(b.parameter).kind == settings::ParameterKind::Float)
            {
                EXPECT_NE(a.setting(settings), b.setting(settings))
                    << settings::idOf(a.parameter) << " and " << settings::idOf(b.parameter);
            }
        }
}

// The switch reaches the engine both ways, however the host sets its 0..1 value.
TEST(ParameterRoad, HoldReachesTheEngineOnAndOff)
{
    PluginProcessor processor;
    const ParameterHandles handles(processor.apvts);
    auto* hold = processor.apvts.getParameter("hold");
    // The inner values 0.3 and 0.7 show that a position between the two steps is resolved to the
    // nearer one, so a host need not send exactly 0 or 1.
    for (const auto& [normalised, on] : {std::pair{0.0f, false}, std::pair{0.3f, false},
                                         std::pair{0.7f, true}, std::pair{1.0f, true}})
    {
        SCOPED_TRACE(normalised);
        hold->setValueNotifyingHost(normalised);
        EXPECT_EQ(settings::settingsFrom(handles.read(), false).engine.hold, on);
    }
}

} // namespace
} // namespace feedback::plugin
