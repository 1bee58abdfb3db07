// The player's presets across hosts, through the X server as a player works the panel: a
// preset saved from the panel in one format's host loads in the other's with every value
// equal and in the app as the host shows it, and the loaded preset's name and mark travel
// with the project in both formats, and in Debian's jalv.gtk3 as the plug-in reports it.

#include "OpenPanel.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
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

// Runs the host's message loop until the condition holds, or gives up after the limit.
bool settleUntil(const std::function<bool()>& condition, double seconds = 20.0)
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

// A panel on the screen as the test works it: a click at a point of the 100 % panel, and
// what it shows.
struct Screen
{
    std::function<void(juce::Point<int>)> clickAt;
    std::function<juce::Image()> picture;
};

// Whether something dark, the preset menu or a dialog, covers the metal under the name.
bool coveredUnderThePlate(const juce::Image& shown)
{
    return shown.isValid() &&
           shown.getPixelAt(kUnderThePlate.x, kUnderThePlate.y).getBrightness() < 0.3f;
}

bool coveredUnderThePlate(const Screen& screen, double seconds = 20.0)
{
    return settleUntil([&] { return coveredUnderThePlate(screen.picture()); }, seconds);
}

// Opens the preset menu and chooses an item with the keys: Down `down` times from the top,
// or Up `up` times from the foot.
::testing::AssertionResult choose(const Screen& screen, int down, int up = 0)
{
    // Once the panel is painted; a click that a window still being mapped missed is given
    // again.
    if (!settleUntil(
            [&]
            {
                const auto shown = screen.picture();
                return shown.isValid() && !coveredUnderThePlate(shown) &&
                       shown.getPixelAt(kUnderThePlate.x, kUnderThePlate.y).getBrightness() > 0.5f;
            }))
        return ::testing::AssertionFailure() << "the panel is not on the screen";
    screen.clickAt(kPresetPlate);
    if (!coveredUnderThePlate(screen, 5.0))
        screen.clickAt(kPresetPlate);
    if (!coveredUnderThePlate(screen))
        return ::testing::AssertionFailure() << "the preset menu did not open";
    for (int i = 0; i < down; ++i)
        pressKey(XK_Down);
    for (int i = 0; i < up; ++i)
        pressKey(XK_Up);
    pressKey(XK_Return);
    EditorWindow::settle(300);
    return ::testing::AssertionSuccess();
}

// Save As from the panel: from the menu's foot past Open presets folder to Save As...
// (Overwrite and Delete are off while no preset of the player's is loaded), then the name
// typed into the field, cleared as a player clears it, and Enter.
::testing::AssertionResult saveAs(const Screen& screen, const std::string& name)
{
    if (auto chosen = choose(screen, 0, 2); !chosen)
        return chosen;
    if (!coveredUnderThePlate(screen))
        return ::testing::AssertionFailure() << "the dialog did not open";
    screen.clickAt(kNameField);
    pressKey(XK_End);
    for (int i = 0; i < 20; ++i)
        pressKey(XK_BackSpace);
    typeText(name);
    EditorWindow::settle(300);
    pressKey(XK_Return);
    const auto file = presetsFolder().getChildFile(name + ".ondrelpreset");
    if (!settleUntil([&] { return file.existsAsFile(); }))
        return ::testing::AssertionFailure() << "no preset was saved";
    EditorWindow::settle(300);
    return ::testing::AssertionSuccess();
}

Screen screenOf(const EditorWindow& window)
{
    return {[&window](juce::Point<int> at) { click(screenPosition(window.nativeWindow()) + at); },
            [&window] { return window.screenshot(); }};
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
    {
        EditorWindow window(*source);
        ASSERT_TRUE(window.isOpen());
        ASSERT_TRUE(saveAs(screenOf(window), "Host Take"));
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
        // Past the five factory presets to the player's first.
        ASSERT_TRUE(choose(screenOf(window), 6));
        settleUntil([&] { return storedValues(savedState(*target)) == expected; });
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

// A factory preset picked from the bar is the program the VST3 host shows: the host's
// program parameter, which it reads back as the current program, follows each pick.
TEST(PresetInTheHostsProgramList, APickFromTheBarIsTheProgramTheVst3HostShows)
{
    removeEditorSettings();
    auto instance = loadPlugin(PluginFormat::Vst3);
    ASSERT_NE(instance, nullptr);
    const auto picked = [&]
    {
        const auto state = savedState(*instance);
        const std::string key = "presetName=\"";
        const auto from = state.find(key);
        return from == std::string::npos
                   ? std::string()
                   : state.substr(from + key.size(),
                                  state.find('"', from + key.size()) - from - key.size());
    };
    const auto shownByTheHost = [&]
    { return instance->getProgramName(instance->getCurrentProgram()).toStdString(); };
    EditorWindow window(*instance);
    ASSERT_TRUE(window.isOpen());
    std::set<std::string> names;
    // The third, the fifth, then the second factory preset from the menu's top.
    for (const int down : {3, 5, 2})
    {
        ASSERT_TRUE(choose(screenOf(window), down));
        const auto name = picked();
        ASSERT_FALSE(name.empty());
        names.insert(name);
        settleUntil([&] { return shownByTheHost() == name; }, 5.0);
        EXPECT_EQ(shownByTheHost(), name) << "after Down " << down;
    }
    EXPECT_EQ(names.size(), 3u) << "each pick loads another preset";
}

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

// The last value the plug-in reported to jalv's panel for each parameter, by its ID, as jalv
// prints it: patch:Set messages in Turtle.
std::map<juce::String, double> reportedToJalv(const juce::String& output)
{
    static const std::regex set(
        R"re(patch:property <[^>]*:([a-z_]+)> ;\s*patch:value "([^"]+)")re");
    std::map<juce::String, double> values;
    const auto text = output.toStdString();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), set);
         it != std::sregex_iterator(); ++it)
        values[juce::String((*it)[1].str())] = std::stod((*it)[2].str());
    return values;
}

// Equal as floats: jalv prints the plug-in's 32-bit value with eight digits.
bool equalAsFloats(const std::map<juce::String, double>& a, const std::map<juce::String, double>& b)
{
    if (a.size() != b.size())
        return false;
    for (const auto& [id, value] : a)
    {
        const auto other = b.find(id);
        if (other == b.end() ||
            std::abs(value - other->second) > 1e-7 * std::max(1.0, std::abs(value)))
            return false;
    }
    return true;
}

// Saved from the panel in the framework's VST3 host, the player's preset loads from the
// panel jalv.gtk3 embeds (menu, the player's first preset, Enter), and the plug-in reports
// every value saved.
TEST(PresetInJalv, APresetSavedInTheVst3HostLoadsInJalvWithEveryValueEqual)
{
    if (std::string(ONDREL_JALV).empty() || std::string(ONDREL_JACKD).empty() ||
        std::string(ONDREL_STDBUF).empty())
        GTEST_SKIP() << "needs jalv.gtk3, jackd and stdbuf";
    removeEditorSettings();
    presetsFolder().deleteRecursively();
    auto source = loadPlugin(PluginFormat::Vst3);
    ASSERT_NE(source, nullptr);
    automate(*source, 23);
    {
        EditorWindow window(*source);
        ASSERT_TRUE(window.isOpen());
        ASSERT_TRUE(saveAs(screenOf(window), "Jalv Take"));
    }
    const auto expected = storedValues(savedState(*source));
    ASSERT_EQ(expected.size(), 12u);

    JalvPanel jalv;
    ASSERT_TRUE(jalv.isOpen()) << jalv.output();
    const Screen screen{[&jalv](juce::Point<int> at) { jalv.clickPanelAt(at); },
                        [&jalv] { return jalv.picture(); }};
    ASSERT_TRUE(choose(screen, 6)) << jalv.output();
    settleUntil([&] { return equalAsFloats(reportedToJalv(jalv.output()), expected); });
    const auto reported = reportedToJalv(jalv.output());
    EXPECT_EQ(reported.size(), 12u) << jalv.output();
    for (const auto& [id, value] : expected)
    {
        ASSERT_EQ(reported.count(id), 1u) << id;
        EXPECT_NEAR(reported.at(id), value, 1e-7 * std::max(1.0, std::abs(value))) << id;
    }
    presetsFolder().deleteRecursively();
}

// How many pixels of an area differ by more than two levels in a channel.
int pixelsDiffering(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (!a.getBounds().contains(area) || !b.getBounds().contains(area))
        return area.getWidth() * area.getHeight();
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += largestDifference(a, b, {x, y, 1, 1}) > 2 ? 1 : 0;
    return count;
}

// The sections, whose knobs, selector and switch show every value the panel shows, and the
// name on the plate inside its focus ring.
const juce::Rectangle<int> kSections{0, 79, kPanelWidth, kPanelHeight - 79};
const juce::Rectangle<int> kPlateText{340, 27, 200, 16};
const juce::Point<int> kPointerAway{3990, 1990};

// Saved from the panel in the VST3 host, the player's preset opens from the app's panel
// (menu, the player's first preset, Enter) showing the same name and every control where
// the host's panel shows it.
TEST(PresetInTheApp, APresetSavedInAHostOpensInTheAppAsTheHostShowsIt)
{
    removeEditorSettings();
    presetsFolder().deleteRecursively();
    movePointer(kPointerAway);
    PluginPanel host(PluginFormat::Vst3);
    ASSERT_TRUE(host.isOpen());
    // The player picks Octave Squeal, the third factory preset, and saves it under a name of
    // their own.
    const Screen hostScreen{[&host](juce::Point<int> at) { host.clickPanelAt(at); },
                            [&host] { return host.picture(); }};
    ASSERT_TRUE(choose(hostScreen, 3));
    ASSERT_TRUE(saveAs(hostScreen, "App Take"));
    movePointer(kPointerAway);
    EditorWindow::settle(500);
    const auto shownByTheHost = host.picture();

    AppPanel app("standalone-presets.log");
    ASSERT_TRUE(app.isOpen()) << app.output();
    const auto metal = [](const juce::Image& shown)
    { return shown.isValid() && shown.getPixelAt(450, 150).getBrightness() > 0.5f; };
    ASSERT_TRUE(metal(app.waitForPicture(metal))) << "the app's panel is not on the screen";
    const Screen appScreen{[&app](juce::Point<int> at) { app.clickPanelAt(at); },
                           [&app] { return app.picture(); }};
    ASSERT_TRUE(choose(appScreen, 6));
    movePointer(kPointerAway);
    const auto shownByTheApp = app.waitForPicture(
        [&](const juce::Image& shown)
        {
            return largestDifference(shown, shownByTheHost, kPlateText) <= 2 &&
                   pixelsDiffering(shown, shownByTheHost, kSections) <= 40;
        });
    EXPECT_LE(largestDifference(shownByTheApp, shownByTheHost, kPlateText), 2) << "the name";
    // Two processes antialias a few pixels of the dials' wells differently; a control at
    // another value moves its pointer and ticks over many more.
    EXPECT_LE(pixelsDiffering(shownByTheApp, shownByTheHost, kSections), 40) << "the controls";
    presetsFolder().deleteRecursively();
}
} // namespace
} // namespace feedback::test
