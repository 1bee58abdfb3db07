// What a plug-in validator does to a saved state, through the framework's VST3 and LV2 hosts:
// random values on every parameter, the state saved, other random values, the state
// restored. Every parameter must then read back what a new instance reads once it opens the
// same state, to the bit, and what the host read before saving; a factory program selected
// after random values likewise. Each host plays a block between its calls, as a host that is
// playing does: the LV2 host exchanges parameter values with the plug-in only in a block.

#include "HostedBuild.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kNumPrograms = 5;

// The seed a validator failed with (Hold read 0.25 after a state with Hold off was restored),
// then 60 more from a fixed seed.
std::vector<juce::int64> seeds()
{
    std::vector<juce::int64> all{0x67751ea};
    juce::Random table(20270104);
    for (int i = 0; i < 60; ++i)
        all.push_back(table.nextInt64());
    return all;
}

struct Build
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginInstance>()> load;
};

std::ostream& operator<<(std::ostream& out, const Build& build)
{
    return out << build.name;
}

// A host's reading of one parameter.
struct Reading
{
    float value;
    juce::String text;
};

// The plug-in's own parameters, without the bypass and program parameters a host adds.
std::vector<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* p : instance.getParameters())
        if (p != instance.getBypassParameter() && p->getName(100) != "Program")
            own.push_back(p);
    return own;
}

void playBlock(juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer(
        std::max(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
        kBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock(buffer, midi);
}

std::unique_ptr<juce::AudioPluginInstance> start(const Build& build)
{
    auto instance = build.load();
    if (instance != nullptr)
    {
        instance->prepareToPlay(kRate, kBlock);
        playBlock(*instance);
    }
    return instance;
}

void setRandomValues(juce::AudioPluginInstance& instance, juce::Random& random)
{
    for (auto* p : ownParameters(instance))
        p->setValueNotifyingHost(random.nextFloat());
    playBlock(instance);
}

std::vector<Reading> read(juce::AudioPluginInstance& instance)
{
    std::vector<Reading> readings;
    for (auto* p : ownParameters(instance))
        readings.push_back({p->getValue(), p->getCurrentValueAsText()});
    return readings;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance,
                                             const juce::String& name)
{
    for (auto* p : ownParameters(instance))
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

// The framework's LV2 host lists the presets in an order of its own in each instance, so a
// program is found by its name.
int indexOfProgram(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (int i = 0; i < instance.getNumPrograms(); ++i)
        if (instance.getProgramName(i) == name)
            return i;
    return -1;
}

void restore(juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    playBlock(instance);
}

// Where `got` differs from what a new instance read (`fresh`), to the bit and in its text,
// and from what the host read before (`before`): a stepped parameter must sit exactly on one
// of the steps the host counts and show the text it showed; a continuous one must show the
// text it showed or lie within a hundredth of its travel (a host that prints its own number
// shows the unrounded value it sent, and the plug-in's resolution is finer). Empty when none
// differs.
std::string mismatches(juce::AudioPluginInstance& instance, const std::vector<Reading>& got,
                       const std::vector<Reading>& fresh, const std::vector<Reading>& before)
{
    const auto parameters = ownParameters(instance);
    std::ostringstream out;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto* p = parameters[i];
        const auto& g = got[i];
        std::ostringstream why;
        if (!juce::exactlyEqual(g.value, fresh[i].value) || g.text != fresh[i].text)
            why << " a new instance reads " << fresh[i].value << " (" << fresh[i].text << ");";
        if (p->isDiscrete() && p->getNumSteps() >= 2)
        {
            const float steps = static_cast<float>(p->getNumSteps() - 1);
            if (!juce::exactlyEqual(g.value, std::round(g.value * steps) / steps))
                why << " off the host's " << p->getNumSteps() << " steps;";
            if (g.text != before[i].text)
                why << " showed " << before[i].text << " before;";
        }
        else if (g.text != before[i].text && !(std::abs(g.value - before[i].value) <= 0.01f))
            why << " read " << before[i].value << " (" << before[i].text << ") before;";
        if (!why.str().empty())
            out << "\n  " << p->getName(100) << " reads " << g.value << " (" << g.text
                << "):" << why.str();
    }
    return out.str();
}

class StateRestore : public testing::TestWithParam<Build>
{
};

// Random values, save, other random values, restore: the validator's check, over every seed.
TEST_P(StateRestore, EveryParameterReadsBackTheSavedValue)
{
    auto instance = start(GetParam());
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(ownParameters(*instance).size(), 12u);
    std::vector<juce::int64> failed;
    for (const auto seed : seeds())
    {
        juce::Random random(seed);
        setRandomValues(*instance, random);
        const auto before = read(*instance);
        juce::MemoryBlock saved;
        instance->getStateInformation(saved);
        setRandomValues(*instance, random);
        restore(*instance, saved);
        const auto got = read(*instance);

        auto fresh = start(GetParam());
        ASSERT_NE(fresh, nullptr);
        restore(*fresh, saved);
        const auto why = mismatches(*instance, got, read(*fresh), before);
        if (!why.empty())
        {
            failed.push_back(seed);
            ADD_FAILURE() << "seed 0x" << std::hex << seed << ":" << why;
        }
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << seeds().size() << " seeds failed";
}

// The validator's failing case as it reported it: a state saved with Hold off, Hold then set
// to 0.25 (which reads as off) and every other parameter to a random value, the state restored.
TEST_P(StateRestore, HoldReadsOffAfterAStateWithHoldOffWhereAHostLeftAQuarter)
{
    auto instance = start(GetParam());
    ASSERT_NE(instance, nullptr);
    const auto before = read(*instance);
    juce::MemoryBlock saved;
    instance->getStateInformation(saved);
    juce::Random random(0x67751ea);
    setRandomValues(*instance, random);
    auto* hold = findParameter(*instance, "Hold");
    ASSERT_NE(hold, nullptr);
    hold->setValueNotifyingHost(0.25f);
    playBlock(*instance);
    ASSERT_EQ(hold->getCurrentValueAsText(), "Off");
    restore(*instance, saved);
    EXPECT_EQ(hold->getValue(), 0.0f);

    auto fresh = start(GetParam());
    ASSERT_NE(fresh, nullptr);
    restore(*fresh, saved);
    EXPECT_EQ(mismatches(*instance, read(*instance), read(*fresh), before), "");
}

// Random values, then a factory program: every parameter reads what a new instance reads
// after selecting that program. The program differs from the current one each time (a VST3
// host applies none when the current one is selected again).
TEST_P(StateRestore, AFactoryProgramReadsBackAsInANewInstance)
{
    auto instance = start(GetParam());
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->getNumPrograms(), kNumPrograms);
    std::vector<juce::int64> failed;
    for (const auto seed : seeds())
    {
        juce::Random random(seed);
        setRandomValues(*instance, random);
        const int program =
            (instance->getCurrentProgram() + 1 + random.nextInt(kNumPrograms - 1)) % kNumPrograms;
        instance->setCurrentProgram(program);
        playBlock(*instance);
        const auto got = read(*instance);

        auto fresh = start(GetParam());
        ASSERT_NE(fresh, nullptr);
        const int same = indexOfProgram(*fresh, instance->getProgramName(program));
        ASSERT_GE(same, 0) << instance->getProgramName(program);
        fresh->setCurrentProgram((same + 1) % kNumPrograms);
        fresh->setCurrentProgram(same);
        playBlock(*fresh);
        const auto expected = read(*fresh);
        // What the host read before is the program's own reading here.
        const auto why = mismatches(*instance, got, expected, expected);
        if (!why.empty())
        {
            failed.push_back(seed);
            ADD_FAILURE() << "seed 0x" << std::hex << seed << ", program " << std::dec << program
                          << ":" << why;
        }
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << seeds().size() << " seeds failed";
}

INSTANTIATE_TEST_SUITE_P(
    Builds, StateRestore,
    testing::Values(Build{"VST3",
                          [] {
                              return loadBuild<juce::VST3PluginFormat>(
                                  juce::File{ONDREL_VST3_BUNDLE}, kRate, kBlock);
                          }},
                    Build{"LV2",
                          [] {
                              return loadBuild<juce::LV2PluginFormat>(juce::File{ONDREL_LV2_BUNDLE},
                                                                      kRate, kBlock);
                          }}),
    [](const testing::TestParamInfo<Build>& build) { return std::string(build.param.name); });
} // namespace
} // namespace feedback::test
