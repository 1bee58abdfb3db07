// The player's presets across hosts, through the X server as a player works the panel: a
// preset saved from the panel in one format's host loads in the other's with every value
// equal, and the loaded preset's name and mark travel with the project in both.

#include "EditorWindow.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace feedback::test
{
namespace
{
// Where the 100 % panel shows the preset's name.
const juce::Point<int> kPresetPlate{450, 35};
// Where the Save As dialog, centred on the panel, shows its name field.
const juce::Point<int> kNameField{450, 222};
// Light metal on the panel; dark once the preset menu, which opens below the name, or the
// dialog covers it.
const juce::Point<int> kUnderThePlate{450, 150};
constexpr int kNumParameters = 12;

juce::File presetsFolder()
{
    return juce::File(juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {}))
        .getChildFile("OSMARA/Ondrel/Presets");
}

bool waitFor(const std::function<bool()>& condition, double seconds = 20.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        EditorWindow::settle(50);
    }
    return true;
}

const char* const kParameterNames[] = {
    "Feedback Amount", "Sensitivity",    "Attack",    "Release", "Harmonic Mode", "Mix",
    "Output Gain",     "Gate Threshold", "Stability", "Growl",   "Wander",        "Hold"};

// Ondrel's own parameters, by name: hosts add theirs (bypass, program) in places of their
// own.
juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const char* name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(64) == name)
            return p;
    return nullptr;
}

// Waits until the window shows something dark over the panel's metal there.
bool waitForDarkAt(const EditorWindow& window, juce::Point<int> at)
{
    return waitFor([&]
                   { return window.screenshot().getPixelAt(at.x, at.y).getBrightness() < 0.3f; });
}

// Moves every parameter as a host's automation would, to values set by the seed.
void automate(juce::AudioPluginInstance& instance, int seed)
{
    juce::Random random(seed);
    for (const char* name : kParameterNames)
        if (auto* p = parameterNamed(instance, name))
            p->setValueNotifyingHost(random.nextFloat());
}

// The plug-in's own saved state as a host keeps it in a project: from the VST3 host's
// container, the component's state it holds; from the LV2 host's Turtle, the state string.
std::string savedState(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    juce::MemoryBlock own;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(),
                                                                static_cast<int>(state.getSize()));
        xml != nullptr && xml->hasTagName("VST3PluginState"))
    {
        if (const auto* component = xml->getChildByName("IComponent"))
            own.fromBase64Encoding(component->getAllSubText());
    }
    else
    {
        const std::string turtle(static_cast<const char*>(state.getData()), state.getSize());
        const std::string key = "StateString> \"";
        if (const auto start = turtle.find(key); start != std::string::npos)
        {
            const auto from = start + key.size();
            own.fromBase64Encoding(turtle.substr(from, turtle.find('"', from) - from));
        }
    }
    return {static_cast<const char*>(own.getData()), own.getSize()};
}

// Parameter changes reach an LV2 plug-in with the blocks it processes, as in a DAW.
void play(juce::AudioPluginInstance& instance)
{
    instance.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
    {
        buffer.clear();
        instance.processBlock(buffer, midi);
    }
}

// Every parameter's plain value in a saved state, by its ID, as the plug-in stored it.
std::map<juce::String, double> storedValues(const std::string& state)
{
    std::map<juce::String, double> values;
    const auto start = state.find("<Ondrel");
    if (start == std::string::npos)
        return values;
    const auto xml = juce::parseXML(juce::String::fromUTF8(state.c_str() + start));
    if (xml == nullptr)
        return values;
    for (const auto* param : xml->getChildWithTagNameIterator("PARAM"))
        values[param->getStringAttribute("id")] = param->getDoubleAttribute("value");
    return values;
}

bool holds(const std::string& state, const std::string& text)
{
    return state.find(text) != std::string::npos;
}

struct FormatPair
{
    PluginFormat saveIn;
    PluginFormat loadIn;
};

void PrintTo(const FormatPair& pair, std::ostream* out)
{
    *out << nameOf(pair.saveIn) << "To" << nameOf(pair.loadIn);
}

class PresetAcrossFormats : public ::testing::TestWithParam<FormatPair>
{
protected:
    void SetUp() override
    {
        removeEditorSettings();
        presetsFolder().deleteRecursively();
    }
    void TearDown() override { presetsFolder().deleteRecursively(); }
};

// Saved from the panel in one host (menu, Save As..., a typed name, Enter), loaded from
// the panel in the other's (menu, the player's first preset, Enter).
TEST_P(PresetAcrossFormats, SavedInOneHostLoadsInTheOtherWithEveryValueEqual)
{
    auto source = loadPlugin(GetParam().saveIn);
    ASSERT_NE(source, nullptr);
    automate(*source, 11);
    play(*source);
    const auto file = presetsFolder().getChildFile("Host Take.ondrelpreset");
    {
        EditorWindow window(*source);
        ASSERT_TRUE(window.isOpen());
        window.screenshot();
        const auto origin = screenPosition(window.nativeWindow());
        click(origin + kPresetPlate);
        ASSERT_TRUE(waitForDarkAt(window, kUnderThePlate)) << "the preset menu did not open";
        // From the menu's foot: Open presets folder, then Save As... (Overwrite and Delete
        // are off with no preset of the player's loaded).
        pressKey(XK_Up);
        pressKey(XK_Up);
        pressKey(XK_Return);
        EditorWindow::settle(300);
        ASSERT_TRUE(waitForDarkAt(window, kUnderThePlate)) << "the dialog did not open";
        // The name field, cleared as a player clears it, then the new name.
        click(origin + kNameField);
        pressKey(XK_End);
        for (int i = 0; i < 20; ++i)
            pressKey(XK_BackSpace);
        typeText("Host Take");
        EditorWindow::settle(300);
        pressKey(XK_Return);
        ASSERT_TRUE(waitFor([&] { return file.existsAsFile(); })) << "no preset was saved";
        EditorWindow::settle(300);
    }
    EXPECT_TRUE(holds(savedState(*source), "presetName=\"Host Take\""));

    auto target = loadPlugin(GetParam().loadIn);
    ASSERT_NE(target, nullptr);
    automate(*target, 97);
    play(*target);
    const auto expected = storedValues(savedState(*source));
    ASSERT_EQ(expected.size(), 12u);
    ASSERT_NE(storedValues(savedState(*target)), expected);
    {
        EditorWindow window(*target);
        ASSERT_TRUE(window.isOpen());
        window.screenshot();
        click(screenPosition(window.nativeWindow()) + kPresetPlate);
        ASSERT_TRUE(waitForDarkAt(window, kUnderThePlate)) << "the preset menu did not open";
        // Past the five factory presets to the player's first.
        for (int i = 0; i < 6; ++i)
            pressKey(XK_Down);
        pressKey(XK_Return);
        waitFor([&] { return storedValues(savedState(*target)) == expected; });
    }
    // What each instance holds, in the plug-in's own units, as each host saves it.
    EXPECT_EQ(storedValues(savedState(*target)), expected);
    const auto state = savedState(*target);
    EXPECT_TRUE(holds(state, "presetName=\"Host Take\"")) << state;
    EXPECT_TRUE(holds(state, "presetModified=\"0\""));
}

INSTANTIATE_TEST_SUITE_P(Hosts, PresetAcrossFormats,
                         ::testing::Values(FormatPair{PluginFormat::Vst3, PluginFormat::Lv2},
                                           FormatPair{PluginFormat::Lv2, PluginFormat::Vst3}),
                         [](const auto& tp) {
                             return std::string(nameOf(tp.param.saveIn)) + "To" +
                                    nameOf(tp.param.loadIn);
                         });

class PresetInProjects : public ::testing::TestWithParam<PluginFormat>
{
};

// A host's project: the factory program picked, a control moved, the project saved and
// opened in a fresh instance, which saves it again with the name and the mark.
TEST_P(PresetInProjects, NameAndMarkSurviveTheHostsProjectRoundTrip)
{
    auto instance = loadPlugin(GetParam());
    ASSERT_NE(instance, nullptr);
    // By name: the LV2 host lists the presets in an order of its own.
    int program = -1;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        if (instance->getProgramName(i) == "Octave Squeal")
            program = i;
    ASSERT_GE(program, 0);
    instance->setCurrentProgram(program);
    play(*instance);
    EXPECT_TRUE(holds(savedState(*instance), "presetName=\"Octave Squeal\""));
    EXPECT_TRUE(holds(savedState(*instance), "presetModified=\"0\""));
    parameterNamed(*instance, "Growl")->setValueNotifyingHost(0.9f);
    play(*instance);
    juce::MemoryBlock project;
    instance->getStateInformation(project);

    auto reopened = loadPlugin(GetParam());
    ASSERT_NE(reopened, nullptr);
    reopened->setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    const auto state = savedState(*reopened);
    EXPECT_TRUE(holds(state, "presetName=\"Octave Squeal\"")) << state;
    EXPECT_TRUE(holds(state, "presetModified=\"1\"")) << state;
}

INSTANTIATE_TEST_SUITE_P(Hosts, PresetInProjects,
                         ::testing::Values(PluginFormat::Vst3, PluginFormat::Lv2),
                         [](const auto& tp) { return std::string(nameOf(tp.param)); });
} // namespace
} // namespace feedback::test
